// The Kitchen worker's planning cycle: every read first (the open day, the check events grouped by check, the
// marketplace acceptances, the stored tickets and events, the QR orders, the catalogue and the print settings),
// then the ticket writes, then dispatch.
#include "primary_workers/kitchen/document_readers.hpp"
#include "primary_workers/kitchen/json_members.hpp"
#include "primary_workers/kitchen/worker/kitchen_worker.hpp"
#include "primary_workers/kitchen/planner.hpp"
#include "primary_workers/store/check_event_cache.hpp"
#include "primary_workers/store/reads.hpp"

#include <common/try.hpp>

#include <boost/json/array.hpp>

#include <fmt/format.h>

#include <array>
#include <map>

namespace tezgaro::primary_workers::kitchen {

namespace json = boost::json;

namespace {

constexpr std::string_view MARKETPLACE_EVENT_PREFIX = "marketplace-event:";
constexpr std::string_view STORED_TICKET_PREFIX = "kitchen-ticket:";
constexpr std::string_view STORED_EVENT_PREFIX = "kitchen-event:";
constexpr std::string_view ORDER_ACCEPTED = "marketplace_order_accepted";
// The logical databases the catalogue is read from.
constexpr std::array<std::string_view, 4> CATALOG_NAMES{"products", "categories", "tables", "settings"};

// A non-negative JSON integer; none for anything else.
std::optional<uint64_t> whole_count(const json::value* value) {
    if (value == nullptr) return std::nullopt;
    if (value->is_uint64()) return value->get_uint64();
    if (value->is_int64() && value->get_int64() >= 0) return static_cast<uint64_t>(value->get_int64());
    return std::nullopt;
}

void add_to_groups(TicketGroups& groups, const KitchenTicketDoc& ticket) {
    auto& group = groups[ticket_group_key(ticket._id)];
    group.ids.insert(ticket._id);
    for (const auto& item : ticket.items) {
        group.line_ids.insert(item.lineId);
        if (item.lineIds) group.line_ids.insert(item.lineIds->begin(), item.lineIds->end());
    }
}

void insert_text(TextMap& map, std::string_view key, std::string_view value) {
    map.insert_or_assign(std::string(key), std::string(value));
}

json::value orders_selector() {
    return json::object{{"db_name", "orders"}, {"status", json::object{{"$in", json::array{"APPROVED", "PAYED"}}}}};
}

}  // namespace

// The views of one cycle, dropped at its end.
struct KitchenWorker::Cycle {
    const CheckEventGroups& checks;  // the worker's, unchanged within a cycle
    std::set<std::string, std::less<>> accepted_marketplace_orders;
    std::span<const KitchenTicketDoc> stored_tickets;  // the worker's decoded records, unchanged within a cycle
    std::span<const KitchenEventDoc> stored_events;
    const TicketGroups& groups;  // the worker's, of stored_tickets

    std::span<const json::value* const> events(std::string_view check_id) const { return checks.events(check_id); }

    std::string table_label(const PlanningCatalog& catalog, const std::string& check_id) const {
        std::string label = "Masa ?";
        const CheckGroup* group = checks.group(check_id);
        if (group == nullptr) return label;
        if (group->table)
            if (const auto name = catalog.name_of_table.find(*group->table); name != catalog.name_of_table.end())
                label = name->second;
        if (group->customer) label = fmt::format("{} ({})", label, *group->customer);
        return label;
    }
};

std::string ticket_group_key(std::string_view ticket_id) {
    if (ticket_id.starts_with(STORED_TICKET_PREFIX)) ticket_id.remove_prefix(STORED_TICKET_PREFIX.size());
    return std::string(ticket_id.substr(0, ticket_id.find('@')));
}

KitchenWorker::KitchenWorker(WorkerContext context, std::shared_ptr<printer::PrinterPort> printer, LocalTime local_time)
    : context_(std::move(context)), printer_(std::move(printer)), local_time_(std::move(local_time)) {}

boost::asio::awaitable<std::expected<PlanningCatalog, dorvikdb::DbError>> KitchenWorker::load_catalog() {
    CO_TRY_ASSIGN(read, co_await read_catalog());
    co_return std::move(read.first);
}

boost::asio::awaitable<std::expected<std::pair<PlanningCatalog, bool>, dorvikdb::DbError>>
KitchenWorker::read_catalog() {
    CO_TRY_ASSIGN(products, co_await store::find_by_db_name(context_, "products", KITCHEN_QUERY_LIMIT));
    CO_TRY_ASSIGN(categories, co_await store::find_by_db_name(context_, "categories", KITCHEN_QUERY_LIMIT));
    CO_TRY_ASSIGN(tables, co_await store::find_by_db_name(context_, "tables", KITCHEN_QUERY_LIMIT));
    PlanningCatalog catalog;
    CO_TRY_ASSIGN(printers, co_await read_setting_entry(context_, "Printers", read_usable_printers));
    if (printers.present && !printers.read) {
        catalog.printers_readable = false;
        settings_log_.warn(KITCHEN_TAG, fmt::format("Yazıcı ayarı okunamadı (Printers): {}", printers.read.error()));
    } else if (printers.present) {
        for (auto& problem : printers.read->problems) settings_log_.warn(KITCHEN_TAG, std::move(problem));
        catalog.printers = std::move(printers.read->printers);
    }
    for (const auto& printer : catalog.printers)
        if (!printer.name.empty()) catalog.printer_names.push_back(printer.name);
    for (const auto& product : products) {
        const auto id = text_member(product, "_id");
        if (!id) continue;
        if (const auto category = text_member(product, "cat_id"))
            insert_text(catalog.category_of_product, *id, *category);
        if (const auto name = text_member(product, "name")) insert_text(catalog.name_of_product, *id, *name);
    }
    for (const auto& category : categories) {
        const auto id = text_member(category, "_id");
        const auto printer = text_member(category, "printer");
        if (id && printer && !printer->empty()) insert_text(catalog.printer_of_category, *id, *printer);
    }
    for (const auto& table : tables) {
        const auto id = text_member(table, "_id");
        const auto name = text_member(table, "name");
        if (id && name) insert_text(catalog.name_of_table, *id, *name);
    }
    co_return std::pair(std::move(catalog), true);
}

// The groups gain the tickets new to the snapshot; a ticket changed or gone leaves the groups to be made anew.
void KitchenWorker::follow_stored_tickets(std::span<const KitchenTicketDoc> tickets) {
    if (!stored_tickets_.only_added()) {
        ticket_groups_.clear();
        for (const auto& ticket : tickets) add_to_groups(ticket_groups_, ticket);
        return;
    }
    for (const size_t at : stored_tickets_.added()) add_to_groups(ticket_groups_, tickets[at]);
}

boost::asio::awaitable<void> KitchenWorker::ready_cycle() {
    const auto open_day = co_await open_day_.get(context_);
    if (open_day && *open_day) (void)co_await store::refresh_check_event_cache(context_);
}

// The cycle's candidates: the open day's POS orders with lines not yet handled, and its paid QR orders whose
// items are all in their check.
struct KitchenWorker::Candidates {
    struct Pos {
        std::string check_id;
        std::string order_id;
        size_t seen;
    };
    std::vector<Pos> pos;
    store::Docs orders;                              // the QR orders read
    std::vector<std::pair<std::string, size_t>> qr;  // a check id and the index of its order in `orders`
};

boost::asio::awaitable<PassResult> KitchenWorker::plan_cycle() {
    retry_due = false;
    CO_TRY_ASSIGN(cycle, co_await read_cycle());
    if (!cycle) co_return PassResult();
    CO_TRY_ASSIGN(candidates, co_await find_candidates(*cycle));
    const CheckIds& open_day = check_groups_.open_day_checks();
    std::vector<DispatchEntry> queue =
        due_tickets(cycle->stored_tickets, cycle->stored_events, open_day, dispatched_attempts);
    std::vector<DispatchEntry> failed = failed_tickets(cycle->stored_tickets, cycle->stored_events, open_day,
                                                       dispatched_attempts, retried_on_printers_);
    if (candidates.pos.empty() && candidates.qr.empty() && queue.empty() && failed.empty()) co_return PassResult();
    co_return co_await dispatch_cycle(*cycle, candidates, std::move(queue), std::move(failed));
}

// Every read of the snapshot; none when no day is open or it has no checks.
boost::asio::awaitable<std::expected<std::optional<KitchenWorker::Cycle>, dorvikdb::DbError>>
KitchenWorker::read_cycle() {
    CO_TRY_ASSIGN(open_day, co_await open_day_.get(context_));
    if (!open_day) co_return std::nullopt;

    // The shared snapshot itself: the same documents `docs_by_id_prefix` would copy.
    CO_TRY_ASSIGN(check_events, co_await store::refresh_check_event_cache(context_));
    check_groups_.refresh(std::move(check_events), open_day->id);
    Cycle cycle{.checks = check_groups_, .groups = ticket_groups_};
    if (check_groups_.open_day_checks().empty()) co_return std::nullopt;

    const bool has_marketplace_check = std::ranges::any_of(check_groups_.groups(), [](const auto& entry) {
        return entry.second.in_open_day && entry.second.marketplace_order.has_value();
    });
    if (has_marketplace_check) {
        CO_TRY_ASSIGN(events, co_await store::docs_by_id_prefix(context_, std::string(MARKETPLACE_EVENT_PREFIX)));
        cycle.accepted_marketplace_orders = collect_accepted_marketplace_orders(events);
    }
    // The cached documents `docs_by_id_prefix` would read, each decoded once as `read_kitchen_tickets` would.
    CO_TRY_ASSIGN(tickets, co_await store::refresh_prefix_docs(context_, STORED_TICKET_PREFIX));
    cycle.stored_tickets = stored_tickets_.refresh(std::move(tickets));
    follow_stored_tickets(cycle.stored_tickets);
    CO_TRY_ASSIGN(events, co_await store::refresh_prefix_docs(context_, STORED_EVENT_PREFIX));
    cycle.stored_events = stored_events_.refresh(std::move(events));
    co_return std::optional<Cycle>(std::move(cycle));
}

boost::asio::awaitable<std::expected<KitchenWorker::Candidates, dorvikdb::DbError>> KitchenWorker::find_candidates(
    const Cycle& cycle) {
    Candidates candidates;
    std::string key;
    for (const auto& [check_id, group] : check_groups_.groups()) {
        if (!group.in_open_day) continue;
        if (group.marketplace_order && !cycle.accepted_marketplace_orders.contains(*group.marketplace_order)) continue;
        for (size_t at = 0; at < group.line_orders.size(); ++at) {
            const auto handled = handled_keys.find(key.assign("pos-").append(group.line_orders[at]));
            if (handled == handled_keys.end() || handled->second != group.line_counts[at])
                candidates.pos.push_back({check_id, group.line_orders[at], group.line_counts[at]});
        }
    }

    // Only the open day's checks can take a QR ticket, so only their orders are read: a capped listing of all
    // history would leave out, once it filled, every new order whose id sorts after the old ones.
    const CheckIds& open_day_checks = check_groups_.open_day_checks();
    CO_TRY_ASSIGN(orders, co_await store::find_of_checks(context_, orders_selector(), open_day_checks));
    candidates.orders = std::move(orders);
    for (size_t at = 0; at < candidates.orders.size(); ++at) {
        const json::value& order = candidates.orders[at];
        const auto id = text_member(order, "_id");
        const auto check_id = text_member(order, "checkId");
        const auto status = text_member(order, "status");
        const auto* items = member(order, "items");
        if (!id || !check_id || !status || !open_day_checks.contains(*check_id)) continue;
        if (*status != "PAYED" && *status != "APPROVED") continue;
        if (items == nullptr || !items->is_array() || items->get_array().empty()) continue;
        const auto line_ids = check_line_ids(cycle.events(*check_id));
        const std::span<const json::value> order_items(items->get_array().data(), items->get_array().size());
        if (!all_items_in_check(order_items, line_ids)) continue;
        if (handled_keys.contains(fmt::format("order-{}", *id))) continue;  // an order document comes whole
        candidates.qr.emplace_back(std::string(*check_id), at);
    }
    co_return candidates;
}

// The catalogue and print settings, the candidates' tickets written, and the queue with them dispatched.
boost::asio::awaitable<PassResult> KitchenWorker::dispatch_cycle(const Cycle& cycle, const Candidates& candidates,
                                                                 std::vector<DispatchEntry> queue,
                                                                 std::vector<DispatchEntry> failed) {
    // Read again only once one of its documents was written.
    CO_TRY_ASSIGN(kept_catalog, co_await catalog_.get(context_, CATALOG_NAMES, [this] { return read_catalog(); }));
    const PlanningCatalog& catalog = *kept_catalog;
    // Read with the catalogue, before the first write: read after the tickets, it would read their changes first.
    CO_TRY_ASSIGN(print_orders, co_await prints_orders());
    // Settings that do not read route and print nothing: the cycle is tried again, as after a failed read, and
    // a written settings document wakes it at once.
    if (!catalog.printers_readable || print_orders == PrintOrders::unreadable) {
        retry_due = true;
        co_return PassResult();
    }
    // A failed ticket is sent once more when the saved printers have changed since the last cycle read them: a
    // corrected entry prints what its broken one could not, without waiting for a resend.
    const bool printers_changed = seen_printers_ && *seen_printers_ != catalog.printers;
    seen_printers_ = catalog.printers;
    if (printers_changed) {
        for (auto& entry : failed) {
            retried_on_printers_.insert_or_assign(entry.ticket._id, entry.attempt - 1);
            queue.push_back(std::move(entry));
        }
    }
    for (const auto& [check_id, order_id, seen] : candidates.pos)
        for (auto& ticket : co_await build_pos_ticket(cycle, check_id, order_id, seen, catalog))
            queue.push_back({std::move(ticket), 1});
    for (const auto& [check_id, at] : candidates.qr)
        for (auto& ticket : co_await build_qr_ticket(cycle, check_id, candidates.orders[at], catalog))
            queue.push_back({std::move(ticket), 1});
    if (!queue.empty()) co_await dispatch_queue(queue, catalog.printers, print_orders == PrintOrders::on);
    co_return PassResult();
}

boost::asio::awaitable<std::vector<KitchenTicketDoc>> KitchenWorker::build_pos_ticket(const Cycle& cycle,
                                                                                      const std::string& check_id,
                                                                                      const std::string& order_id,
                                                                                      size_t seen,
                                                                                      const PlanningCatalog& catalog) {
    const auto events = cycle.events(check_id);
    const std::string prefix = fmt::format("{}-line-", order_id);
    std::vector<NumberedLine> numbered;
    for (const json::value* event : events)
        if (auto line = prefixed_line_events(*event, prefix)) numbered.push_back(*line);
    if (numbered.empty()) co_return std::vector<KitchenTicketDoc>();
    sort_pairs_by_line_number(numbered);
    const json::value& first = *numbered.front().second;
    // Held back until every line the order announced has arrived.
    if (const auto count = whole_count(member_at(first, {"payload", "orderLineCount"}));
        count && *count > numbered.size())
        co_return std::vector<KitchenTicketDoc>();

    const std::string opening = fmt::format("{}-open", order_id);
    const bool opened_the_check = std::ranges::any_of(
        events, [&](const json::value* event) { return text_member(*event, "operationId") == opening; });
    std::vector<KitchenLine> lines;
    for (const auto& [number, event] : numbered)
        if (auto line = read_event_line(*event, catalog)) lines.push_back(std::move(*line));
    const auto terminal = text_member(first, "terminalId");
    const TicketData data{
        .check_id = check_id,
        .table_name = cycle.table_label(catalog, check_id),
        .source = "POS",
        .owner = std::string(text_member(first, "actorId").value_or("POS")),
        .note = opened_the_check ? std::nullopt : std::optional<std::string>("EK SIPARIS"),
        .terminal_id = terminal && !terminal->empty() ? std::optional<std::string>(*terminal) : std::nullopt,
    };
    co_return co_await write_ticket(data, fmt::format("pos-{}", order_id), lines, catalog, cycle.groups, seen);
}

boost::asio::awaitable<std::vector<KitchenTicketDoc>> KitchenWorker::build_qr_ticket(const Cycle& cycle,
                                                                                     const std::string& check_id,
                                                                                     const json::value& order,
                                                                                     const PlanningCatalog& catalog) {
    const auto id = text_member(order, "_id");
    if (!id) co_return std::vector<KitchenTicketDoc>();
    std::vector<KitchenLine> lines;
    if (const auto* items = member(order, "items"); items != nullptr && items->is_array())
        for (const auto& item : items->get_array())
            if (auto line = read_qr_order_item(item, catalog)) lines.push_back(std::move(*line));
    std::optional<std::string> participant;
    if (const auto p = text_member(order, "participantId"); p && !p->empty()) participant = std::string(*p);
    std::string owner = "qr-menu-customer";
    if (const auto name = text_at(order, {"user", "name"}); name && !name->empty())
        owner = *name;
    else if (participant)
        owner = *participant;
    const TicketData data{.check_id = check_id,
                          .table_name = cycle.table_label(catalog, check_id),
                          .source = "QR",
                          .owner = std::move(owner),
                          .order_id = std::string(*id),
                          .participant_id = std::move(participant)};
    co_return co_await write_ticket(data, fmt::format("order-{}", *id), lines, catalog, cycle.groups);
}

}  // namespace tezgaro::primary_workers::kitchen
