// One counter cycle: the open day's contributions recomputed from all of its check events, then written only to
// the report and stock documents whose stored contribution of the day differs. The pass's report updates go out
// as one write: every satellite pulls each of them, and one write reaches their change feeds as one batch where
// a write per key made a pull round (and its checkpoints) per key.
#include "primary_workers/check_fold/event_fields.hpp"
#include "primary_workers/check_fold/rounding.hpp"
#include "primary_workers/counters/calculator.hpp"
#include "primary_workers/counters/counters_worker.hpp"
#include "primary_workers/counters/local_time_private.hpp"
#include "primary_workers/counters/report_id_private.hpp"
#include "primary_workers/counters/week_delta_private.hpp"
#include "primary_workers/schema_gate.hpp"
#include "primary_workers/store/writes.hpp"

#include <common/log.hpp>
#include <common/try.hpp>
#include <dorvikdb/error.hpp>

#include <boost/json/object.hpp>
#include <fmt/format.h>

#include <cmath>
#include <optional>
#include <vector>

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

// A report key whose document this pass must bring to the day's counters.
struct DueReport {
    const ReportKey* key;
    const ReportCounters* counters;
    std::string id;
};

struct ReportWrites {
    uint64_t written = 0;
    bool undone = false;
};

using ReportCache = std::map<ReportKey, DayCounters, RecordKeyLess>;

void log_report_undone(const DueReport& due, const dorvikdb::DbError& error) {
    log_undone(REPORT_UNDONE, due.key->first + " " + due.key->second, error);
}

void remember(ReportCache& cache, const DueReport& due, std::string_view day) {
    cache.insert_or_assign(*due.key, DayCounters{std::string(day), *due.counters});
}

// The key alone, read-modify-write.
boost::asio::awaitable<void> update_one(const WorkerContext& context, std::string_view day, const DueReport& due,
                                        ReportCache& cache, ReportWrites& out) {
    const std::string now = store::write_time_text(context);
    auto outcome = co_await store::update_doc_gated(
        context, due.id, [&](json::value& doc) { return swap_in_report(doc, day, *due.counters, now); });
    if (!outcome) {
        log_report_undone(due, outcome.error());
        out.undone = true;
        co_return;
    }
    if (*outcome == UpdateOutcome::Conflict) {
        out.undone = true;
        co_return;
    }
    if (*outcome == UpdateOutcome::Written) ++out.written;
    remember(cache, due, day);
}

// The report document with the day's counters swapped in, checked by the schema gate; none where it holds them
// already.
std::expected<std::optional<dorvikdb::Document>, dorvikdb::DbError> report_update(dorvikdb::Document current,
                                                                                  std::string_view day,
                                                                                  const ReportCounters& counters,
                                                                                  const std::string& now) {
    json::value body = std::move(current.body);
    if (auto* obj = body.if_object()) {
        (*obj)["_id"] = current.id;
        if (current.rev) (*obj)["_rev"] = current.rev->to_string();
    }
    if (!swap_in_report(body, day, counters, now)) return std::nullopt;
    if (auto gate = schema_gate::check(body); !gate) return std::unexpected(store::gate_refusal(gate.error()));
    // The store takes the revision from the document, not from its body.
    if (auto* obj = body.if_object()) {
        obj->erase("_id");
        obj->erase("_rev");
    }
    return dorvikdb::Document{.id = std::move(current.id), .rev = std::move(current.rev), .body = std::move(body)};
}

// Every due key read and changed, then written together. A key whose row fails is logged (a conflict only
// retried); when the write fails as a whole, each key is written alone, so one bad document holds back no other.
boost::asio::awaitable<ReportWrites> write_reports(const WorkerContext& context, std::string_view day,
                                                   const std::vector<DueReport>& due, ReportCache& cache) {
    ReportWrites out;
    const std::string now = store::write_time_text(context);
    std::vector<dorvikdb::Document> docs;
    std::vector<const DueReport*> rows;
    for (const DueReport& d : due) {
        auto current = co_await context.database.get(d.id);
        if (!current) {
            log_report_undone(d, current.error());
            out.undone = true;
            continue;
        }
        auto doc = report_update(std::move(*current), day, *d.counters, now);
        if (!doc) {
            log_report_undone(d, doc.error());
            out.undone = true;
            continue;
        }
        if (!*doc) {
            remember(cache, d, day);
            continue;
        }
        docs.push_back(std::move(**doc));
        rows.push_back(&d);
    }
    if (docs.empty()) co_return out;
    auto results = co_await store::bulk_write_events(context, std::move(docs));
    if (!results) {
        if (results.error().kind() == dorvikdb::DbErrorKind::Conflict) {
            out.undone = true;
            co_return out;
        }
        for (const DueReport* d : rows) co_await update_one(context, day, *d, cache, out);
        co_return out;
    }
    for (size_t i = 0; i < rows.size(); ++i) {
        // A reply cut short leaves the rest unknown: the next pass reads them again.
        if (i >= results->size()) {
            out.undone = true;
            continue;
        }
        const dorvikdb::DocResult& row = (*results)[i];
        if (row.ok) {
            ++out.written;
            remember(cache, *rows[i], day);
            continue;
        }
        out.undone = true;
        const auto kind = row.error.value_or(dorvikdb::DbErrorKind::Database);
        if (kind != dorvikdb::DbErrorKind::Conflict)
            log_report_undone(*rows[i], dorvikdb::DbError(kind, row.reason.value_or(std::string())));
    }
    co_return out;
}

// The reports whose counters moved since they were last written or read, each with its document's id; a key
// without a document has one made first. Where one cannot be made, what is due so far is still written and the
// error answered: the failed key and the rest wait for the retry.
store::StoreResult<std::vector<DueReport>> due_reports(const WorkerContext& context, const std::string& day,
                                                       const DayTotals& totals, ReportCache& report_cache) {
    // Read once the first key needs it: a pass whose keys are all cached reads no report at all.
    std::optional<std::map<std::pair<std::string, std::string>, std::string>> report_ids;
    std::vector<DueReport> due;
    for (const auto& [key, entry] : totals.reports) {
        if (const auto cached = report_cache.find(key); cached != report_cache.end() &&
            cached->second.business_day_id == day && cached->second.counters == entry.counters)
            continue;
        if (!report_ids) {
            CO_TRY_ASSIGN(reports, co_await store::find_by_db_name(context, "reports", COUNTERS_QUERY_LIMIT));
            report_ids = index_report_counters(reports);
        }
        std::string id;
        if (const auto found = report_ids->find(key); found != report_ids->end()) {
            id = found->second;
        } else {
            id = report_doc_id(key.first, key.second);
            const int64_t now_ms = context.runtime.wall_clock.now_ms();
            // A conflict is a document made meanwhile under the same id: the update below reads it.
            if (auto made =
                    co_await store::put_doc_gated(context, id, report_creation_body(key, entry.description, now_ms));
                !made) {
                // What is due so far is still written; the failed key and the rest wait for the retry.
                co_await write_reports(context, day, due, report_cache);
                co_return std::unexpected(std::move(made.error()));
            }
        }
        due.push_back(DueReport{&key, &entry.counters, std::move(id)});
    }
    co_return due;
}

using ConsumptionCache = std::map<std::string, DayConsumption, std::less<>>;

// The day's consumption by the recipes swapped into each stock document whose amount moved.
boost::asio::awaitable<ReportWrites> write_consumption(const WorkerContext& context, const std::string& day,
                                                       const std::map<std::string, double>& product_units,
                                                       ConsumptionCache& consumption_cache) {
    ReportWrites out;
    auto recipes = co_await store::find_by_db_name(context, "recipes", COUNTERS_QUERY_LIMIT);
    // Unread recipes would lose the day's consumption for good once the day closes: tried again.
    if (!recipes) out.undone = true;
    const auto consumption = recipes ? recipe_consumption(*recipes, product_units) : std::map<std::string, double>();
    for (const auto& [stock, amount] : consumption) {
        if (const auto cached = consumption_cache.find(stock); cached != consumption_cache.end() &&
            cached->second.business_day_id == day && same_amount(cached->second.amount, amount))
            continue;
        const std::string now = store::write_time_text(context);
        auto outcome = co_await store::update_doc_gated(
            context, stock, [&](json::value& doc) { return swap_in_consumption(doc, day, amount, now); });
        if (!outcome && outcome.error().kind() != dorvikdb::DbErrorKind::NotFound) {
            log_undone(STOCK_UNDONE, stock, outcome.error());
            out.undone = true;
            continue;
        }
        if (outcome && *outcome == UpdateOutcome::Conflict) {
            out.undone = true;
            continue;
        }
        if (outcome && *outcome == UpdateOutcome::Written) ++out.written;
        consumption_cache.insert_or_assign(stock, DayConsumption{day, amount});
    }
    co_return out;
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

    CO_TRY_ASSIGN(due, co_await due_reports(context_, day, totals, report_cache));
    const ReportWrites report_writes = co_await write_reports(context_, day, due, report_cache);
    uint64_t written = report_writes.written;
    bool undone = report_writes.undone;
    if (!totals.product_units.empty()) {
        const ReportWrites stock_writes =
            co_await write_consumption(context_, day, totals.product_units, consumption_cache);
        written += stock_writes.written;
        undone = undone || stock_writes.undone;
    }
    retry_pending = undone;
    co_return written;
}

}  // namespace tezgaro::primary_workers::counters
