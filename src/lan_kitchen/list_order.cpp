/*
 * Sorts the kitchen lists in place. All the sorts are stable, so entries with equal keys keep the
 * order they came in.
 */
#include "lan_kitchen/list_order.hpp"

#include <algorithm>
#include <optional>
#include <string_view>

namespace tezgaro::lan_kitchen {

namespace {

namespace json = boost::json;

// None sorts before every text, the empty one included.
std::optional<std::string_view> placed_at(const json::value& view) {
    // A view that is no object, has no `placedAt` or has one that is not a string ends up as none
    // instead of failing.
    const auto* object = view.if_object();
    const auto* member = object != nullptr ? object->if_contains("placedAt") : nullptr;
    const auto* text = member != nullptr ? member->if_string() : nullptr;
    if (text == nullptr) return std::nullopt;
    return std::string_view(text->data(), text->size());
}

// Descending keys sort with the comparison reversed: reversing an ascending sort would flip the ties.
template <class Row>
void stable_sort_desc(std::span<Row> rows) {
    // Only the key is compared, never the ticket beside it. Texts compare byte by byte, which
    // follows time only when the timestamps share one format.
    std::stable_sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
}

}  // namespace

void sort_docs_by_placed_at(std::span<json::value> views) {
    std::stable_sort(views.begin(), views.end(),
                     [](const json::value& a, const json::value& b) { return placed_at(a) < placed_at(b); });
}

void sort_rows_by_text_desc(std::span<std::pair<std::string, json::value>> rows) { stable_sort_desc(rows); }

void sort_rows_by_text_desc(std::span<std::pair<std::string_view, const json::value*>> rows) {
    stable_sort_desc(rows);
}

void sort_refs_by_paired_at_desc(std::span<DeviceRef> devices) {
    // Both records are dereferenced, so no `DeviceRef` may hold a null record pointer.
    std::stable_sort(devices.begin(), devices.end(),
                     [](const DeviceRef& a, const DeviceRef& b) { return a.second->pairedAt > b.second->pairedAt; });
}

}  // namespace tezgaro::lan_kitchen
