// The two orders in which event documents are folded, the stable sort that applies them, and two filters over
// adapter records.
#pragma once

#include <dorvikdb/adapter.hpp>

#include <boost/json/value.hpp>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pos_guard {

// (document id, document body).
using EventPair = std::pair<std::string, boost::json::value>;

// occurredAt text, then terminalId text, then the step of the id's attempt, then id; all bytewise.
std::strong_ordering compare_event_position(const EventPair& a, const EventPair& b);

// Kind values are the order's precedence (the two document kinds share 2).
enum class TransitionKind { CacheClosed, CacheOpened, EventOpened, EventClosed };

struct DayTransition {
    TransitionKind kind;
    std::string_view id;  // the document id, or the day id of a cache item
    std::optional<int64_t> time;
    std::string_view occurred_at;  // empty for cache items
    std::string_view terminal_id;
    std::optional<std::string> target;  // event closed: the day it closes
};

// Time when both carry one, else the occurred-at texts; then kind, terminal id and id. Not transitive when
// items with and without a time are mixed.
std::strong_ordering compare_transitions(const DayTransition& a, const DayTransition& b);

// Stable merge sort that is defined for any comparison, consistent or not: it always ends, and the result is a
// permutation of the input. For a consistent comparison it gives the one stable order.
template <typename T, typename Compare>
void stable_merge_sort(std::vector<T>& items, Compare compare) {
    const size_t n = items.size();
    if (n < 2) return;
    std::vector<T> buffer;
    buffer.reserve(n);
    for (size_t width = 1; width < n; width *= 2) {
        buffer.clear();
        for (size_t lo = 0; lo < n; lo += 2 * width) {
            const size_t mid = std::min(lo + width, n);
            const size_t hi = std::min(lo + 2 * width, n);
            size_t i = lo;
            size_t j = mid;
            // The right element goes first only when it is strictly less: equal elements keep input order.
            while (i < mid && j < hi) {
                if (std::is_lt(compare(items[j], items[i]))) {
                    buffer.push_back(std::move(items[j++]));
                } else {
                    buffer.push_back(std::move(items[i++]));
                }
            }
            while (i < mid) buffer.push_back(std::move(items[i++]));
            while (j < hi) buffer.push_back(std::move(items[j++]));
        }
        items.swap(buffer);
    }
}

// The (id, document) pairs of the rows that carry a document, in row order.
std::vector<EventPair> collect_row_docs(std::vector<dorvikdb::AllDocsRow> rows);
// True when some returned revision is a document whose `_deleted` is the boolean true.
bool has_deleted_revision(std::vector<dorvikdb::BulkGetResult> results);

}  // namespace pos_guard
