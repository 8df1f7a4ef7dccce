/*
 * Turns the events of one check into counter changes for payment methods, products, users and the
 * table, and into units sold per product. The events are deduplicated and sorted once; one walk
 * then adds payments and lines, a second takes back reversals and voids, and the order totals and
 * the table's closing follow when both are done. Corrections find their targets through an index
 * by id, and the state kept per target stops one from being undone twice. Separate functions turn
 * product units into stock consumption and reduce folded checks to the average and occupancy of an
 * activity sample.
 */
#include "primary_workers/counters/calculator.hpp"

#include "primary_workers/check_fold/event_fields.hpp"
#include "primary_workers/check_fold/rounding.hpp"
#include "primary_workers/counters/local_time_private.hpp"

#include <algorithm>
#include <set>
#include <unordered_map>

namespace tezgaro::primary_workers::counters {

namespace {

namespace json = boost::json;

using ById = std::unordered_map<std::string_view, const json::value*>;

std::string_view type_of(const json::value& event) { return text_or_empty(member(event, {"eventType"})); }
std::string_view time_of(const json::value& event) { return text_or_empty(member(event, {"occurredAt"})); }
double quantity_of(const json::value& event) { return number_of(member(event, {"payload", "quantity"})).value_or(0); }
bool has_payload(const json::value& event) {
    const auto* payload = member(event, {"payload"});
    return payload != nullptr && payload->is_object();
}

// The order a line belongs to: the text before the last "-line-" when digits alone follow it.
struct OrderLine {
    // Both views point into the operation id that was split, so they are valid only while that
    // text lives.
    std::string_view order;
    std::string_view number;
};

std::optional<OrderLine> order_line(std::string_view operation_id) {
    constexpr std::string_view MARK = "-line-";
    // The last mark is taken, so "a-line-b-line-12" gives the order "a-line-b" and the number
    // "12". A mark at position 0 would leave an empty order and is refused.
    const size_t at = operation_id.rfind(MARK);
    if (at == std::string_view::npos || at == 0) return std::nullopt;
    const std::string_view number = operation_id.substr(at + MARK.size());
    // The empty test is needed because all_of is true for an empty range.
    if (number.empty() || !std::all_of(number.begin(), number.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    return OrderLine{operation_id.substr(0, at), number};
}

// Collects the lines that share one order prefix. An order without line "0" still reports its
// amount, but adds 0 to the number of orders.
struct Order {
    std::string actor;
    std::string first_time;
    int64_t amount = 0;
    bool counted = false;  // has line "0"
};

// Serves a single run, since run() moves the result out. It keeps pointers to the caller's events,
// which must outlive it.
class Counting {
public:
    explicit Counting(std::span<const json::value* const> events)
        : sorted_(dedupe_and_sort_events(events)), by_id_(index_by_id(sorted_)) {}

    CheckCounters run() {
        // The second walk finds its targets through the index and not through what this walk has
        // left behind, so a reversal sorted before its payment still counts.
        for (const json::value* event : sorted_) first_walk(*event);
        for (const json::value* event : sorted_) second_walk(*event);
        // Orders are reported only now because an amount is complete once all its lines have been
        // seen.
        for (const auto& [prefix, order] : orders_) {
            out_.reports.add("User", order.actor, order.actor, order.first_time, order.amount, order.counted ? 1 : 0);
        }
        add_table_close();
        return std::move(out_);
    }

private:
    void first_walk(const json::value& event) {
        const std::string_view type = type_of(event);
        if (!has_payload(event)) return;
        if (type == "payment_recorded") {
            const auto label = payment_method_label(text_or_empty(member(event, {"payload", "method"})));
            // A method without a label adds nothing, and its reversal is skipped by the same test,
            // so the two stay in step.
            if (label) out_.reports.add("Store", *label, *label, time_of(event), payment_amount(event), 1);
        } else if (type == "ticket_line_added") {
            add_line(event);
        }
    }

    void add_line(const json::value& event) {
        const auto product = text_of(member(event, {"payload", "productId"}));
        if (!product) return;
        const double quantity = quantity_of(event);
        // Units are added before the operation id is examined: a line whose id does not split
        // still uses stock, though it enters neither the product nor the user report.
        out_.product_units[std::string(*product)] += quantity;
        const auto line = order_line(text_or_empty(member(event, {"operationId"})));
        if (!line) return;
        const int64_t price = amount_to_kurus(event, member(event, {"payload", "unitPrice"}));
        // Rounding to six decimals first removes binary noise. A price of 100 at quantity 1.005
        // multiplies to 100.49999999999999, which would round to 100; cleaned to 100.5 it gives
        // 101.
        const int64_t amount = round_half_up_to_i64(round_6dp(static_cast<double>(price) * quantity));
        const auto name = text_of(member(event, {"payload", "productNameSnapshot"}));
        // The report takes a whole count, so a quantity of 2.5 adds 3 here, while product_units
        // keeps the exact 2.5. Without a name snapshot the product id serves as the name.
        out_.reports.add("Product", *product, name.value_or(*product), time_of(event), amount,
                         round_half_away_to_i64(quantity));
        auto [found, created] = orders_.try_emplace(std::string(line->order));
        Order& order = found->second;
        // Events come in sorted order, so the first line met sets the actor and time, and later
        // lines leave them alone.
        if (created) {
            order.actor = std::string(text_or_empty(member(event, {"actorId"})));
            order.first_time = std::string(time_of(event));
        }
        order.amount = saturating_add(order.amount, amount);
        if (line->number == "0") order.counted = true;
    }

    // Gives the event a correction points at, or null when the id is missing, unknown or belongs
    // to an event of another type. A void naming a payment therefore has no effect.
    const json::value* target(const json::value& event, std::string_view name, std::string_view type) const {
        const auto id = text_of(member(event, {"payload", name}));
        if (!id) return nullptr;
        const auto found = by_id_.find(*id);
        return found != by_id_.end() && type_of(*found->second) == type ? found->second : nullptr;
    }

    void second_walk(const json::value& event) {
        const std::string_view type = type_of(event);
        if (type == "payment_reversed") {
            const json::value* payment = target(event, "targetPaymentEventId", "payment_recorded");
            // The insert fails for a payment already reversed, so a second reversal of it is
            // ignored. The null test comes first, which keeps null out of the set.
            if (payment == nullptr || !reversed_.insert(payment).second) return;
            // Method and amount are read from the payment and not from the reversal, so the entry
            // cancels exactly what the first walk added. Only the time is the reversal's own.
            const auto label = payment_method_label(text_or_empty(member(*payment, {"payload", "method"})));
            if (label) {
                out_.reports.add("Store", *label, *label, time_of(event), saturating_neg(payment_amount(*payment)), -1);
            }
        } else if (type == "ticket_line_voided" || type == "ticket_line_gifted") {
            reduce_line(event, type == "ticket_line_gifted");
        }
    }

    // Voids and gifts take at most what is left of the line; a void of a dish not yet prepared gives its units back.
    void reduce_line(const json::value& event, bool gift) {
        const json::value* line = target(event, "targetLineEventId", "ticket_line_added");
        if (line == nullptr) return;
        // The first access creates the pair at 0 and 0. Both names are references, so the
        // additions below are remembered for later corrections of the same line.
        auto& [voided, gifted] = taken_[line];
        // For a line of 3 with 1 already gifted, a void of 5 finds 2 available and applies 2.
        // Without this limit, repeated voids could give back more units than were sold.
        const double available = std::max(0.0, quantity_of(*line) - voided - gifted);
        const double applied = std::min(available, std::max(0.0, quantity_of(event)));
        if (!(applied > 0)) return;
        if (gift) {
            // A gift uses up part of the line but leaves product_units alone, so its stock still
            // counts as consumed.
            gifted += applied;
            return;
        }
        voided += applied;
        const auto* prepared = member(event, {"payload", "prepared"});
        // Only a literal true keeps the units consumed; a missing or non-boolean `prepared` gives
        // them back.
        if (prepared != nullptr && prepared->is_bool() && prepared->get_bool()) return;
        if (const auto product = text_of(member(*line, {"payload", "productId"}))) {
            out_.product_units[std::string(*product)] -= applied;
        }
    }

    // Whether this close is the one the fold of the events up to its reopen (all events, when none reopens it)
    // closed by, with a table, something on the bill and no target missing.
    std::optional<FoldedCheck> counted_close(const json::value& close) {
        const std::string_view id = text_or_empty(member(close, {"_id"}));
        const json::value* reopen = nullptr;
        // The first reopen that names this close ends the stretch of events in which it was in
        // force.
        for (const json::value* event : sorted_) {
            if (type_of(*event) == "ticket_reopened" &&
                text_of(member(*event, {"payload", "targetCloseEventId"})) == std::optional(id)) {
                reopen = event;
                break;
            }
        }
        auto check = reopen != nullptr ? fold_check(events_before(sorted_, *reopen)) : fold_check(sorted_);
        if (!check || check->status != CheckStatus::Closed || !check->table_id) return std::nullopt;
        if (check->lines.empty() && check->payments.empty()) return std::nullopt;
        // A correction whose target was not found leaves the bill in doubt, so such a check is not
        // counted. Other anomaly codes do not prevent it.
        for (const std::string& code : check->anomaly_codes) {
            if (code.starts_with("VOID_TARGET_NOT_FOUND:") || code.starts_with("GIFT_TARGET_NOT_FOUND:") ||
                code.starts_with("REVERSAL_TARGET_NOT_FOUND:")) {
                return std::nullopt;
            }
        }
        // Searching from the end finds the close that took effect last. With two closes and no
        // reopen, both fold the same full list, and this test lets only one of them through.
        for (auto it = check->applied_event_ids.rbegin(); it != check->applied_event_ids.rend(); ++it) {
            const auto found = by_id_.find(*it);
            if (found == by_id_.end() || type_of(*found->second) != "ticket_closed") continue;
            // Comparing addresses is enough because the index was built from the same sorted
            // pointers.
            if (found->second != &close) return std::nullopt;
            return check;
        }
        return std::nullopt;
    }

    // A check closed, reopened and closed again counts once, by its last counted close: each earlier close's
    // subtotal is part of the later one.
    void add_table_close() {
        const json::value* last = nullptr;
        std::optional<FoldedCheck> last_check;
        for (const json::value* event : sorted_) {
            if (type_of(*event) != "ticket_closed") continue;
            if (auto check = counted_close(*event)) {
                // Later closes overwrite earlier ones. Closed at 100, reopened and closed at 150,
                // a check reports one closing of 150, not two adding up to 250.
                last = event;
                last_check = std::move(check);
            }
        }
        if (last == nullptr) return;
        // The table id can be read without a test because counted_close gives no check that lacks
        // one.
        const std::string& table = *last_check->table_id;
        out_.reports.add("Table", table, table, time_of(*last), last_check->subtotal_kurus, 1);
    }

    static int64_t payment_amount(const json::value& payment) {
        return amount_to_kurus(payment, member(payment, {"payload", "amount"}));
    }

    // Must stay declared before by_id_: members are initialised in declaration order, and the
    // index is built from this list.
    EventRefs sorted_;
    ById by_id_;
    CheckCounters out_;
    std::map<std::string, Order, std::less<>> orders_;  // byte order of the prefix
    std::set<const json::value*> reversed_;
    std::unordered_map<const json::value*, std::pair<double, double>> taken_;  // voided, gifted
};

}  // namespace

// The views refer to static text, so they stay valid after the call. A method outside the table
// gives nullopt, which the counting takes as a reason to skip the payment.
std::optional<std::string_view> payment_method_label(std::string_view method) {
    static constexpr std::pair<std::string_view, std::string_view> LABELS[] = {
        {"cash", "Nakit"}, {"card", "Kart"}, {"gift", "İkram"}, {"coupon", "Kupon"}, {"marketplace", "Pazaryeri"}};
    for (const auto& [name, label] : LABELS) {
        if (name == method) return label;
    }
    return std::nullopt;
}

CheckCounters count_check(std::span<const json::value* const> events) { return Counting(events).run(); }
// The list of pointers is a temporary that lives until the call returns; the counters come back by
// value.
CheckCounters count_check(std::span<const json::value> events) { return count_check(to_refs(events)); }

std::map<std::string, double> recipe_consumption(std::span<const json::value> recipes,
                                                 const std::map<std::string, double>& product_units) {
    std::map<std::string, double> stock;
    if (product_units.empty()) return stock;
    for (const json::value& recipe : recipes) {
        const auto product = text_of(member(recipe, {"product_id"}));
        const auto* entries = member(recipe, {"recipe"});
        if (!product || entries == nullptr || !entries->is_array()) continue;
        const auto units = product_units.find(std::string(*product));
        if (units == product_units.end()) continue;
        for (const json::value& entry : entries->get_array()) {
            const auto stock_id = text_of(member(entry, {"stock_id"}));
            if (!stock_id) continue;
            // Entries naming the same stock add up, within one recipe and across recipes. Two
            // units at 0.15 and one of another product at 0.05 give 0.35.
            stock[std::string(*stock_id)] += number_of(member(entry, {"amount"})).value_or(0) * units->second;
        }
    }
    // Rounding waits for the full sum so that small amounts are not lost: three times 0.0004 is
    // 0.0012 and becomes 0.001, whereas rounding each part would give 0.
    for (auto& [id, quantity] : stock) quantity = round_3dp(quantity);
    return stock;
}

std::vector<FoldedCheck> fold_checks_matching(const std::map<std::string, std::vector<json::value>>& checks,
                                              std::string_view business_day_id) {
    CheckGroups groups;
    for (const auto& [check_id, events] : checks) groups.emplace(check_id, to_refs(events));
    return fold_checks_matching(groups, business_day_id);
}

std::vector<FoldedCheck> fold_checks_matching(const CheckGroups& checks, std::string_view business_day_id) {
    std::vector<FoldedCheck> matching;
    for (const auto& [check_id, events] : checks) {
        auto check = fold_check(events);
        // A check that carries no business day matches whichever day is asked for. Groups that do
        // not fold to a check are left out.
        if (check && (!check->business_day_id || *check->business_day_id == business_day_id)) {
            matching.push_back(std::move(*check));
        }
    }
    return matching;
}

// The pointers refer into the given span, so the checks must outlive the result and must not be
// moved meanwhile.
std::vector<const FoldedCheck*> open_checks(std::span<const FoldedCheck> checks) {
    std::vector<const FoldedCheck*> open;
    for (const FoldedCheck& check : checks) {
        if (check.status == CheckStatus::Open) open.push_back(&check);
    }
    return open;
}

ActivityValues activity_values(std::span<const FoldedCheck> checks, size_t table_count, int64_t now_seconds) {
    const auto open = open_checks(checks);
    // Average and occupancy start at 0 and stay so without open checks or without tables, which
    // also avoids dividing by zero.
    ActivityValues values{local_hour_minute(now_seconds), 0, 0};
    if (!open.empty()) {
        // Exact in 128 bits: the average of large subtotals must not overflow on the way.
        __extension__ typedef __int128 Wide;
        Wide sum = 0;
        for (const FoldedCheck* check : open) sum += check->subtotal_kurus;
        const auto n = static_cast<Wide>(open.size());
        Wide quotient = sum / n;
        const Wide remainder = sum % n;
        // Integer division cuts toward zero, so this step rounds halves away from it. A sum of 5
        // over 2 checks gives 2 remainder 1, and 2 * 1 >= 2 raises it to 3; a sum of -5 gives -3.
        if (2 * (remainder < 0 ? -remainder : remainder) >= n) quotient += sum < 0 ? -1 : 1;
        values.average_kurus = static_cast<int64_t>(quotient);
    }
    // Three open checks on 12 tables give 25.0. The value is not capped, so more open checks than
    // tables gives over 100.
    if (table_count > 0) values.occupancy = static_cast<double>(open.size()) * 100.0 / static_cast<double>(table_count);
    return values;
}

}  // namespace tezgaro::primary_workers::counters
