/*
 * Folds the event documents of one check into its lines, payments, totals, table and status. The
 * documents are deduplicated and sorted, the closes named by reopen events are collected, and then
 * each event goes through fold_check_event, which hands it to the apply function for its type. A
 * void, gift or reversal that comes before its target waits for a second round. Totals are rounded
 * after both rounds, and the close is tested last because it compares those totals. FoldWorking
 * holds views and pointers into the documents, so they must outlive the fold, while the returned
 * FoldedCheck owns its strings.
 */
#include "primary_workers/check_fold/check_fold.hpp"

#include "primary_workers/check_fold/event_fields.hpp"
#include "primary_workers/check_fold/rounding.hpp"
#include "primary_workers/event_order.hpp"

#include <boost/json/object.hpp>

#include <cmath>
#include <string>
#include <unordered_set>

namespace tezgaro::primary_workers {

namespace {

namespace json = boost::json;

constexpr std::string_view TICKET_OPENED = "ticket_opened";
constexpr std::string_view TICKET_CLOSED = "ticket_closed";
constexpr std::string_view TICKET_REOPENED = "ticket_reopened";
constexpr std::string_view LINE_ADDED = "ticket_line_added";
constexpr std::string_view LINE_VOIDED = "ticket_line_voided";
constexpr std::string_view LINE_GIFTED = "ticket_line_gifted";
constexpr std::string_view TRANSFERRED = "ticket_transferred";
constexpr std::string_view PAYMENT_RECORDED = "payment_recorded";
constexpr std::string_view PAYMENT_REVERSED = "payment_reversed";

std::string_view id_of(const json::value& event) { return text_or_empty(member(event, {"_id"})); }
std::string_view type_of(const json::value& event) { return text_or_empty(member(event, {"eventType"})); }
// Gives null for a payload that is not an object as well as for none, so its callers refuse both
// with the same anomaly.
const json::value* payload_of(const json::value& event) {
    const auto* payload = member(event, {"payload"});
    return payload != nullptr && payload->is_object() ? payload : nullptr;
}

void add_anomaly(FoldedCheck& check, std::string_view code, std::string_view value) {
    std::string text;
    text.reserve(code.size() + value.size());
    text.append(code).append(value);
    check.anomaly_codes.push_back(std::move(text));
}

// A version above 2 is unknown to this fold.
std::optional<int64_t> unknown_version(const json::value& event) {
    // An event without a readable version passes as known, and amount_to_kurus then reads its
    // amounts as lira.
    const auto version = schema_version(event);
    return version && *version > 2 ? version : std::nullopt;
}

// The target a reversal, void or gift names, and whether the check already holds it.
struct Target {
    std::string_view kind;  // "REVERSAL", "VOID", "GIFT"; empty for the other event types
    bool known = false;
};

// The index maps hold only accepted lines and payments, so a void of a line that was refused for
// its payload ends as VOID_TARGET_NOT_FOUND. fold_check_event must see `known` before it goes on,
// because the apply functions look the target up with `at`, which throws for an absent id.
Target target_of(const FoldWorking& working, const json::value& event) {
    const std::string_view type = type_of(event);
    if (type == PAYMENT_REVERSED) {
        const auto id = text_or_empty(member(event, {"payload", "targetPaymentEventId"}));
        return {"REVERSAL", working.payment_at.contains(id)};
    }
    if (type == LINE_VOIDED || type == LINE_GIFTED) {
        const auto id = text_or_empty(member(event, {"payload", "targetLineEventId"}));
        return {type == LINE_VOIDED ? "VOID" : "GIFT", working.line_at.contains(id)};
    }
    return {};
}

void apply_opened(FoldedCheck& check, FoldWorking& working, const json::value& event) {
    // A transfer applied earlier keeps its table: when a transfer to T5 sorts before an opening on
    // T2, the check stays on T5.
    if (!working.has_transfer) {
        const auto table = text_of(member(event, {"payload", "tableId"}));
        check.table_id = table && !table->empty() ? std::optional<std::string>(*table) : std::nullopt;
    }
    if (check.status == CheckStatus::Unknown) {
        check.status = CheckStatus::Open;
        working.last_close = nullptr;
    }
}

void apply_closed(FoldedCheck& check, FoldWorking& working, const json::value& event) {
    // A close that was taken back leaves status and last_close as they were, so another close that
    // still counts is not lost. Among several such closes the last in event order is the one
    // check_close tests.
    if (working.reopened_close_ids.contains(id_of(event))) return;
    check.status = CheckStatus::Closed;
    working.last_close = &event;
}

void apply_line_added(FoldedCheck& check, FoldWorking& working, const json::value& event) {
    const auto* payload = payload_of(event);
    const double quantity = number_of(member(event, {"payload", "quantity"})).value_or(0);
    const int64_t price = amount_to_kurus(event, member(event, {"payload", "unitPrice"}));
    // A quantity that is missing or not a number has become 0 by now and is refused. A price of 0
    // is accepted, a negative one is not.
    if (payload == nullptr || !std::isfinite(quantity) || quantity <= 0 || price < 0) {
        return add_anomaly(check, "INVALID_LINE_PAYLOAD:", id_of(event));
    }
    // The index is taken before the push: with one line present the size is 1, which is the
    // position the new line gets.
    working.line_at.emplace(id_of(event), check.lines.size());
    check.lines.push_back({std::string(id_of(event)), price, quantity, 0, 0});
    // The sum stays unrounded so that fractions add up before the single rounding in
    // finish_totals. Two lines of 333 kuruş at quantity 0.5 give 333, where rounding each 166.5
    // first would give 334.
    working.subtotal += static_cast<double>(price) * quantity;
}

// A void or a gift: takes part of a line's quantity off the bill.
void apply_line_reduction(FoldedCheck& check, FoldWorking& working, const json::value& event, bool gift) {
    const std::string_view kind = gift ? "GIFT" : "VOID";
    const double quantity = number_of(member(event, {"payload", "quantity"})).value_or(0);
    if (payload_of(event) == nullptr || !std::isfinite(quantity) || quantity <= 0) {
        return add_anomaly(check, gift ? "INVALID_GIFT_PAYLOAD:" : "INVALID_VOID_PAYLOAD:", id_of(event));
    }
    const auto target = text_or_empty(member(event, {"payload", "targetLineEventId"}));
    CheckLine& line = check.lines[working.line_at.at(target)];
    // Voids and gifts draw on the same quantity: of 3, with 1 voided and 0.5 gifted, 1.5 is left.
    // The rounding removes binary noise: 0.3 - 0.1 gives 0.19999999999999998, and without it a
    // void of the remaining 0.2 would be refused.
    if (quantity > round_6dp(line.quantity - line.voided_quantity - line.gifted_quantity)) {
        return add_anomaly(check, std::string(kind) + "_EXCEEDS_AVAILABLE:", id_of(event));
    }
    double& taken = gift ? line.gifted_quantity : line.voided_quantity;
    taken = round_6dp(taken + quantity);
    working.subtotal -= static_cast<double>(line.unit_price_kurus) * quantity;
}

void apply_transferred(FoldedCheck& check, FoldWorking& working, const json::value& event) {
    const auto table = text_of(member(event, {"payload", "toTableId"}));
    if (!table || table->empty()) return;
    check.table_id = std::string(*table);
    working.has_transfer = true;
}

void apply_payment_recorded(FoldedCheck& check, FoldWorking& working, const json::value& event) {
    const auto* amount = member(event, {"payload", "amount"});
    const int64_t kurus = amount_to_kurus(event, amount);
    // An amount that rounds to 0 is refused too: 0.004 lira in a version 1 event becomes 0.4 and
    // then 0 kuruş.
    if (payload_of(event) == nullptr || !number_of(amount) || kurus < 1) {
        return add_anomaly(check, "INVALID_PAYMENT_PAYLOAD:", id_of(event));
    }
    working.payment_at.emplace(id_of(event), check.payments.size());
    check.payments.push_back({std::string(id_of(event)),
                              std::string(text_or_empty(member(event, {"payload", "method"}))), kurus,
                              amount_to_kurus(event, member(event, {"payload", "discount"})), false});
    working.payment_total += static_cast<double>(kurus);
}

void apply_payment_reversed(FoldedCheck& check, FoldWorking& working, const json::value& event) {
    const auto target = text_or_empty(member(event, {"payload", "targetPaymentEventId"}));
    CheckPayment& payment = check.payments[working.payment_at.at(target)];
    // A second reversal would take the amount off the total twice. The flag also keeps the payment
    // out of the discount sum and out of card_after_close.
    if (payment.reversed) return add_anomaly(check, "REVERSAL_ALREADY_APPLIED:", id_of(event));
    payment.reversed = true;
    working.payment_total -= static_cast<double>(payment.amount_kurus);
}

void apply_by_type(FoldedCheck& check, FoldWorking& working, const json::value& event) {
    const std::string_view type = type_of(event);
    if (type == TICKET_OPENED) return apply_opened(check, working, event);
    if (type == TICKET_CLOSED) return apply_closed(check, working, event);
    if (type == TICKET_REOPENED) return;  // its effect is its entry in the reopened set
    if (type == LINE_ADDED) return apply_line_added(check, working, event);
    if (type == LINE_VOIDED) return apply_line_reduction(check, working, event, false);
    if (type == LINE_GIFTED) return apply_line_reduction(check, working, event, true);
    if (type == TRANSFERRED) return apply_transferred(check, working, event);
    if (type == PAYMENT_RECORDED) return apply_payment_recorded(check, working, event);
    if (type == PAYMENT_REVERSED) return apply_payment_reversed(check, working, event);
    // The text carries the type instead of the event id, so two events of the same unknown type
    // leave equal entries.
    add_anomaly(check, "UNKNOWN_EVENT_TYPE:", type);
}

bool belongs_to(const json::value& event, std::string_view check_id) {
    const auto aggregate = text_of(member(event, {"aggregateId"}));
    return aggregate && *aggregate == check_id;
}

// The close ids that reopen events of this check name. Scanned before anything is applied, so a reopen that sorts
// after its close still takes the close back.
void collect_reopened(const EventRefs& events, std::string_view check_id, FoldWorking& working) {
    for (const json::value* event : events) {
        // Events of an unknown version or of another check are passed over, as their content is in
        // the fold itself, so they cannot take a close back.
        if (unknown_version(*event) || !belongs_to(*event, check_id) || type_of(*event) != TICKET_REOPENED) continue;
        if (const auto target = text_of(member(*event, {"payload", "targetCloseEventId"}))) {
            working.reopened_close_ids.emplace(*target);
        }
    }
}

// Card payments that sort after the close: the card terminal may record them once the check is closed.
int64_t card_after_close(const FoldedCheck& check, const EventRefs& events, const json::value& close) {
    if (check.payments.empty()) return 0;
    const auto by_id = index_by_id(events);
    int64_t sum = 0;
    for (const CheckPayment& payment : check.payments) {
        if (payment.reversed || payment.method != "card") continue;
        const auto found = by_id.find(payment.source_event_id);
        // The two documents are compared directly, so the result depends on event order alone. A
        // payment that compares equal to the close does not count as late.
        if (found != by_id.end() && cmp_event_docs(*found->second, close) > 0) {
            sum = saturating_add(sum, payment.amount_kurus);
        }
    }
    return sum;
}

void finish_totals(FoldedCheck& check, const FoldWorking& working) {
    // Rounding to six places first clears binary noise before the tie is judged:
    // 499.49999999999994 becomes 499.5 and then 500, where rounding it directly would give 499.
    check.subtotal_kurus = round_half_up_to_i64(round_6dp(working.subtotal));
    // Accepted amounts are whole kuruş, so the running sum is exact up to 2^53.
    check.payment_total_kurus = round_half_away_to_i64(working.payment_total);
    check.discount_total_kurus = 0;
    for (const CheckPayment& payment : check.payments) {
        if (!payment.reversed)
            check.discount_total_kurus = saturating_add(check.discount_total_kurus, payment.discount_kurus);
    }
}

// A close stands only when the bill is covered and the close's own totals agree with the fold's.
void check_close(FoldedCheck& check, const FoldWorking& working, const EventRefs& events) {
    if (check.status != CheckStatus::Closed || working.last_close == nullptr) return;
    const json::value& close = *working.last_close;
    const int64_t expected = amount_to_kurus(close, member(close, {"payload", "expectedTotal"}));
    const int64_t recorded = amount_to_kurus(close, member(close, {"payload", "recordedPaymentTotal"}));
    const int64_t late_card = card_after_close(check, events, close);
    // The close's recorded total is compared without the late card payments. With subtotal 1000,
    // discount 100, cash 900 before the close and card 200 after it, the payment total is 1100, so
    // the close must record 900 and expect 1000; 900 + 100 covers 1000 and it stands. The last
    // test uses the recorded total, so a late card payment cannot make up for a bill that was
    // short when it was closed.
    const bool disagrees =
        saturating_add(check.discount_total_kurus, check.payment_total_kurus) < check.subtotal_kurus ||
        recorded != saturating_sub(check.payment_total_kurus, late_card) || expected != check.subtotal_kurus ||
        saturating_add(recorded, check.discount_total_kurus) < expected;
    if (!disagrees) return;
    check.status = CheckStatus::Open;
    add_anomaly(check, "CLOSE_TOTAL_MISMATCH:", id_of(close));
}

}  // namespace

EventRefs to_refs(std::span<const json::value> events) {
    EventRefs refs;
    refs.reserve(events.size());
    for (const json::value& event : events) refs.push_back(&event);
    return refs;
}

EventRefs dedupe_and_sort_events(std::span<const json::value* const> events) {
    EventRefs kept;
    kept.reserve(events.size());
    std::unordered_set<std::string_view> seen;
    seen.reserve(events.size());
    for (const json::value* event : events) {
        const auto id = text_of(member(*event, {"_id"}));
        if (id && seen.insert(*id).second) kept.push_back(event);
    }
    sort_events_by_event_order(kept);
    return kept;
}

EventRefs dedupe_and_sort_events(std::span<const json::value> events) {
    return dedupe_and_sort_events(to_refs(events));
}

EventRefs events_before(std::span<const json::value* const> events, const json::value& pivot) {
    EventRefs before;
    for (const json::value* event : events) {
        if (cmp_event_docs(*event, pivot) < 0) before.push_back(event);
    }
    return before;
}

// The keys are views into the documents, so the map must not outlive them.
std::unordered_map<std::string_view, const json::value*> index_by_id(std::span<const json::value* const> events) {
    std::unordered_map<std::string_view, const json::value*> by_id;
    by_id.reserve(events.size());
    for (const json::value* event : events) {
        if (const auto id = text_of(member(*event, {"_id"}))) by_id.insert_or_assign(*id, event);
    }
    return by_id;
}

// Runs before the event is judged, so refused events are listed as well. An event that waited is
// listed when it is finally applied: a void sorting before its line appears after that line.
void record_applied_event(FoldedCheck& check, const json::value& event) {
    if (const auto id = text_of(member(event, {"_id"}))) check.applied_event_ids.emplace_back(*id);
    if (check.business_day_id) return;
    const auto day = text_of(member(event, {"businessDayId"}));
    if (day && !day->empty()) check.business_day_id = std::string(*day);
}

FoldStep fold_check_event(FoldedCheck& check, FoldWorking& working, const json::value& event,
                          UnknownTarget unknown_target) {
    // The target is tested before the version, so a version 3 void with an unknown target waits
    // and may end as VOID_TARGET_NOT_FOUND instead of UNKNOWN_SCHEMA_VERSION.
    const Target target = target_of(working, event);
    if (!target.kind.empty() && !target.known) {
        // Returning before anything is recorded keeps the id from being listed twice when the
        // second round brings the event back.
        if (unknown_target == UnknownTarget::defer) return FoldStep::deferred;
        record_applied_event(check, event);
        add_anomaly(check, std::string(target.kind) + "_TARGET_NOT_FOUND:", id_of(event));
        return FoldStep::applied;
    }
    record_applied_event(check, event);
    if (const auto version = unknown_version(event)) {
        add_anomaly(check, "UNKNOWN_SCHEMA_VERSION:", std::string(id_of(event)) + ":v" + std::to_string(*version));
        return FoldStep::applied;
    }
    apply_by_type(check, working, event);
    return FoldStep::applied;
}

std::optional<FoldedCheck> fold_check(std::span<const json::value* const> events) {
    const EventRefs sorted = dedupe_and_sort_events(events);
    if (sorted.empty()) return std::nullopt;
    FoldedCheck check;
    // The earliest event decides which check is folded. Events with another aggregateId leave an
    // anomaly but do not enter applied_event_ids.
    check.check_id = std::string(text_or_empty(member(*sorted.front(), {"aggregateId"})));
    FoldWorking working;
    collect_reopened(sorted, check.check_id, working);
    EventRefs deferred;
    for (const json::value* event : sorted) {
        if (!belongs_to(*event, check.check_id)) {
            add_anomaly(check, "FOREIGN_AGGREGATE_EVENT:", id_of(*event));
        } else if (fold_check_event(check, working, *event, UnknownTarget::defer) == FoldStep::deferred) {
            deferred.push_back(event);
        }
    }
    // One extra round is enough: lines and payments are never deferred themselves, so each target
    // that was accepted is in the index maps by now.
    for (const json::value* event : deferred) fold_check_event(check, working, *event, UnknownTarget::note_anomaly);
    finish_totals(check, working);
    check_close(check, working, sorted);
    return check;
}

std::optional<FoldedCheck> fold_check(std::span<const json::value> events) { return fold_check(to_refs(events)); }

}  // namespace tezgaro::primary_workers
