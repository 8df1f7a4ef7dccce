/*
 * Orders event documents by sorting light entries, each made of extracted keys and a pointer, and
 * then writing the pointers back into the caller's span. The documents are neither moved nor
 * changed. One order takes its keys from the guard's position, the other from two text members,
 * and both sorts are stable.
 */
#include "primary_workers/event_order.hpp"

#include <pos_guard/event_position.hpp>

#include <algorithm>
#include <array>
#include <cstddef>
#include <string_view>
#include <vector>

namespace tezgaro::primary_workers {

namespace {

namespace json = boost::json;

constexpr std::string_view OCCURRED_AT = "occurredAt";
constexpr std::string_view ID = "_id";

// The view points into the document, so it is valid only while the document lives unchanged. A
// value that is no object also gives the empty text.
std::string_view text_member(const json::value& doc, std::string_view name) {
    const auto* object = doc.if_object();
    if (object == nullptr) return {};
    const auto* member = object->if_contains(name);
    if (member == nullptr) return {};
    const auto* text = member->if_string();
    return text != nullptr ? std::string_view(text->data(), text->size()) : std::string_view();
}

// The keys of one document, extracted before the sort. string_view compares bytes as unsigned values.
template <size_t N>
struct Keyed {
    std::array<std::string_view, N> keys;
    const json::value* doc;

    // One three-way compare per key, where `<` on the array would compare twice.
    friend bool operator<(const Keyed& a, const Keyed& b) {
        for (size_t i = 0; i < N; ++i) {
            if (const int order = a.keys[i].compare(b.keys[i]); order != 0) return order < 0;
        }
        // Equal keys must give false: the sort needs a strict order, and it then leaves such
        // documents in their input order.
        return false;
    }
};

template <size_t N>
void sort_by_members(std::span<const json::value*> events, const std::array<std::string_view, N>& names) {
    std::vector<Keyed<N>> keyed;
    keyed.reserve(events.size());
    for (const json::value* doc : events) {
        Keyed<N>& entry = keyed.emplace_back(Keyed<N>{{}, doc});
        for (size_t i = 0; i < N; ++i) entry.keys[i] = text_member(*doc, names[i]);
    }
    std::stable_sort(keyed.begin(), keyed.end());
    // Safe to overwrite now, as the entries hold their own copies of the pointers.
    for (size_t i = 0; i < keyed.size(); ++i) events[i] = keyed[i].doc;
}

// The guard's position of a check event, its id read from the document.
pos_guard::EventPosition position(const json::value& doc) {
    return pos_guard::event_position(doc, text_member(doc, ID));
}

}  // namespace

std::strong_ordering cmp_event_docs(const json::value& a, const json::value& b) { return position(a) <=> position(b); }

void sort_events_by_event_order(std::span<const json::value*> events) {
    struct Positioned {
        pos_guard::EventPosition position;
        const json::value* doc;
    };
    std::vector<Positioned> keyed;
    keyed.reserve(events.size());
    // Positions are computed before sorting, once per document, where sorting with cmp_event_docs
    // would build two for every comparison.
    for (const json::value* doc : events) keyed.push_back({position(*doc), doc});
    std::ranges::stable_sort(keyed, std::less{}, &Positioned::position);
    for (size_t i = 0; i < keyed.size(); ++i) events[i] = keyed[i].doc;
}

// The id decides only between equal times; the terminal plays no part here.
void sort_events_by_occurred_at(std::span<const json::value*> events) { sort_by_members<2>(events, {OCCURRED_AT, ID}); }

}  // namespace tezgaro::primary_workers
