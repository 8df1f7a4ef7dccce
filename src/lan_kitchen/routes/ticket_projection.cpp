/*
 * Projects the kitchen board from held tickets and status reports plus a few database reads. Rows
 * are narrowed in memory first, by day, printer, status age and required members, so that the
 * check events are read only for tickets that could be shown. Tickets of checks closed at a real
 * table then drop out, the newest of the rest become JSON views, and line voids are written into
 * those views last. Until the views are built, rows and statuses are only pointers and text views
 * into the held documents.
 */
#include "lan_kitchen/routes/ticket_projection.hpp"

#include "lan_kitchen/list_order.hpp"
#include "lan_kitchen/routes/check_event_reads_private.hpp"
#include "primary_workers/kitchen/display_selections.hpp"
#include "primary_workers/store/reads.hpp"

#include <common/try.hpp>
#include <pos_guard/rules.hpp>

#include <boost/json/array.hpp>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <map>
#include <unordered_map>
#include <utility>

namespace tezgaro::lan_kitchen {

namespace {

namespace json = boost::json;
using primary_workers::kitchen::CheckIds;
using Docs = std::vector<json::value>;
template <class T>
using Read = boost::asio::awaitable<std::expected<T, dorvikdb::DbError>>;

// Whole quantities below this are written as integers; above it a double no longer holds every integer.
constexpr double WHOLE_QUANTITY_LIMIT = 9e15;

// Yields null both for a missing member and for a document that is no object, so lookups can be
// chained without checking each level. The pointer belongs to the document and lives no longer
// than it does.
const json::value* member(const json::value& doc, std::string_view name) {
    const auto* object = doc.if_object();
    return object != nullptr ? object->if_contains(name) : nullptr;
}

// Borrows the characters of the JSON string; callers that keep the text past the document copy it
// into a std::string.
std::optional<std::string_view> text(const json::value* value) {
    if (value == nullptr || !value->is_string()) return std::nullopt;
    return std::string_view(value->get_string());
}

std::optional<std::string_view> text_member(const json::value& doc, std::string_view name) {
    return text(member(doc, name));
}

// Check events keep their own data one level down; an event without a payload reads as one without
// the member.
const json::value* payload_member(const json::value& doc, std::string_view name) {
    const auto* payload = member(doc, "payload");
    return payload != nullptr ? member(*payload, name) : nullptr;
}

// Every JSON number as a real, whatever its stored kind.
std::optional<double> real_number(const json::value* value) {
    if (value == nullptr) return std::nullopt;
    if (value->is_uint64()) return static_cast<double>(value->get_uint64());
    if (value->is_int64()) return static_cast<double>(value->get_int64());
    if (value->is_double()) return value->get_double();
    return std::nullopt;
}

// The smaller of the quantity and what was voided of it; the quantity when the voids are no number.
double capped(double quantity, double voided) { return std::isnan(voided) ? quantity : std::min(quantity, voided); }

// Writes 3.0 as 3 and leaves 0.5 as it is. The unsigned cast needs a quantity that is not
// negative, which holds because mark_voided_items passes only values above zero.
json::value quantity_json(double quantity) {
    if (quantity < WHOLE_QUANTITY_LIMIT && std::trunc(quantity) == quantity) {
        return json::value(static_cast<uint64_t>(quantity));
    }
    return json::value(quantity);
}

using TicketRow = std::pair<std::string_view, const json::value*>;  // (placedAt, ticket)

// Steps 1 to 3: the newest rows of the last day by `placedAt` text. The held tickets are the last day's already.
std::vector<TicketRow> recent_ticket_rows(const HeldDocs& tickets) {
    std::vector<TicketRow> rows;
    rows.reserve(tickets.size());
    for (const auto& [id, ticket] : tickets) {
        // A ticket without a text placedAt has no place in the order and is left out here.
        if (const auto placed_at = text_member(*ticket, "placedAt")) rows.emplace_back(*placed_at, ticket.get());
    }
    // The sort must come before the cut, or the rows kept would be whichever the held documents
    // list first. The cut in turn comes before the printer filter, so the limit counts the tickets
    // of all printers.
    sort_rows_by_text_desc(rows);
    if (rows.size() > BOARD_ROWS_MAX) rows.resize(BOARD_ROWS_MAX);
    return rows;
}

// Views into the held reports, which outlive the board's use of them.
using StatusPairs = std::vector<std::pair<std::string_view, std::string_view>>;  // (status, occurredAt)
using EventIndex = std::unordered_map<std::string_view, StatusPairs>;

// Steps 4 and 5: the status reports of the last day by ticket.
EventIndex status_events(const HeldReports& events, int64_t day_start) {
    EventIndex index;
    for (const auto& [id, report] : events) {
        // The day's edge is included: a report exactly at day_start still counts.
        if (report.at() >= day_start) index[report.ticket_id()].emplace_back(report.status(), report.occurred_at());
    }
    return index;
}

// The default is the state of a ticket nobody has reported on: NEW, with no time. Any other status
// comes with the time of its report.
struct TicketStatus {
    std::string_view status = "NEW";
    std::optional<std::string_view> at;
};

// A later report never lowers a ticket: CANCELLED over READY over PREPARING; dispatch states do not count.
constexpr std::string_view STATUS_PRECEDENCE[] = {"CANCELLED", "READY", "PREPARING"};

// Precedence decides the status and time only picks among reports of that status. With READY at
// 10:05 and PREPARING at 10:07 the answer is READY at 10:05. Statuses outside the precedence list
// are passed over, so a ticket with only those stays NEW.
TicketStatus ticket_status(const StatusPairs& pairs) {
    for (std::string_view status : STATUS_PRECEDENCE) {
        std::optional<std::string_view> latest;
        for (const auto& [reported, at] : pairs) {
            if (reported == status && (!latest || at > *latest)) latest = at;
        }
        if (latest) return {status, latest};
    }
    return {};
}

// Only finished tickets age. With a limit of ten minutes, one reported READY at 12:00:00 still
// shows at 12:10:00 and is gone a millisecond later. A finished ticket whose time cannot be parsed
// counts as aged out, so it cannot stay on the board until its day ends.
bool aged_out(const TicketStatus& status, int64_t ready_start) {
    if (status.status != "READY" && status.status != "CANCELLED") return false;
    const auto at = pos_guard::parse_rfc3339_ms(status.at.value_or(""));
    return !at || *at < ready_start;
}

bool passes_filter(const json::value& ticket, const std::optional<PrinterFilter>& filter) {
    const auto printer = text_member(ticket, "printer");
    // A ticket that names no printer passes whatever the filter, so it appears on every display
    // and is not lost between them.
    return !filter || !printer || filter->contains(*printer);
}

// The members a ticket's view shows; none when the ticket lacks one the board needs.
struct ViewMembers {
    std::string_view source;
    std::string_view id;
    std::string_view check_id;
    std::string_view table_name;
    std::string_view owner;
    std::string_view placed_at;
    const json::value* items = nullptr;
};

std::optional<ViewMembers> view_members(const json::value& ticket) {
    const auto source = text_member(ticket, "source");
    // An absent source differs from both texts, so this refuses it together with unknown ones.
    if (source != "POS" && source != "QR") return std::nullopt;
    const auto id = text_member(ticket, "_id");
    const auto check_id = text_member(ticket, "checkId");
    const auto table_name = text_member(ticket, "tableName");
    const auto owner = text_member(ticket, "owner");
    if (!id || !check_id || !table_name || !owner) return std::nullopt;
    const auto* items = member(ticket, "items");
    if (items == nullptr || !items->is_array()) return std::nullopt;
    const auto placed_at = text_member(ticket, "placedAt");
    if (!placed_at) return std::nullopt;
    // Everything here is borrowed from the ticket; view_of makes the copies.
    return ViewMembers{.source = *source, .id = *id, .check_id = *check_id, .table_name = *table_name,
                       .owner = *owner, .placed_at = *placed_at, .items = items};
}

json::object view_of(const json::value& ticket, const ViewMembers& shown, std::string_view status,
                     std::optional<std::string_view> status_at) {
    // The object copies the texts and the whole items array, so later marks on a view leave the
    // held ticket untouched.
    json::object view{{"checkId", shown.check_id}, {"items", *shown.items},  {"owner", shown.owner},
                      {"placedAt", shown.placed_at}, {"source", shown.source}, {"status", status},
                      {"tableName", shown.table_name}, {"ticketId", shown.id}};
    // Optional members are left out when absent, not written as null. A NEW ticket therefore has
    // no statusAt.
    if (const auto note = text_member(ticket, "note")) view["note"] = *note;
    if (const auto printer = text_member(ticket, "printer")) view["printer"] = *printer;
    if (status_at) view["statusAt"] = *status_at;
    return view;
}

// A ticket the board may show, before its view is built: only the views of the last ones shown are.
struct Shown {
    const json::value* ticket;
    ViewMembers members;
    TicketStatus status;
};

// Step 6: the rows that pass the filter, have not aged out and can be shown.
std::vector<Shown> shown_tickets(const std::vector<TicketRow>& rows, const EventIndex& index,
                                 const std::optional<PrinterFilter>& filter, int64_t ready_start) {
    std::vector<Shown> shown;
    for (const auto& [placed_at, ticket] : rows) {
        if (!passes_filter(*ticket, filter)) continue;
        TicketStatus status;
        // A ticket without an id cannot have reports, stays NEW at this point and is then refused
        // by view_members.
        if (const auto id = text_member(*ticket, "_id")) {
            if (const auto found = index.find(*id); found != index.end()) status = ticket_status(found->second);
        }
        if (aged_out(status, ready_start)) continue;
        if (auto members = view_members(*ticket)) shown.push_back({ticket, *members, status});
    }
    return shown;
}

CheckIds view_check_ids(const Docs& views) {
    CheckIds ids;
    for (const auto& view : views) {
        if (const auto id = text_member(view, "checkId")) ids.emplace(*id);
    }
    return ids;
}

// Step 9: what the opening, closing and reopening events say of each check.
KitchenChecks fold_lifecycles(const CheckEventDocs& events) {
    // Closings and the closings that reopenings name are collected in two sets, so the order in
    // which those events arrive makes no difference.
    KitchenChecks checks;
    for (const auto* doc : events) {
        const json::value& event = *doc;
        const auto check_id = text_member(event, "aggregateId");
        const auto event_type = text_member(event, "eventType");
        if (!check_id || !event_type) continue;
        auto& check = checks[std::string(*check_id)];
        if (*event_type == "ticket_opened") {
            // A later opening without a table keeps the table already known, whereas the channel
            // is overwritten each time, with none if the event carries none.
            if (const auto table_id = text(payload_member(event, "tableId"))) check.tableId = std::string(*table_id);
            const auto* channel = payload_member(event, "channel");
            check.channel = channel != nullptr ? std::optional(*channel) : std::nullopt;
        } else if (*event_type == "ticket_closed") {
            if (const auto id = text_member(event, "_id")) check.closedEventIds.emplace(*id);
        } else if (const auto target = text(payload_member(event, "targetCloseEventId"))) {
            check.reopenedCloseIds.emplace(*target);
        }
    }
    return checks;
}

// The two virtual tables: takeaway and quick sale checks are paid and closed at once, their tickets stay.
bool is_virtual_table(const json::value& table) {
    const auto name = text_member(table, "name");
    return name == "Paket Servis" || name == "Hızlı Satış";
}

// Steps 8 to 11: the checks closed at a table, whose tickets leave the board.
Read<CheckIds> hidden_checks(const dorvikdb::Database& database, CheckEventReader& reader, const CheckIds& ids) {
    // Three steps: read the life cycle events of the checks, fold them into the closed ones, then
    // look up the tables of those. Each step that finds nothing ends the work early and hides
    // nothing.
    if (ids.empty()) co_return CheckIds{};
    json::object selector{{"type", "check_event"},
                          {"eventType", {{"$in", json::array{"ticket_opened", "ticket_closed", "ticket_reopened"}}}}};
    // The limit grows with the board: 30 checks allow 600 events.
    CO_TRY_ASSIGN(events, co_await reader.find(std::move(selector), LIFECYCLE_EVENTS_PER_CHECK * ids.size(), ids));
    const auto closed = primary_workers::kitchen::closed_table_checks(fold_lifecycles(events));
    if (closed.empty()) co_return CheckIds{};
    CheckIds table_ids;
    for (const auto& [check_id, table_id] : closed) {
        // Many checks can share a table, and the set asks for each table once.
        if (table_id) table_ids.insert(*table_id);
    }
    CO_TRY_ASSIGN(tables, co_await read_docs_by_ids(database, {table_ids.begin(), table_ids.end()}));
    CheckIds virtual_tables;
    for (const auto& table : tables) {
        if (is_virtual_table(table)) virtual_tables.emplace(text_member(table, "_id").value_or(""));
    }
    CheckIds hidden;
    for (const auto& [check_id, table_id] : closed) {
        // Only a table that was read and found virtual keeps its tickets. A closed check without a
        // table id, or whose table document did not come back, is hidden.
        if (!table_id || !virtual_tables.contains(*table_id)) hidden.insert(check_id);
    }
    co_return hidden;
}

using Voids = std::map<std::string, double, std::less<>>;

// Step 13: the voided quantities by the line event they void.
Voids voids_by_line_event(const CheckEventDocs& voids) {
    Voids out;
    for (const auto* event : voids) {
        const auto target = text(payload_member(*event, "targetLineEventId"));
        const auto quantity = real_number(payload_member(*event, "quantity"));
        // Several voids of one line event add up: 1 and then 2 give 3. Zero, negative and NaN
        // quantities fail the comparison and are ignored.
        if (target && quantity && *quantity > 0) out[std::string(*target)] += *quantity;
    }
    return out;
}

// Step 14: the voided quantities by check line, never more than the line added.
Voids voids_by_line(const CheckEventDocs& add_events, const Voids& by_event) {
    // Voids name the event that added a line, while tickets name the line, so the add events
    // translate between the two. An add of 2 with 3 voided gives 2 for its line.
    Voids out;
    for (const auto* doc : add_events) {
        const json::value& event = *doc;
        // These documents were fetched by the ids that voids name, so their type is checked here
        // and not by the query.
        if (text_member(event, "eventType") != "ticket_line_added") continue;
        const auto id = text_member(event, "_id");
        const auto line_id = text(payload_member(event, "lineId"));
        if (!id || !line_id) continue;
        // An add without a readable quantity counts as 0, which leaves nothing to void and no
        // entry for the line.
        const double added = real_number(payload_member(event, "quantity")).value_or(0);
        const auto voided = by_event.find(*id);
        const double cut = capped(added, voided != by_event.end() ? voided->second : 0);
        if (cut > 0) out[std::string(*line_id)] = cut;
    }
    return out;
}

// An item may stand for several check lines. The array wins when present, even if it is empty; the
// single lineId is used only when lineIds is missing or no array.
std::vector<std::string_view> item_line_ids(const json::value& item) {
    std::vector<std::string_view> ids;
    if (const auto* many = member(item, "lineIds"); many != nullptr && many->is_array()) {
        for (const auto& id : many->get_array()) {
            if (id.is_string()) ids.emplace_back(id.get_string());
        }
    } else if (const auto one = text_member(item, "lineId")) {
        ids.push_back(*one);
    }
    return ids;
}

// Step 15: each item's `voidedQuantity`, the voids of its lines up to its own quantity.
void mark_voided_items(Docs& views, const Voids& by_line) {
    // An item of quantity 3 over two lines with 1 voided each is marked 2; an item of quantity 1
    // over the same lines is marked 1. The mark is added only above zero, and the item's own
    // quantity stays as printed. Each view must be an object, as view_of builds them.
    for (auto& view : views) {
        auto* items = view.get_object().if_contains("items");
        if (items == nullptr || !items->is_array()) continue;
        for (auto& item : items->get_array()) {
            double voided = 0;
            for (const auto id : item_line_ids(item)) {
                if (const auto found = by_line.find(id); found != by_line.end()) voided += found->second;
            }
            const double cut = capped(real_number(member(item, "quantity")).value_or(0), voided);
            if (cut > 0 && item.is_object()) item.get_object()["voidedQuantity"] = quantity_json(cut);
        }
    }
}

// Steps 13 to 15.
Read<std::monostate> apply_line_voids(CheckEventReader& reader, Docs& views) {
    // Works on the final views, so only the checks still on the board are read. It goes from the
    // voids of those checks to the add events they target, and from there to line ids. The value
    // returned carries nothing; the result matters only for its error.
    const CheckIds ids = view_check_ids(views);
    if (ids.empty()) co_return std::monostate{};
    json::object selector{{"type", "check_event"}, {"eventType", "ticket_line_voided"}};
    CO_TRY_ASSIGN(voids, co_await reader.find(std::move(selector), LINE_VOIDS_MAX, ids));
    const Voids by_event = voids_by_line_event(voids);
    if (by_event.empty()) co_return std::monostate{};
    std::vector<std::string> event_ids;
    for (const auto& [id, quantity] : by_event) event_ids.push_back(id);
    CO_TRY_ASSIGN(add_events, co_await reader.docs_by_ids(std::move(event_ids)));
    const Voids by_line = voids_by_line(add_events, by_event);
    if (!by_line.empty()) mark_voided_items(views, by_line);
    co_return std::monostate{};
}

}  // namespace

// Does the same as the board does for one ticket, with the status given by the caller instead of
// derived from reports.
std::optional<json::object> kitchen_ticket_view(const json::value& ticket, std::string_view status,
                                                std::optional<std::string_view> status_at) {
    const auto members = view_members(ticket);
    if (!members) return std::nullopt;
    return view_of(ticket, *members, status, status_at);
}

Read<Docs> read_docs_by_ids(const dorvikdb::Database& database, std::vector<std::string> ids) {
    if (ids.empty()) co_return Docs{};
    dorvikdb::AllDocsOptions options;
    // One request by keys fetches all documents at once; the rows are then reduced to the live
    // ones.
    options.keys = std::move(ids);
    options.include_docs = true;
    CO_TRY_ASSIGN(reply, co_await database.all_docs(std::move(options)));
    co_return primary_workers::store::collect_live_docs(std::move(reply.rows));
}

BoardResult project_kitchen_tickets(dorvikdb::Database database, std::optional<PrinterFilter> filter, int64_t now) {
    // Starts from an empty set of held documents that ends with this call, so nothing is carried
    // over to a later board.
    co_return co_await project_kitchen_tickets(std::move(database), std::make_shared<HeldKitchenDocs>(),
                                               std::move(filter), now);
}

BoardResult project_kitchen_tickets(dorvikdb::Database database, std::shared_ptr<HeldKitchenDocs> held,
                                    std::optional<PrinterFilter> filter, int64_t now) {
    // The database handle, the held documents and the filter are taken by value, so the coroutine
    // frame keeps them through every suspension.
    const int64_t day_start = now - BOARD_DAY_MS;
    // Rows, index and shown tickets all point into this result, so it has to stay in scope until
    // the views are built.
    CO_TRY_ASSIGN(recent, co_await held->read(database, day_start));
    const auto rows = recent_ticket_rows(recent->tickets);
    const auto index = status_events(recent->events, day_start);
    auto shown = shown_tickets(rows, index, filter, now - FINISHED_TICKET_SHOWN_MS);
    // Oldest first; tickets placed at the same instant keep the rows' order.
    std::ranges::stable_sort(shown, {}, [](const Shown& ticket) { return ticket.members.placed_at; });
    CheckIds checks;
    for (const auto& ticket : shown) checks.emplace(ticket.members.check_id);
    CheckEventReader reader(database);
    CO_TRY_ASSIGN(hidden, co_await hidden_checks(database, reader, checks));
    std::erase_if(shown, [&](const Shown& ticket) { return hidden.contains(ticket.members.check_id); });
    // Drops from the front, where the oldest are: of 230 tickets the first 30 go. This follows the
    // removal of hidden checks, so those take up none of the places.
    if (shown.size() > BOARD_VIEWS_MAX) shown.erase(shown.begin(), shown.end() - BOARD_VIEWS_MAX);
    Docs views;
    views.reserve(shown.size());
    for (const auto& ticket : shown)
        views.emplace_back(view_of(*ticket.ticket, ticket.members, ticket.status.status, ticket.status.at));
    CO_TRY(co_await apply_line_voids(reader, views));
    co_return views;
}

}  // namespace tezgaro::lan_kitchen
