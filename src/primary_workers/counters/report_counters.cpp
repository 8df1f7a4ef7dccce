/*
 * Keeps the running totals, weekday slots and month slots of report documents and converts them to
 * and from JSON. An addition goes through CounterSet, which finds or makes the record of a
 * dimension and key and passes the figures to its counters; these add to the totals first and then
 * to the slots of the event's local date. Sums go through saturating_add, so a total at the end of
 * the signed 64-bit range stays there instead of wrapping. Reading back is strict about which
 * members exist and lenient about what the slots hold. The two index functions scan stored
 * documents and skip those that lack a member they need.
 */
#include "primary_workers/counters/report_counters.hpp"

#include "primary_workers/check_fold/event_fields.hpp"
#include "primary_workers/check_fold/rounding.hpp"
#include "primary_workers/counters/local_time_private.hpp"

#include <limits>

namespace tezgaro::primary_workers::counters {

namespace {

namespace json = boost::json;

// Only a value that is not an array gives none. A short array leaves the remaining slots at zero,
// elements past N are ignored, and an element that is no signed integer counts as zero: [5,"x"]
// read as a week gives 5 and six zeros.
template <size_t N>
std::optional<std::array<int64_t, N>> read_counts(const json::value& value) {
    const auto* array = value.if_array();
    if (array == nullptr) return std::nullopt;
    std::array<int64_t, N> counts{};
    for (size_t i = 0; i < N && i < array->size(); ++i) counts[i] = signed_integer(&(*array)[i]).value_or(0);
    return counts;
}

template <size_t N>
json::array write_counts(const std::array<int64_t, N>& counts) {
    json::array out;
    out.reserve(N);
    for (const int64_t value : counts) out.emplace_back(value);
    return out;
}

template <size_t N>
void add_all(std::array<int64_t, N>& into, const std::array<int64_t, N>& from) {
    for (size_t i = 0; i < N; ++i) into[i] = saturating_add(into[i], from[i]);
}

}  // namespace

// No fraction (5.0 included) and no unsigned value above the signed maximum.
std::optional<int64_t> signed_integer(const json::value* v) {
    if (v == nullptr) return std::nullopt;
    if (v->is_int64()) return v->get_int64();
    // The bound is tested before the cast because 9223372036854775808, one above the signed
    // maximum, would otherwise come out negative.
    if (v->is_uint64() && v->get_uint64() <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
        return static_cast<int64_t>(v->get_uint64());
    }
    return std::nullopt;
}

// The totals are raised before the time is read, so an event with an unreadable time still counts
// there and the slots may sum to less than the totals. The year is not kept: May of two years
// shares one slot. In Istanbul, 2026-03-31T10:00:00Z falls on a Tuesday in March and goes to
// weekday 2 and month 2.
void ReportCounters::add(std::string_view time, int64_t amount, int64_t n) {
    count = saturating_add(count, n);
    amount_kurus = saturating_add(amount_kurus, amount);
    const auto instant = parse_rfc3339_seconds(time);
    if (!instant) return;
    const auto slots = local_slots(*instant);
    if (!slots) return;
    weekly_kurus[slots->weekday] = saturating_add(weekly_kurus[slots->weekday], amount);
    weekly_count[slots->weekday] = saturating_add(weekly_count[slots->weekday], n);
    monthly_kurus[slots->month] = saturating_add(monthly_kurus[slots->month], amount);
    monthly_count[slots->month] = saturating_add(monthly_count[slots->month], n);
}

void ReportCounters::add(const ReportCounters& other) {
    add_all(monthly_kurus, other.monthly_kurus);
    add_all(monthly_count, other.monthly_count);
    count = saturating_add(count, other.count);
    amount_kurus = saturating_add(amount_kurus, other.amount_kurus);
    add_all(weekly_kurus, other.weekly_kurus);
    add_all(weekly_count, other.weekly_count);
}

// The initializer order is the order of the members in the document, so a new member belongs at
// its place by byte order.
json::object ReportCounters::to_open_day(std::string_view business_day_id) const {
    return json::object{{"amountKurus", amount_kurus},
                        {"business_day_id", business_day_id},
                        {"count", count},
                        {"monthly_count", write_month_counts(monthly_count)},
                        {"monthly_kurus", write_month_counts(monthly_kurus)},
                        {"weekly_count", write_week_counts(weekly_count)},
                        {"weekly_kurus", write_week_counts(weekly_kurus)}};
}

std::optional<ReportCounters> ReportCounters::from_doc(const json::value& value) {
    const auto* object = value.if_object();
    if (object == nullptr) return std::nullopt;
    const auto count = signed_integer(object->if_contains("count"));
    const auto amount = signed_integer(object->if_contains("amountKurus"));
    const json::value* slots[4] = {object->if_contains("weekly_kurus"), object->if_contains("weekly_count"),
                                   object->if_contains("monthly_kurus"), object->if_contains("monthly_count")};
    // A missing member rejects the whole block, since a zero in its place would pass for a real
    // count.
    if (!count || !amount || slots[0] == nullptr || slots[1] == nullptr || slots[2] == nullptr || slots[3] == nullptr) {
        return std::nullopt;
    }
    const auto weekly_kurus = read_week_counts(*slots[0]);
    const auto weekly_count = read_week_counts(*slots[1]);
    const auto monthly_kurus = read_month_counts(*slots[2]);
    const auto monthly_count = read_month_counts(*slots[3]);
    if (!weekly_kurus || !weekly_count || !monthly_kurus || !monthly_count) return std::nullopt;
    // The values follow the declaration order of the fields. The kurus and count arrays of a
    // period have the same type, so swapping them would still compile.
    return ReportCounters{*monthly_kurus, *monthly_count, *count, *amount, *weekly_kurus, *weekly_count};
}

std::optional<WeekCounts> read_week_counts(const json::value& value) { return read_counts<7>(value); }
std::optional<MonthCounts> read_month_counts(const json::value& value) { return read_counts<12>(value); }
json::array write_week_counts(const WeekCounts& counts) { return write_counts(counts); }
json::array write_month_counts(const MonthCounts& counts) { return write_counts(counts); }

// The lookup uses views, and the key's strings are built only when a record has to be made. The
// name matters only then; a later name for the same dimension and key is dropped.
void CounterSet::add(std::string_view dimension, std::string_view key, std::string_view name, std::string_view time,
                     int64_t amount, int64_t count) {
    auto found = records_.find(std::pair<std::string_view, std::string_view>(dimension, key));
    if (found == records_.end()) {
        found = records_
                    .emplace(std::pair<std::string, std::string>(dimension, key),
                             CounterRecord{std::string(key), std::string(name), std::string(dimension), {}})
                    .first;
    }
    found->second.counters.add(time, amount, count);
}

std::map<std::string, std::string> index_names_by_id(std::span<const json::value> docs) {
    std::map<std::string, std::string> names;
    for (const json::value& doc : docs) {
        const auto id = text_of(member(doc, {"_id"}));
        const auto name = text_of(member(doc, {"name"}));
        // A later document without a name is skipped as a whole and does not remove the name an
        // earlier one gave to that id.
        if (id && name) names.insert_or_assign(std::string(*id), std::string(*name));
    }
    return names;
}

std::map<std::pair<std::string, std::string>, std::string> index_report_counters(std::span<const json::value> docs) {
    std::map<std::pair<std::string, std::string>, std::string> ids;
    for (const json::value& doc : docs) {
        const auto type = text_of(member(doc, {"type"}));
        const auto connection = text_of(member(doc, {"connection_id"}));
        const auto id = text_of(member(doc, {"_id"}));
        // Without an integer count a document is left out, so 5 qualifies and 5.0 or "5" does not.
        if (!signed_integer(member(doc, {"count"})) || !type || !connection || !id) continue;
        ids.insert_or_assign(std::pair<std::string, std::string>(*type, *connection), std::string(*id));
    }
    return ids;
}

}  // namespace tezgaro::primary_workers::counters
