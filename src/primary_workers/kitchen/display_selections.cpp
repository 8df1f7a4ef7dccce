/*
 * Filters and reshapes kitchen documents, cached replies and check state into what a display
 * endpoint answers or drops. The functions keep no state between calls; they work on the arguments
 * alone and move documents from input to output instead of copying them. Document members are read
 * through one lookup that treats a member of the wrong type as missing, so an odd document is
 * skipped or kept by rule and raises no error.
 */
#include "primary_workers/kitchen/display_selections.hpp"

#include "common/record.hpp"
#include "pos_guard/rules.hpp"

#include <boost/json/object.hpp>

#include <algorithm>

namespace tezgaro::primary_workers::kitchen {

namespace {

namespace json = boost::json;

// The result points into `doc`, so it must not be used once that document has been moved or
// destroyed. A value that is no object, a missing member and a member that is not a string all
// give null.
const json::string* text_string(const json::value& doc, std::string_view name) {
    const auto* object = doc.if_object();
    const auto* member = object != nullptr ? object->if_contains(name) : nullptr;
    return member != nullptr ? member->if_string() : nullptr;
}

// A listed display as the endpoint answers it.
struct KitchenDeviceListing {
    std::string deviceId;
    std::string name;
    int64_t pairedAt = 0;
    int64_t lastSeen = 0;

    static constexpr auto json_record() {
        using namespace common::json::fields;
        using R = KitchenDeviceListing;
        return common::json::record<R>("KitchenDeviceListing", required("deviceId", &R::deviceId),
                                       required("name", &R::name), required("pairedAt", &R::pairedAt),
                                       required("lastSeen", &R::lastSeen));
    }
};

// A close stands while no other event of the check names it.
bool has_standing_close(const lan_kitchen::KitchenCheckState& check) {
    // One close that was not taken back is enough: with closes a and b and only a reopened, b
    // still stands. A check without closes gives false.
    return std::ranges::any_of(check.closedEventIds,
                               [&](const std::string& id) { return !check.reopenedCloseIds.contains(id); });
}

// A missing or null channel counts as a table, while a value of another type does not.
bool is_table_channel(const std::optional<json::value>& channel) {
    if (!channel || channel->is_null()) return true;
    const auto* text = channel->if_string();
    return text != nullptr && *text == "table";
}

}  // namespace

std::vector<TicketRow> filter_recent_kitchen_tickets(std::vector<json::value> docs, int64_t since_ms) {
    std::vector<TicketRow> out;
    for (auto& doc : docs) {
        const auto* db_name = text_string(doc, "db_name");
        if (db_name == nullptr || *db_name != "kitchen_tickets") continue;
        const auto* placed_at = text_string(doc, "placedAt");
        if (placed_at == nullptr) continue;
        const auto at = pos_guard::parse_rfc3339_ms(std::string_view(placed_at->data(), placed_at->size()));
        // The bound is inclusive: a ticket placed exactly at `since_ms` stays.
        if (!at || *at < since_ms) continue;
        // The key is copied before the document is moved, because `placed_at` points into that
        // document.
        std::string key(placed_at->data(), placed_at->size());
        out.emplace_back(std::move(key), std::move(doc));
    }
    return out;
}

void retain_docs_with_check_ids(std::vector<json::value>& docs, const CheckIds& check_ids) {
    // An empty set matches nothing, so the scan can be skipped.
    if (check_ids.empty()) return;
    std::erase_if(docs, [&](const json::value& doc) {
        const auto* check_id = text_string(doc, "checkId");
        return check_id != nullptr && check_ids.contains(std::string_view(check_id->data(), check_id->size()));
    });
}

std::vector<json::value> collect_row_docs(std::vector<dorvikdb::AllDocsRow> rows) {
    std::vector<json::value> out;
    for (auto& row : rows) {
        if (!row.id || !row.doc || !row.doc->is_object()) continue;
        // The row's id replaces any `_id` the document already carries, and must be set before the
        // document is moved out.
        row.doc->get_object()["_id"] = *row.id;
        out.push_back(std::move(*row.doc));
    }
    return out;
}

void remove_cache_entries_by_key(std::vector<std::pair<std::string, json::value>>& cache, std::string_view key) {
    std::erase_if(cache, [&](const auto& entry) { return entry.first == key; });
}

json::array kitchen_device_json(std::span<const lan_kitchen::DeviceRef> devices) {
    json::array out;
    out.reserve(devices.size());
    for (const auto& [id, record] : devices) {
        // The reply is built from four named members, so anything else the device record holds
        // stays out of it.
        out.push_back(common::json::encode_value(KitchenDeviceListing{
            .deviceId = *id, .name = record->name, .pairedAt = record->pairedAt, .lastSeen = record->lastSeen}));
    }
    return out;
}

// Taking the checks by value lets the table id be moved out; a check without one is still listed,
// with an empty optional.
std::vector<std::pair<std::string, std::optional<std::string>>> closed_table_checks(lan_kitchen::KitchenChecks checks) {
    std::vector<std::pair<std::string, std::optional<std::string>>> out;
    for (auto& [id, check] : checks) {
        if (has_standing_close(check) && is_table_channel(check.channel))
            out.emplace_back(id, std::move(check.tableId));
    }
    return out;
}

}  // namespace tezgaro::primary_workers::kitchen
