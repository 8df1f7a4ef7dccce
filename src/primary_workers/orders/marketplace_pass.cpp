// The marketplace pass: each pending order of the marketplace events gets a check on the delivery table, one
// line event per unit and then its acceptance, written only after every check event of the order is stored.
#include "primary_workers/orders/events_private.hpp"
#include "primary_workers/orders/json_access_private.hpp"
#include "primary_workers/orders/orders_worker.hpp"
#include "primary_workers/schema_gate.hpp"
#include "primary_workers/store/writes.hpp"

#include <common/try.hpp>
#include <dorvikdb/document.hpp>
#include <pos_guard/rules.hpp>

#include <fmt/format.h>

#include <deque>

namespace tezgaro::primary_workers::orders {

namespace json = boost::json;

namespace {

// The table is found by an exact match on its `name`. Without such a table the pass ends normally,
// and its orders stay pending.
constexpr std::string_view DELIVERY_TABLE = "Paket Servis";

// `plan` points into the worker's `plans_`, so the plans must not be rebuilt while a selection is
// in use.
struct Selected {
    const MarketplaceOrderPlan* plan;
    bool already_opened;
};

std::string joined(const std::vector<std::string>& texts) {
    std::string out;
    for (const auto& text : texts) {
        if (!out.empty()) out += "; ";
        out += text;
    }
    return out;
}

// The opening and the line events as documents, each through the schema gate; none (logged) where one fails it.
std::optional<std::vector<dorvikdb::Document>> marketplace_event_docs(const WorkerContext& context,
                                                                      const MarketplaceCheckIds& ids,
                                                                      const std::string& order_id,
                                                                      const json::value& opening,
                                                                      const std::vector<MarketplaceLine>& lines,
                                                                      std::string_view day_id, std::string_view time) {
    // Nothing has been written at this point, so a refusal of the opening or of one line drops the
    // whole order instead of leaving part of a check.
    if (auto gate = schema_gate::check_event(opening); !gate) {
        log_orders(OrdersLog::MarketplaceOpeningGate, order_id, gate.error().text());
        return std::nullopt;
    }
    std::vector<dorvikdb::Document> docs;
    docs.reserve(lines.size() + 1);
    auto opening_doc = dorvikdb::Document::from_json(opening);
    if (!opening_doc) {
        log_orders(OrdersLog::MarketplaceOpeningDoc, order_id, opening_doc.error().message());
        return std::nullopt;
    }
    docs.push_back(std::move(*opening_doc));
    for (size_t n = 0; n < lines.size(); ++n) {
        json::value line = marketplace_line_event(context, ids, lines[n], n, lines.size(), day_id, time);
        if (auto gate = schema_gate::check_event(line); !gate) {
            log_orders(OrdersLog::MarketplaceLineGate, order_id, gate.error().text());
            return std::nullopt;
        }
        auto doc = dorvikdb::Document::from_json(std::move(line));
        if (!doc) {
            log_orders(OrdersLog::MarketplaceLineDoc, order_id, doc.error().message());
            return std::nullopt;
        }
        docs.push_back(std::move(*doc));
    }
    return docs;
}

}  // namespace

// What one run of the pass reads once and shares among its orders.
struct OrdersWorker::MarketplacePass {
    // A reference to the caller's day, which must outlive the run.
    const store::OpenBusinessDay& day;
    std::string table_id;
    store::Docs products;
    ProductIndex index;
    // Held for the whole run because `check_events` points into its documents.
    CheckEventsSnapshot snapshot;
    std::vector<const json::value*> check_events;  // the snapshot's, then the openings this run built
    std::deque<json::value> openings;              // owns what `check_events` adds
};

// The pointer leads to the member `plans_`. It stays good until a later call finds changed events
// and plans again.
boost::asio::awaitable<std::expected<const std::vector<MarketplaceOrderPlan>*, dorvikdb::DbError>>
OrdersWorker::marketplace_plans() {
    // Followed through the changes: a cycle reads what changed, not every marketplace event of history.
    CO_TRY_ASSIGN(events, co_await store::refresh_prefix_docs(context_, MARKETPLACE_EVENT_ID_PREFIX));
    if (events != planned_events_) {
        plans_ = planner::plan_marketplace_orders(events->docs());
        // Stored together with the new plans, so that the snapshot compared above is the one
        // `plans_` was made from.
        planned_events_ = std::move(events);
    }
    co_return &plans_;
}

boost::asio::awaitable<std::expected<bool, dorvikdb::DbError>> OrdersWorker::has_pending_marketplace_orders() {
    CO_TRY_ASSIGN(plans, co_await marketplace_plans());
    co_return std::ranges::any_of(*plans, [&](const MarketplaceOrderPlan& plan) {
        return !handled_marketplace_orders.contains(plan.aggregate_id);
    });
}

// Narrows the plans in steps that cost more as they go: unhandled orders first, then those whose
// check is open or whose times allow a new one, and only then the reads of tables and products. An
// order left out here is not marked as handled, so a later cycle looks at it again.
boost::asio::awaitable<PassResult> OrdersWorker::take_marketplace_orders(const store::OpenBusinessDay& day) {
    CO_TRY_ASSIGN(plans, co_await marketplace_plans());
    std::vector<const MarketplaceOrderPlan*> pending;
    for (const auto& plan : *plans)
        if (!handled_marketplace_orders.contains(plan.aggregate_id)) pending.push_back(&plan);
    if (pending.empty()) co_return PassResult();

    MarketplacePass pass{.day = day};
    CO_TRY_ASSIGN(snapshot, co_await store::refresh_check_event_cache(context_));
    pass.snapshot = std::move(snapshot);
    // The pointers are taken from the snapshot already moved into `pass`, which keeps their
    // targets alive.
    pass.check_events.assign(pass.snapshot->docs().begin(), pass.snapshot->docs().end());
    const auto opened = open_check_event_ids(pass.check_events, day.id);
    const int64_t now_ms = context_.runtime.wall_clock.now_ms();
    const auto opened_ms = pos_guard::parse_rfc3339_ms(day.opened_at);

    std::vector<Selected> selected;
    for (const MarketplaceOrderPlan* plan : pending) {
        const auto ids = planner::marketplace_check_ids(plan->aggregate_id);
        // The id is put together from the prefix, the order's stem and "-open", and has to match
        // the id under which the opening event is stored. An order found this way skips the time
        // tests below: its check exists, so its lines and acceptance are completed even after the
        // deadline.
        if (opened.contains(std::string(CHECK_EVENT_ID_PREFIX) + ids.event_stem + "-open")) {
            selected.push_back({plan, true});
            continue;
        }
        const auto occurred_ms =
            plan->occurred_at ? pos_guard::parse_rfc3339_ms(*plan->occurred_at) : std::optional<int64_t>();
        // An order older than the day's opening is not taken. A missing or unreadable time on
        // either side counts the same way.
        if (!opened_ms || !occurred_ms || *occurred_ms < *opened_ms) continue;
        // No deadline means no limit, while an unreadable one counts as expired. A deadline equal
        // to the current time still passes.
        if (plan->accept_deadline_at) {
            const auto deadline_ms = pos_guard::parse_rfc3339_ms(*plan->accept_deadline_at);
            if (!deadline_ms || *deadline_ms < now_ms) continue;
        }
        selected.push_back({plan, false});
    }
    if (selected.empty()) co_return PassResult();

    CO_TRY_ASSIGN(tables, co_await store::find_by_db_name(context_, "tables", ORDERS_READ_LIMIT));
    const auto table =
        std::ranges::find_if(tables, [](const json::value& t) { return text_of(t, "name") == DELIVERY_TABLE; });
    if (table == tables.end()) co_return PassResult();
    const auto table_id = text_of(*table, "_id");
    if (!table_id) co_return PassResult();
    pass.table_id = std::string(*table_id);
    CO_TRY_ASSIGN(products, co_await store::find_by_db_name(context_, "products", ORDERS_READ_LIMIT));
    // Moved into `pass` before indexing, because the index holds pointers to these documents.
    pass.products = std::move(products);
    pass.index = index_products_by_id(pass.products);

    // One order after another, since each adds its opening to `pass.check_events` and the next
    // check number is counted from there. An order that fails does not fail the pass; a failed
    // write asks for a retry through `retry_pending`.
    for (const auto& [plan, already_opened] : selected) co_await accept_marketplace_order(pass, *plan, already_opened);
    co_return PassResult();
}

// Logs a refusal once and stays silent while the same one repeats in later cycles. A different
// refusal is logged and replaces the memo, and an accepted total clears it, so the same refusal
// would be logged again afterwards.
bool OrdersWorker::passes_marketplace_check(const MarketplaceOrderPlan& plan,
                                            std::optional<MarketplaceTotalError> refusal) {
    if (!refusal) {
        marketplace_failure_memo.erase(plan.aggregate_id);
        return true;
    }
    const auto memo = marketplace_failure_memo.find(plan.aggregate_id);
    if (memo != marketplace_failure_memo.end() && memo->second == *refusal) return false;
    log_orders(OrdersLog::MarketplaceTotal, plan.aggregate_id, refusal->text());
    marketplace_failure_memo.insert_or_assign(plan.aggregate_id, *refusal);
    return false;
}

boost::asio::awaitable<void> OrdersWorker::accept_marketplace_order(MarketplacePass& pass,
                                                                    const MarketplaceOrderPlan& plan,
                                                                    bool already_opened) {
    const std::string& order_id = plan.aggregate_id;
    const auto ids = planner::marketplace_check_ids(order_id);
    // Bounded before a line is built, whether or not the check is open: one line per unit.
    if (const auto too_large = planner::check_marketplace_units(plan)) {
        // The result is ignored: with a refusal given it is false, and the call is made for its
        // log and memo.
        passes_marketplace_check(plan, too_large);
        co_return;
    }
    const auto lines = planner::map_marketplace_lines(plan, pass.index);
    // The total is compared only before the check is opened. Once the opening is stored, stopping
    // here would leave an open check without its lines.
    if (!already_opened && !passes_marketplace_check(plan, planner::check_marketplace_total(plan, lines))) co_return;

    const std::string time = store::write_time_text(context_);
    const std::string check_no = planner::next_check_no(pass.check_events, context_.device_id, pass.day.id);
    json::value opening =
        marketplace_opening_event(context_, ids, order_id, pass.table_id, check_no, pass.day.id, time);
    auto docs = marketplace_event_docs(context_, ids, order_id, opening, lines, pass.day.id, time);
    if (!docs) co_return;
    // Built and checked before the first write, so that an acceptance the schema gate refuses
    // leaves no check behind.
    json::value accept = marketplace_accept_event(context_, plan, ids, time);
    if (auto gate = schema_gate::check_event(accept); !gate) {
        log_orders(OrdersLog::MarketplaceAcceptGate, order_id, gate.error().text());
        co_return;
    }
    // The deque keeps its elements in place as it grows, so the pointers in `check_events` stay
    // good. The opening is added even before its write is known to succeed, so a later order of
    // this run gets a higher number. Moving it is possible here because its document has already
    // been made.
    if (!already_opened) pass.check_events.push_back(&pass.openings.emplace_back(std::move(opening)));

    // Counted before the documents are moved into the write.
    const size_t count = docs->size();
    auto results = co_await store::bulk_write_events(context_, std::move(*docs));
    if (!results) {
        retry_pending = true;
        log_orders(OrdersLog::MarketplaceEventsWrite, order_id, results.error().message());
        co_return;
    }
    const auto failures = bulk_results_to_failures(*results);
    // A result list of the wrong length counts as a failure too, since an event without a result
    // is not known to be stored. The acceptance is then held back, and the retry uses the same
    // ids, which depend only on the order.
    if (results->size() != count || !failures.empty()) {
        retry_pending = true;
        log_orders(OrdersLog::MarketplaceEventsIncomplete, fmt::format("{}, {}/{}", order_id, results->size(), count),
                   joined(failures));
        co_return;
    }
    // Copied out first, because `accept` itself is moved in the call below.
    std::string accept_id(accept.get_object().at("_id").get_string());
    auto written = co_await store::put_event_gated(context_, std::move(accept_id), std::move(accept));
    if (!written) {
        retry_pending = true;
        log_orders(OrdersLog::MarketplaceAcceptWrite, order_id, written.error().message());
        co_return;
    }
    // Reached only when the acceptance is stored; each earlier exit leaves the order pending for
    // another cycle.
    handled_marketplace_orders.insert(order_id);
}

}  // namespace tezgaro::primary_workers::orders
