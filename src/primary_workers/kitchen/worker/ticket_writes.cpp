// The Kitchen worker's two writers: the tickets of one ticket key, one per printer group, and the dispatch
// events. Neither ends the cycle: a failure is logged and remembered where the worker needs it.
#include "primary_workers/kitchen/document_readers.hpp"
#include "primary_workers/kitchen/worker/kitchen_worker.hpp"
#include "primary_workers/kitchen/planner.hpp"
#include "primary_workers/store/writes.hpp"

#include <common/log.hpp>

#include <fmt/format.h>

#include <algorithm>

namespace tezgaro::primary_workers::kitchen {

namespace {

constexpr std::string_view ORDER_MISSION = "Sipariş";

struct PrinterGroup {
    // Empty when the catalog names no printer: such lines still form a group and get a ticket.
    std::optional<std::string> printer;
    std::vector<KitchenLine> lines;
};

// A category's printer counts only while its name is among the catalog's printer names. A line
// with no category, an unknown one, or one naming "Bar" when only "Mutfak" is saved falls through
// to the order printer.
std::optional<std::string> printer_of_line(const KitchenLine& line, const PlanningCatalog& catalog) {
    if (line.category_id) {
        const auto found = catalog.printer_of_category.find(*line.category_id);
        if (found != catalog.printer_of_category.end() && !found->second.empty() &&
            std::ranges::find(catalog.printer_names, found->second) != catalog.printer_names.end())
            return found->second;
    }
    // A line no category printer takes goes to the first order printer, else the first saved: never to the bill
    // printer because it was saved first.
    const auto order_printer = std::ranges::find_if(
        catalog.printers, [](const SavedPrinter& p) { return !p.name.empty() && p.mission == ORDER_MISSION; });
    if (order_printer != catalog.printers.end()) return order_printer->name;
    if (!catalog.printer_names.empty()) return catalog.printer_names.front();
    return std::nullopt;
}

// Groups in the order their printers first occur among the lines.
std::vector<PrinterGroup> route_lines(std::span<const KitchenLine> lines, const PlanningCatalog& catalog) {
    std::vector<PrinterGroup> groups;
    for (const auto& line : lines) {
        auto printer = printer_of_line(line, catalog);
        // Two empty optionals compare equal, so the lines without a printer share one group. Lines
        // for Mutfak, Bar, Mutfak give two groups, the first with lines one and three.
        auto group = std::ranges::find(groups, printer, &PrinterGroup::printer);
        if (group == groups.end()) group = groups.insert(groups.end(), PrinterGroup{std::move(printer), {}});
        group->lines.push_back(line);
    }
    return groups;
}

// The lines no stored ticket of the key prints, in order.
std::vector<KitchenLine> unprinted_lines(std::span<const KitchenLine> lines, const ExistingTicketGroup& stored) {
    std::vector<KitchenLine> left;
    for (const auto& line : lines)
        if (!stored.line_ids.contains(line.line_id)) left.push_back(line);
    return left;
}

void warn(std::string_view text) { common::log_line(common::LogLevel::warn, KITCHEN_TAG, text); }

// The ticket of one printer's lines, as it is stored.
KitchenTicketDoc ticket_of(const TicketData& data, const std::string& id, std::vector<KitchenTicketItem> items,
                           const std::optional<std::string>& printer, const std::string& placed_at) {
    return KitchenTicketDoc{._id = id,
                            .db_name = "kitchen_tickets",
                            .type = "kitchen_ticket",
                            .checkId = data.check_id,
                            .tableName = data.table_name,
                            .source = data.source,
                            .owner = data.owner,
                            .orderId = data.order_id,
                            .participantId = data.participant_id,
                            .note = data.note,
                            .items = std::move(items),
                            .printer = printer,
                            .placedAt = placed_at,
                            .terminalId = data.terminal_id};
}

}  // namespace

// Splits the key's lines by printer, stores one ticket per group and returns only the tickets this
// call newly stored. handled_keys keeps the line count a key was handled for; it is set only when
// no group failed.
boost::asio::awaitable<std::vector<KitchenTicketDoc>> KitchenWorker::write_ticket(
    const TicketData& data, std::string_view key, std::span<const KitchenLine> lines, const PlanningCatalog& catalog,
    const TicketGroups& groups, std::optional<size_t> seen) {
    const auto stored = groups.find(key);
    // Counted before lines shrinks to the unprinted ones: three lines of which two are printed
    // record 3, not 1. A count passed in seen takes precedence.
    const size_t handled_for = seen.value_or(lines.size());
    std::vector<KitchenTicketDoc> written;
    // Owns what lines points to once it is narrowed, so it has to live as long as the loop below
    // and its suspensions.
    std::vector<KitchenLine> left;
    if (stored != groups.end()) {
        // Lines that came after the key's tickets were written: no line of an order is lost, none printed twice.
        left = unprinted_lines(lines, stored->second);
        lines = left;
    }
    // A key without stored tickets and without lines does not stop here; it forms no groups and is
    // marked handled at the end.
    if (stored != groups.end() && lines.empty()) {
        handled_keys.insert_or_assign(std::string(key), handled_for);
        co_return written;
    }
    const auto printer_groups = route_lines(lines, catalog);
    // Read once, so the tickets of one call share the same placing time.
    const std::string placed_at = store::write_time_text(context_);
    size_t attempts = 0;
    size_t successes = 0;
    for (const auto& group : printer_groups) {
        auto items = group_ticket_items(group.lines);
        // Counts as neither attempt nor success, so a group with nothing to print cannot hold the
        // key back.
        if (items.empty()) continue;
        ++attempts;
        std::string id = kitchen_ticket_id(key, group.printer);
        if (stored != groups.end() && stored->second.ids.contains(id)) {
            id = follow_up_ticket_id(key, group.printer, group.lines.front().line_id);
            if (stored->second.ids.contains(id)) {
                // Already stored, so it counts as done; otherwise the key would be dropped below
                // and a retry asked for on each call.
                ++successes;
                continue;
            }
        }
        KitchenTicketDoc ticket = ticket_of(data, id, std::move(items), group.printer, placed_at);
        auto result = co_await store::put_doc_gated(context_, id, kitchen_ticket_value(ticket));
        if (!result) {
            retry_due = true;
            warn(fmt::format("Mutfak fişi yazılamadı ({}): {}", id, result.error().message()));
            continue;
        }
        ++successes;
        if (*result) written.push_back(std::move(ticket));  // false: the id was taken, the ticket is stored
    }
    if (successes == attempts) {
        handled_keys.insert_or_assign(std::string(key), handled_for);
    } else {
        // With two groups and one failure, 1 is not 2: an older count for the key is dropped too,
        // so it cannot pass for handled. If the next call's groups include the ticket that was
        // stored, its lines are left out.
        handled_keys.erase(std::string(key));
        retry_due = true;
    }
    co_return written;
}

boost::asio::awaitable<void> KitchenWorker::write_dispatch_event(std::optional<uint32_t> attempt,
                                                                 const std::string& ticket_id,
                                                                 const std::string& check_id, std::string_view status,
                                                                 std::optional<std::string> detail) {
    co_await write_kitchen_event(context_, attempt, ticket_id, check_id, status, std::move(detail));
}

// The id is built from ticket, status and attempt, so repeating an event with the same three meets
// the same id instead of adding a second document. A failed write is only logged: the caller gets
// no result and no retry is asked for.
boost::asio::awaitable<void> write_kitchen_event(const WorkerContext& context, std::optional<uint32_t> attempt,
                                                 const std::string& ticket_id, const std::string& check_id,
                                                 std::string_view status, std::optional<std::string> detail) {
    const std::string id = kitchen_event_id(ticket_id, status, attempt);
    const KitchenEventDoc event{._id = id,
                                .db_name = "kitchen_events",
                                .type = "kitchen_event",
                                .ticketId = ticket_id,
                                .checkId = check_id,
                                .status = std::string(status),
                                .kitchenDeviceId = context.device_id,
                                .occurredAt = store::write_time_text(context),
                                .attempt = attempt,
                                .detail = std::move(detail)};
    auto result = co_await store::put_doc_gated(context, id, kitchen_event_value(event));
    if (!result) warn(fmt::format("İletim olayı yazılamadı ({}): {}", id, result.error().message()));
}

}  // namespace tezgaro::primary_workers::kitchen
