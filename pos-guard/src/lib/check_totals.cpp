/*
 * Replays the events of each check to find those still open on a business day. open_checks_of_day
 * groups events by check, sorts them and feeds them to CheckTotals::apply in two passes; a check
 * whose close does not agree with the replayed totals in close_is_valid is listed as open too.
 * apply keeps running sums beside the lines and payments behind them, so that voids, gifts and
 * reversals can be set against their targets. Amounts pass through money_kurus first, which brings
 * them to whole kurus whatever the event's schema version.
 */
#include "pos_guard/check_totals.hpp"

#include "pos_guard/classify.hpp"

#include <common/json.hpp>

#include <boost/json/object.hpp>

#include <cmath>
#include <limits>
#include <map>

namespace pos_guard {
namespace {

constexpr int64_t I64_MAX = std::numeric_limits<int64_t>::max();
constexpr int64_t I64_MIN = std::numeric_limits<int64_t>::min();
// Sums of many amounts are compared exactly, without overflow.
__extension__ typedef __int128 Wide;

// Gives null as soon as a step is missing or is not an object, so a whole path can be asked for
// without checks in between. The result points into doc.
const boost::json::value* pointer(const boost::json::value& doc, std::initializer_list<std::string_view> path) {
    const boost::json::value* v = &doc;
    for (std::string_view name : path) {
        const auto* obj = v->if_object();
        if (obj == nullptr) return nullptr;
        v = obj->if_contains(name);
        if (v == nullptr) return nullptr;
    }
    return v;
}

// Integers beyond 2^53 may lose their last digits as a double, so money_kurus takes whole kurus
// amounts before it comes here.
std::optional<double> number(const boost::json::value* v) {
    if (v == nullptr) return std::nullopt;
    if (v->is_double()) return v->get_double();
    if (v->is_int64()) return static_cast<double>(v->get_int64());
    if (v->is_uint64()) return static_cast<double>(v->get_uint64());
    return std::nullopt;
}

// Halves away from zero, saturating at the ends of the signed range (NaN gives 0).
int64_t round_saturating(double x) {
    if (std::isnan(x)) return 0;
    const double r = std::round(x);
    // This bound is 2^63, one above I64_MAX, which a double cannot hold exactly. Converting a
    // value at or above it would be undefined, while -2^63 itself still fits.
    if (r >= 9223372036854775808.0) return I64_MAX;
    if (r < -9223372036854775808.0) return I64_MIN;
    return static_cast<int64_t>(r);
}

// Clears the binary residue of repeated sums: 0.1 + 0.2 is slightly above 0.3, becomes 300000
// after scaling and flooring, and comes back as 0.3.
double round6(double x) { return std::floor(x * 1000000.0 + 0.5) / 1000000.0; }

// Halves go up here, not away from zero: -2.5 gives -2, where round_saturating gives -3.
int64_t saturating_floor_half(double x) {
    if (std::isnan(x)) return 0;
    const double r = std::floor(x + 0.5);
    if (r >= 9223372036854775808.0) return I64_MAX;
    if (r < -9223372036854775808.0) return I64_MIN;
    return static_cast<int64_t>(r);
}

std::string_view text_of(const boost::json::value* v) {
    return v != nullptr && v->is_string() ? std::string_view(v->get_string()) : std::string_view();
}

void on_line_change(CheckTotals& totals, const boost::json::value* payload, bool gift) {
    const double q = number(pointer(*payload, {"quantity"})).value_or(0);
    if (!std::isfinite(q) || q <= 0) return;
    const std::string_view target = text_of(pointer(*payload, {"targetLineEventId"}));
    for (auto& line : totals.lines) {
        if (line.id != target) continue;
        // A quantity above what is left is ignored, not cut down to it. On a line of 3 with 1
        // voided and 1 gifted, a void of 2 changes nothing and a void of 1 uses up the line.
        const double remaining = round6(line.quantity - line.voided - line.gifted);
        if (q > remaining) return;
        double& part = gift ? line.gifted : line.voided;
        part = round6(part + q);
        totals.line_total -= q * static_cast<double>(line.unit_price);
        return;
    }
}

bool has_payment(const CheckTotals& totals, std::string_view id) {
    for (const auto& p : totals.payments) {
        if (p.id == id) return true;
    }
    return false;
}

bool has_line(const CheckTotals& totals, std::string_view id) {
    for (const auto& l : totals.lines) {
        if (l.id == id) return true;
    }
    return false;
}

}  // namespace

std::optional<int64_t> money_kurus(const boost::json::value* value, const boost::json::value& event) {
    if (value == nullptr) return std::nullopt;
    const bool kurus = schema_above(event, 1);
    if (kurus && value->is_int64()) return value->get_int64();
    if (kurus && value->is_uint64()) {
        return value->get_uint64() > static_cast<uint64_t>(I64_MAX) ? I64_MAX
                                                                    : static_cast<int64_t>(value->get_uint64());
    }
    const auto x = number(value);
    if (!x) return std::nullopt;
    return round_saturating(kurus ? *x : *x * 100.0);
}

// A strict call returns false, with nothing changed, for an event whose target line or payment is
// not known yet, so it can be offered again. Without strict such an event can still supply the day
// but touches no totals; the same holds for events above schema version 2.
bool CheckTotals::apply(const std::string& event_id, const boost::json::value& event, const DaySet& reopened_closes,
                        bool strict) {
    const std::string_view type = event_type(event);
    static const boost::json::value EMPTY = boost::json::object();
    const boost::json::value* payload = pointer(event, {"payload"});
    if (payload == nullptr) payload = &EMPTY;
    bool unresolved = false;
    if (type == "payment_reversed") {
        unresolved = !has_payment(*this, text_of(pointer(*payload, {"targetPaymentEventId"})));
    } else if (type == "ticket_line_voided" || type == "ticket_line_gifted") {
        unresolved = !has_line(*this, text_of(pointer(*payload, {"targetLineEventId"})));
    }
    if (unresolved && strict) return false;
    // The first event with a day supplies it; a ticket_opened further down replaces it.
    if (!business_day_id) business_day_id = business_day_key(event_id, event);
    if (unresolved) return true;
    if (schema_above(event, 2)) return true;

    if (type == "ticket_opened") {
        if (auto day = business_day_key(event_id, event)) business_day_id = std::move(day);
        if (!check_no) {
            const auto* no = pointer(*payload, {"checkNo"});
            if (no != nullptr && (no->is_number())) {
                check_no = common::json::to_string(*no);
            } else if (no != nullptr && no->is_string() && !no->get_string().empty()) {
                check_no = std::string(no->get_string());
            }
        }
        // An opening applied after the close does not open the check again.
        if (close_state == CloseState::None) close_state = CloseState::Open;
    } else if (type == "ticket_line_added") {
        const double q = number(pointer(*payload, {"quantity"})).value_or(0);
        const int64_t price = money_kurus(pointer(*payload, {"unitPrice"}), event).value_or(0);
        // A missing price counts as 0 and the line is kept, so later voids still find it. A line
        // refused here leaves its voids and gifts without a target.
        if (std::isfinite(q) && q > 0 && price >= 0) {
            lines.push_back({event_id, price, q, 0, 0});
            // Left unrounded until close_is_valid: 0.25 of a 1990 kurus item adds 497.5, and
            // rounding each line would let the errors add up.
            line_total += static_cast<double>(price) * q;
        }
    } else if (type == "ticket_line_voided" || type == "ticket_line_gifted") {
        on_line_change(*this, payload, type == "ticket_line_gifted");
    } else if (type == "payment_recorded") {
        const auto amount = money_kurus(pointer(*payload, {"amount"}), event);
        if (amount && *amount > 0) {
            const int64_t discount = money_kurus(pointer(*payload, {"discount"}), event).value_or(0);
            payments.push_back({event_id, std::string(text_of(pointer(*payload, {"method_id"}))), *amount, discount});
            payment_total += static_cast<double>(*amount);
        }
    } else if (type == "payment_reversed") {
        const std::string_view target = text_of(pointer(*payload, {"targetPaymentEventId"}));
        for (auto& p : payments) {
            if (p.id != target) continue;
            // The payment stays in the list, marked, so a second reversal finds its target but
            // does not subtract the amount again.
            if (!p.reversed) {
                p.reversed = true;
                payment_total -= static_cast<double>(p.amount);
            }
            break;
        }
    } else if (type == "ticket_closed") {
        // A close named by a reopening is passed over, which leaves the check open until a close
        // with another id comes.
        if (!reopened_closes.contains(event_id)) {
            close_state = CloseState::Closed;
            closing_event = EventPair{event_id, event};
        }
    }
    return true;
}

bool close_is_valid(const CheckTotals& totals, const std::vector<EventPair>& events) {
    if (!totals.closing_event) return false;
    const auto& closing = *totals.closing_event;
    const int64_t lines = saturating_floor_half(round6(totals.line_total));
    const int64_t paid = round_saturating(totals.payment_total);
    Wide discounts = 0;
    Wide late_card = 0;
    for (const auto& p : totals.payments) {
        if (p.reversed) continue;
        discounts += p.discount;
        if (p.method != "card") continue;
        for (const auto& e : events) {
            // A card payment placed after the close could not be in the sum the close recorded, so
            // it is taken out of that comparison. Late payments by other methods are not: the
            // close must have recorded them.
            if (e.first == p.id && std::is_gt(compare_event_position(e, closing))) {
                late_card += p.amount;
                break;
            }
        }
    }
    const Wide expected =
        money_kurus(pointer(closing.second, {"payload", "expectedTotal"}), closing.second).value_or(0);
    const Wide recorded =
        money_kurus(pointer(closing.second, {"payload", "recordedPaymentTotal"}), closing.second).value_or(0);
    // Lines of 10000 with 9000 in cash and a discount of 1000 need an expected total of 10000 and
    // a recorded 9000. A card payment of 2000 after the close raises paid to 11000, and recorded
    // must still be 9000. Totals missing from the close read as 0.
    return lines <= paid + discounts && recorded == paid - late_card && expected == lines &&
        recorded + discounts >= expected;
}

std::vector<std::string> open_checks_of_day(std::vector<EventPair> events, std::string_view day) {
    std::map<std::string, std::vector<EventPair>, std::less<>> checks;
    for (auto& event : events) {
        const auto check = nonempty_member(event.second, "aggregateId");
        if (!check) continue;
        std::string id(*check);
        checks[std::move(id)].push_back(std::move(event));
    }
    std::vector<std::string> labels;
    for (auto& [check_id, list] : checks) {
        stable_merge_sort(list, compare_event_position);
        // Gathered before the replay, because apply meets a close before the reopening that
        // cancels it.
        DaySet reopened;
        for (const auto& e : list) {
            if (event_type(e.second) != "ticket_reopened" || schema_above(e.second, 2)) continue;
            const auto* target = pointer(e.second, {"payload", "targetCloseEventId"});
            if (target != nullptr && target->is_string() && !target->get_string().empty()) {
                reopened.insert(std::string(target->get_string()));
            }
        }
        CheckTotals totals;
        std::vector<const EventPair*> set_aside;
        for (const auto& e : list) {
            if (!totals.apply(e.first, e.second, reopened, true)) set_aside.push_back(&e);
        }
        // Handles events sorted ahead of their target, such as a void placed before its line. The
        // pointers stay good because list is not changed after the sort.
        for (const auto* e : set_aside) totals.apply(e->first, e->second, reopened, false);
        // A check whose day is unknown is kept, not skipped.
        if (totals.business_day_id && *totals.business_day_id != day) continue;
        // A check with neither an opening nor a counted close is in neither state and is not
        // listed.
        bool open = totals.close_state == CloseState::Open;
        if (totals.close_state == CloseState::Closed && !close_is_valid(totals, list)) open = true;
        if (open) labels.push_back(totals.check_no ? "#" + *totals.check_no : check_id);
    }
    // Sorted as text, so #10 comes before #2.
    std::ranges::sort(labels);
    return labels;
}

}  // namespace pos_guard
