// The state of one check folded from its event documents, and the event order the fold applies them in. The fold
// never fails as a whole: a refused event leaves an anomaly text ("<CODE>:<event id>") and the fold goes on.
#pragma once

#include <boost/json/value.hpp>

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tezgaro::primary_workers {

using EventRefs = std::vector<const boost::json::value*>;

// References to documents that the caller keeps alive.
EventRefs to_refs(std::span<const boost::json::value> events);

enum class CheckStatus { Unknown = 0, Open = 1, Closed = 2 };

struct CheckLine {
    std::string source_event_id;
    int64_t unit_price_kurus = 0;
    double quantity = 0;
    double voided_quantity = 0;
    double gifted_quantity = 0;
};

struct CheckPayment {
    std::string source_event_id;
    std::string method;
    int64_t amount_kurus = 0;  // at least 1
    int64_t discount_kurus = 0;
    bool reversed = false;
};

struct FoldedCheck {
    std::string check_id;
    std::vector<CheckLine> lines;                // in application order
    std::vector<CheckPayment> payments;          // in application order
    std::vector<std::string> applied_event_ids;  // every event processed, accepted or refused
    std::vector<std::string> anomaly_codes;
    std::optional<std::string> table_id;
    std::optional<std::string> business_day_id;
    int64_t subtotal_kurus = 0;
    int64_t payment_total_kurus = 0;
    int64_t discount_total_kurus = 0;
    CheckStatus status = CheckStatus::Unknown;
};

// The working values of one fold, passed to every fold_check_event call. The index maps point into the folded
// check's own lists by the source event's id (ids are unique after dedupe_and_sort_events).
struct FoldWorking {
    double subtotal = 0;       // kuruş, unrounded
    double payment_total = 0;  // kuruş
    const boost::json::value* last_close = nullptr;
    bool has_transfer = false;
    std::set<std::string, std::less<>> reopened_close_ids;
    std::unordered_map<std::string_view, size_t> line_at;
    std::unordered_map<std::string_view, size_t> payment_at;
};

enum class FoldStep { applied, deferred };

// Keeps the first document in input order for each text `_id` (documents without one are dropped) and sorts them
// by cmp_event_docs; the order is total, whatever the input order.
EventRefs dedupe_and_sort_events(std::span<const boost::json::value* const> events);
EventRefs dedupe_and_sort_events(std::span<const boost::json::value> events);

// The documents that sort strictly before `pivot`, in list order.
EventRefs events_before(std::span<const boost::json::value* const> events, const boost::json::value& pivot);

// One entry per document with a text `_id`; a later document replaces an earlier one.
std::unordered_map<std::string_view, const boost::json::value*> index_by_id(
    std::span<const boost::json::value* const> events);

// Appends the event's `_id` to `applied_event_ids` and fixes `business_day_id` from the first non-empty one.
void record_applied_event(FoldedCheck& check, const boost::json::value& event);

// What an event whose reversal, void or gift target is not known yet does: waits for the events after it (the
// first round over a check), or is applied with an anomaly (the round over what waited).
enum class UnknownTarget { defer, note_anomaly };

// Applies one event. Deferred only under UnknownTarget::defer, for a reversal, void or gift whose target is not
// known yet; the event then leaves no trace.
FoldStep fold_check_event(FoldedCheck& check, FoldWorking& working, const boost::json::value& event,
                          UnknownTarget unknown_target);

// Folds the event documents of one check (any order, duplicates allowed); none when no document has a text
// `_id`.
std::optional<FoldedCheck> fold_check(std::span<const boost::json::value* const> events);
std::optional<FoldedCheck> fold_check(std::span<const boost::json::value> events);

}  // namespace tezgaro::primary_workers
