// One counter cycle: the open day's contributions recomputed from all of its check events, then written only to
// the report and stock documents whose stored contribution of the day differs, each key one read-modify-write.
#include "primary_workers/check_fold/event_fields.hpp"
#include "primary_workers/check_fold/rounding.hpp"
#include "primary_workers/counters/calculator.hpp"
#include "primary_workers/counters/counters_worker.hpp"
#include "primary_workers/counters/local_time.hpp"
#include "primary_workers/counters/report_id.hpp"
#include "primary_workers/counters/week_delta.hpp"
#include "primary_workers/store/writes.hpp"

#include <common/log.hpp>
#include <common/try.hpp>
#include <dorvikdb/error.hpp>

#include <boost/json/object.hpp>
#include <fmt/format.h>

#include <cmath>

namespace tezgaro::primary_workers::counters {

namespace {

namespace json = boost::json;
using store::UpdateOutcome;

// The log lines of a key left undone: the text, the key, "): " and the error's display text.
constexpr std::string_view REPORT_UNDONE = "Rapor yazılamadı (";
constexpr std::string_view STOCK_UNDONE = "Stok tüketimi yazılamadı (";

void log_undone(std::string_view text, std::string_view key, const dorvikdb::DbError& error) {
    common::log_line(common::LogLevel::warn, COUNTERS_TAG, fmt::format("{}{}): {}", text, key, error.message()));
}

struct DayEntry {
    std::string description;
    ReportCounters counters;
};

// What the open day's checks add up to.
struct DayTotals {
    std::map<ReportKey, DayEntry, RecordKeyLess> reports;
    std::map<std::string, double> product_units;
};

DayTotals day_totals(const std::vector<const CheckCounters*>& counted,
                     const std::map<std::string, std::string>& table_names) {
    DayTotals totals;
    for (const CheckCounters* check : counted) {
        for (const auto& [key, record] : check->reports.records()) {
            auto at = totals.reports.find(key);
            if (at == totals.reports.end()) {
                std::string description = record.name;
                if (record.dimension == "Table")
                    if (const auto name = table_names.find(record.key); name != table_names.end())
                        description = name->second;
                at = totals.reports.emplace(key, DayEntry{std::move(description), {}}).first;
            }
            at->second.counters.add(record.counters);
        }
        for (const auto& [product, units] : check->product_units) totals.product_units[product] += units;
    }
    return totals;
}

// A report document as the first contribution of its key creates it: zero totals, the key's description and
// when it was made, in local time.
json::object report_creation_body(const ReportKey& key, std::string_view description, int64_t now_ms) {
    const int64_t now_seconds = now_ms / 1000;
    const LocalSlots local = local_slots(now_seconds).value_or(LocalSlots{0, 0, 1970});
    return json::object{{"db_name", "reports"},
                        {"type", key.first},
                        {"connection_id", key.second},
                        {"description", description},
                        {"count", 0},
                        {"amountKurus", 0},
                        {"profit_kurus", 0},
                        {"weekly_kurus", write_week_counts({})},
                        {"weekly_count", write_week_counts({})},
                        {"monthly_kurus", write_month_counts({})},
                        {"monthly_count", write_month_counts({})},
                        {"month", local.month},
                        {"year", local.year},
                        {"timestamp", now_ms},
                        {"weekly_reset_at", week_start_utc(now_ms)}};
}

bool names_day(const json::value* open, std::string_view day, std::string_view member_name) {
    if (open == nullptr || !open->is_object()) return false;
    const auto id = text_of(open->get_object().if_contains(member_name));
    return id && *id == day;
}

// Swaps the day's counters `current` in for the ones the document holds for the day; false when they are the
// same already or the body is not an object.
bool swap_in_report(json::value& doc, std::string_view day, const ReportCounters& current, const std::string& now) {
    auto* obj = doc.if_object();
    if (obj == nullptr) return false;
    ReportCounters previous;
    const json::value* open = obj->if_contains("open_day");
    if (names_day(open, day, "business_day_id"))
        if (auto read = ReportCounters::from_doc(*open)) previous = *read;
    if (previous == current) return false;
    const int64_t count = apply_total_delta(obj->if_contains("count"), current.count, previous.count);
    const int64_t amount =
        apply_total_delta(obj->if_contains("amountKurus"), current.amount_kurus, previous.amount_kurus);
    auto weekly_kurus = apply_week_delta(obj->if_contains("weekly_kurus"), current.weekly_kurus, previous.weekly_kurus);
    auto weekly_count = apply_week_delta(obj->if_contains("weekly_count"), current.weekly_count, previous.weekly_count);
    auto monthly_kurus =
        apply_month_delta(obj->if_contains("monthly_kurus"), current.monthly_kurus, previous.monthly_kurus);
    auto monthly_count =
        apply_month_delta(obj->if_contains("monthly_count"), current.monthly_count, previous.monthly_count);
    (*obj)["count"] = count;
    (*obj)["amountKurus"] = amount;
    (*obj)["weekly_kurus"] = write_week_counts(weekly_kurus);
    (*obj)["weekly_count"] = write_week_counts(weekly_count);
    (*obj)["monthly_kurus"] = write_month_counts(monthly_kurus);
    (*obj)["monthly_count"] = write_month_counts(monthly_count);
    (*obj)["open_day"] = current.to_open_day(day);
    (*obj)["updatedAt"] = now;
    return true;
}

bool same_amount(double a, double b) { return std::abs(a - b) <= CONSUMPTION_EPSILON; }

// Takes the day's consumption `amount` off `left_total`, less what the document says was taken for the day
// already; false when nothing changes (no object, no numeric `left_total`, the same amount).
bool swap_in_consumption(json::value& doc, std::string_view day, double amount, const std::string& now) {
    auto* obj = doc.if_object();
    if (obj == nullptr) return false;
    const auto left = number_of(obj->if_contains("left_total"));
    if (!left) return false;
    double previous = 0;
    const json::value* open = obj->if_contains("open_day_consumption");
    if (names_day(open, day, "business_day_id"))
        previous = number_of(open->get_object().if_contains("amount")).value_or(0);
    if (same_amount(previous, amount)) return false;
    const double delta = round_3dp(amount - previous);
    (*obj)["left_total"] = round_3dp(*left - delta);
    (*obj)["open_day_consumption"] = json::object{{"amount", amount}, {"business_day_id", day}};
    (*obj)["updatedAt"] = now;
    return true;
}

}  // namespace

std::vector<const CheckCounters*> Counters::count_checks(const CheckGroups& groups, std::string_view day,
                                                         CheckEventsSnapshot snapshot) {
    if (counted_day_ != day) {
        counted_checks_.clear();
        counted_day_ = std::string(day);
    }
    std::map<std::string, CountedCheck, std::less<>> next;
    std::vector<const CheckCounters*> out;
    for (const auto& [check_id, events] : groups) {
        auto kept = counted_checks_.find(check_id);
        CountedCheck counted;
        if (kept != counted_checks_.end() && kept->second.events == events) {
            counted = std::move(kept->second);
        } else {
            counted.events = events;
            const auto check = fold_check(events);
            if (check && check->business_day_id == day) counted.counters = count_check(events);
        }
        const auto placed = next.emplace_hint(next.end(), std::string(check_id), std::move(counted));
        if (placed->second.counters) out.push_back(&*placed->second.counters);
    }
    counted_checks_ = std::move(next);
    counted_from_ = std::move(snapshot);
    return out;
}

store::StoreResult<uint64_t> Counters::run_counter_cycle() {
    CO_TRY_ASSIGN(open_day, co_await open_day_.get(context_));
    std::optional<std::string> now_day;
    if (open_day) now_day = std::move(open_day->id);
    if (now_day != current_business_day) {
        current_business_day = now_day;
        report_cache.clear();
        consumption_cache.clear();
    }
    if (!now_day) {
        retry_pending = false;
        co_return 0;
    }
    const std::string& day = *now_day;

    CO_TRY_ASSIGN(snapshot, co_await store::refresh_check_event_cache(context_));
    if (snapshot->empty()) {
        retry_pending = false;
        co_return 0;
    }
    auto tables = co_await store::find_by_db_name(context_, "tables", COUNTERS_QUERY_LIMIT);
    const auto table_names = tables ? index_names_by_id(*tables) : std::map<std::string, std::string>();
    const CheckGroups groups = group_by_check(*snapshot, day);
    const DayTotals totals = day_totals(count_checks(groups, day, snapshot), table_names);

    uint64_t written = 0;
    bool undone = false;
    // Read once the first key needs it: a pass whose keys are all cached reads no report at all.
    std::optional<std::map<std::pair<std::string, std::string>, std::string>> report_ids;
    for (const auto& [key, entry] : totals.reports) {
        if (const auto cached = report_cache.find(key); cached != report_cache.end() &&
            cached->second.business_day_id == day && cached->second.counters == entry.counters)
            continue;
        if (!report_ids) {
            CO_TRY_ASSIGN(reports, co_await store::find_by_db_name(context_, "reports", COUNTERS_QUERY_LIMIT));
            report_ids = index_report_counters(reports);
        }
        std::string id;
        if (const auto found = report_ids->find(key); found != report_ids->end()) {
            id = found->second;
        } else {
            id = report_doc_id(key.first, key.second);
            const int64_t now_ms = context_.runtime.wall_clock.now_ms();
            // A conflict is a document made meanwhile under the same id: the update below reads it.
            CO_TRY(co_await store::put_doc_gated(context_, id, report_creation_body(key, entry.description, now_ms)));
        }
        const std::string now = store::write_time_text(context_);
        auto outcome = co_await store::update_doc_gated(
            context_, id, [&](json::value& doc) { return swap_in_report(doc, day, entry.counters, now); });
        if (!outcome) {
            log_undone(REPORT_UNDONE, key.first + " " + key.second, outcome.error());
            undone = true;
            continue;
        }
        if (*outcome == UpdateOutcome::Conflict) {
            undone = true;
            continue;
        }
        if (*outcome == UpdateOutcome::Written) ++written;
        report_cache.insert_or_assign(key, DayCounters{day, entry.counters});
    }

    if (!totals.product_units.empty()) {
        auto recipes = co_await store::find_by_db_name(context_, "recipes", COUNTERS_QUERY_LIMIT);
        // Unread recipes would lose the day's consumption for good once the day closes: tried again.
        if (!recipes) undone = true;
        const auto consumption =
            recipes ? recipe_consumption(*recipes, totals.product_units) : std::map<std::string, double>();
        for (const auto& [stock, amount] : consumption) {
            if (const auto cached = consumption_cache.find(stock); cached != consumption_cache.end() &&
                cached->second.business_day_id == day && same_amount(cached->second.amount, amount))
                continue;
            const std::string now = store::write_time_text(context_);
            auto outcome = co_await store::update_doc_gated(
                context_, stock, [&](json::value& doc) { return swap_in_consumption(doc, day, amount, now); });
            if (!outcome && outcome.error().kind() != dorvikdb::DbErrorKind::NotFound) {
                log_undone(STOCK_UNDONE, stock, outcome.error());
                undone = true;
                continue;
            }
            if (outcome && *outcome == UpdateOutcome::Conflict) {
                undone = true;
                continue;
            }
            if (outcome && *outcome == UpdateOutcome::Written) ++written;
            consumption_cache.insert_or_assign(stock, DayConsumption{day, amount});
        }
    }
    retry_pending = undone;
    co_return written;
}

}  // namespace tezgaro::primary_workers::counters
