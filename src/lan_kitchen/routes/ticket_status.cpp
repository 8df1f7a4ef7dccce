/*
 * Takes a display's report that a ticket is being prepared or is ready and stores it as an event
 * document. The request passes the device check, the size limit, parsing and an ordered table of
 * rules before the database is touched. The ticket is then read, to confirm that it exists and
 * belongs to the check the event names. The event's id is built from ticket and status, so
 * repeating a report meets the stored document and is answered as a success.
 */
#include "lan_kitchen/routes/ticket_status.hpp"

#include "common/json.hpp"
#include "common/log.hpp"
#include "common/text.hpp"
#include "lan_hub/user_ctx.hpp"
#include "lan_kitchen/routes/kitchen_reply_private.hpp"
#include "lan_kitchen/routes/kitchen_routes.hpp"
#include "lan_kitchen/routes/ticket_feed_private.hpp"

#include <pos_guard/rules.hpp>

#include <boost/json/object.hpp>

#include <algorithm>
#include <array>
#include <functional>
#include <string>

namespace tezgaro::lan_kitchen {

namespace {

namespace json = boost::json;
using dorvikdb::server::Reply;
using lan_hub::HubError;

constexpr std::string_view LAN_TAG = "[LAN]";
constexpr std::string_view TICKET_PREFIX = "kitchen-ticket:";
constexpr std::string_view EVENT_PREFIX = "kitchen-event:";
// The length of the prefix itself: a shorter path id cannot be a ticket.
constexpr size_t TICKET_ID_MIN = 15;

// The complete member list of an event: has_the_members compares against its size too, so a new
// member must be added here before displays may send it.
constexpr std::array<std::string_view, 13> EVENT_MEMBERS = {
    "_id",      "db_name",  "type",    "schemaVersion", "createdAt",       "updatedAt", "deviceId",
    "tenantId", "ticketId", "checkId", "status",        "kitchenDeviceId", "occurredAt"};

// What the rules look at, gathered for one validation. It holds references and views only, so it
// must not outlive the arguments of validate_kitchen_status_event.
struct EventCheck {
    const json::object& event;
    std::string_view ticket_id;
    std::string_view device_id;
    const std::optional<std::string>& hub_tenant;
    int64_t now;

    // The member's text; a missing or non-text member reads as the empty text.
    std::string_view text(std::string_view name) const {
        const auto* value = event.if_contains(name);
        return value != nullptr && value->is_string() ? std::string_view(value->get_string()) : std::string_view();
    }
    bool is_text(std::string_view name) const {
        const auto* value = event.if_contains(name);
        return value != nullptr && value->is_string();
    }
    // Unlike a bare comparison of text(), this refuses a missing or non-text member even when the
    // expected text is empty.
    bool text_equals(std::string_view name, std::string_view expected) const {
        return is_text(name) && text(name) == expected;
    }
};

// Equal size with every name present leaves no room for an unknown member. The rule has to run
// first, because schema_version reads its member with at(), which throws when it is absent.
bool has_the_members(const EventCheck& c) {
    return c.event.size() == EVENT_MEMBERS.size() &&
        std::ranges::all_of(EVENT_MEMBERS, [&](std::string_view name) { return c.event.contains(name); });
}

bool display_status(const EventCheck& c) {
    return c.text_equals("status", "PREPARING") || c.text_equals("status", "READY");
}

bool of_the_ticket(const EventCheck& c) {
    return c.text_equals("ticketId", c.ticket_id) && c.ticket_id.size() >= TICKET_ID_MIN &&
        c.ticket_id.starts_with(TICKET_PREFIX);
}

// For ticket "kitchen-ticket:7" and READY the id must be "kitchen-event:kitchen-ticket:7:READY".
// That allows one document per ticket and status, on which the repeat handling of the write
// depends.
bool id_follows_rule(const EventCheck& c) {
    return c.text_equals("_id",
                         std::string(EVENT_PREFIX) + std::string(c.ticket_id) + ":" + std::string(c.text("status")));
}

bool in_the_collection(const EventCheck& c) {
    return c.text_equals("db_name", "kitchen_events") && c.text_equals("type", "kitchen_event");
}

bool by_the_caller(const EventCheck& c) { return c.text("deviceId") == c.device_id; }
bool for_the_caller(const EventCheck& c) { return c.text_equals("kitchenDeviceId", c.device_id); }
// A hub that has no tenant yet accepts any here; the next rule still asks for one that is not
// blank.
bool of_the_hubs_tenant(const EventCheck& c) { return !c.hub_tenant || c.text_equals("tenantId", *c.hub_tenant); }
bool names_a_tenant(const EventCheck& c) { return !common::trim(c.text("tenantId")).empty(); }

bool schema_version(const EventCheck& c) {
    const auto& version = c.event.at("schemaVersion");
    // Either integer kind will do as long as it is above zero. A double such as 1.0 is refused.
    return (version.is_uint64() && version.get_uint64() != 0) || (version.is_int64() && version.get_int64() > 0);
}

bool names_a_check(const EventCheck& c) { return !c.text("checkId").empty(); }

bool times_agree(const EventCheck& c) {
    // Compares the texts, not the instants, so the same moment written in two ways does not agree.
    // Members that are no text read as empty and can agree with each other; the next rule then
    // asks for a time that parses.
    return c.text("createdAt") == c.text("occurredAt") && c.text("updatedAt") == c.text("occurredAt");
}

bool occurred_at_reads(const EventCheck& c) { return pos_guard::parse_rfc3339_ms(c.text("occurredAt")).has_value(); }

bool near_the_hubs_clock(const EventCheck& c) {
    // The dereference relies on occurred_at_reads having passed, so that rule must stay before
    // this one in the table.
    const int64_t at = *pos_guard::parse_rfc3339_ms(c.text("occurredAt"));
    const int64_t distance = common::elapsed_ms(c.now, at);
    // The window is the same on both sides of the hub's clock and includes its edges.
    return distance >= -STATUS_CLOCK_SKEW_MS && distance <= STATUS_CLOCK_SKEW_MS;
}

// A plain function pointer paired with its refusal lets the table be a compile-time constant; a
// new rule needs only a function and a row.
struct EventRule {
    bool (*holds)(const EventCheck&);
    HubError refusal;  // its status, code and reason in HUB_ERRORS
};

// In this order: the first rule broken is the answer. The device comes before the tenant, so another display's
// event is refused as such whatever it claims of the business.
constexpr EventRule EVENT_RULES[] = {
    {has_the_members, HubError::KitchenEventMembers},      {display_status, HubError::KitchenEventStatus},
    {of_the_ticket, HubError::KitchenEventTicket},         {id_follows_rule, HubError::KitchenEventId},
    {in_the_collection, HubError::KitchenEventCollection}, {by_the_caller, HubError::KitchenEventDevice},
    {for_the_caller, HubError::KitchenEventDevice},        {of_the_hubs_tenant, HubError::KitchenEventTenant},
    {names_a_tenant, HubError::KitchenEventNoTenant},      {schema_version, HubError::KitchenEventSchema},
    {names_a_check, HubError::KitchenEventNoCheck},        {times_agree, HubError::KitchenEventTimes},
    {occurred_at_reads, HubError::KitchenEventNotIso},     {near_the_hubs_clock, HubError::KitchenEventClock},
};

// The ticket's check id, or the reply when the ticket is not there to be reported on.
boost::asio::awaitable<std::expected<std::string, Reply>> ticket_check_id(const KitchenState& state,
                                                                          std::string_view ticket_id) {
    auto ticket = co_await state.store.get(ticket_id);
    if (!ticket) {
        // A missing ticket is an answer for the display, while any other failure is logged and
        // reported as unreadable data.
        if (ticket.error().kind() == dorvikdb::DbErrorKind::NotFound)
            co_return std::unexpected(kitchen_error_reply(HubError::KitchenTicketNotFound));
        co_return std::unexpected(kitchen_data_unavailable(ticket.error()));
    }
    const auto* body = ticket->body.if_object();
    const auto* db_name = body != nullptr ? body->if_contains("db_name") : nullptr;
    // A deleted document, or one of another collection under this id, is treated like a ticket
    // that does not exist.
    if (ticket->deleted || db_name == nullptr || !db_name->is_string() || db_name->get_string() != "kitchen_tickets")
        co_return std::unexpected(kitchen_error_reply(HubError::KitchenTicketNotFound));
    const auto* check_id = body->if_contains("checkId");
    // A ticket without a check id yields the empty text. The event's own check id cannot be empty
    // by then, so the caller's comparison ends in a mismatch.
    co_return check_id != nullptr && check_id->is_string() ? std::string(check_id->get_string()) : std::string();
}

Reply stored(std::string_view ticket_id, std::string_view status, bool idempotent) {
    return kitchen_json_reply(200,
                              json::object{{"idempotent", idempotent}, {"status", status}, {"ticketId", ticket_id}});
}

}  // namespace

std::optional<HubError> validate_kitchen_status_event(const json::value& body, std::string_view ticket_id,
                                                      std::string_view device_id,
                                                      const std::optional<std::string>& hub_tenant, int64_t now) {
    if (!body.is_object()) return HubError::KitchenEventNotObject;
    const EventCheck check{body.get_object(), ticket_id, device_id, hub_tenant, now};
    for (const auto& rule : EVENT_RULES) {
        // Stops at the first broken rule, so later rules may count on the earlier ones.
        if (!rule.holds(check)) return rule.refusal;
    }
    return std::nullopt;
}

boost::asio::awaitable<Reply> kitchen_ticket_status(const KitchenState& state, std::string_view ticket_id,
                                                    const dorvikdb::server::Request& request, bool body_too_large) {
    // The ticket id and the request are borrowed across suspensions, so the caller must keep both
    // alive until the reply is ready.
    auto device = authenticate_kitchen_device(state, request.headers);
    if (!device) co_return std::move(device.error());
    // Either the caller already found the body too large or its size shows it here; in both cases
    // nothing is parsed.
    if (body_too_large || request.body.size() > KITCHEN_STATUS_BODY_LIMIT) co_return Reply{.status = 413};
    auto parsed = common::json::parse(request.body);
    if (!parsed) co_return kitchen_error_reply(HubError::KitchenEventNotJson);
    const int64_t now = state.now_ms();
    if (const auto refusal = validate_kitchen_status_event(*parsed, ticket_id, device->id, state.tenant_id, now))
        co_return kitchen_error_reply(*refusal);

    // Validation has proved this an object with text in the members read below, so they are
    // accessed without further checks.
    auto& event = parsed->get_object();
    auto check_id = co_await ticket_check_id(state, ticket_id);
    if (!check_id) co_return std::move(check_id.error());
    if (*check_id != event.at("checkId").get_string())
        co_return kitchen_error_reply(HubError::KitchenEventCheckMismatch);

    // Both texts are copied now, because the id is erased from the body and the body is then moved
    // into the write, while the reply still needs the status.
    const std::string event_id(event.at("_id").get_string());
    const std::string status(event.at("status").get_string());
    event.erase("_id");
    // Written under the user context of a LAN peer, not with the plain store handle that read the
    // ticket. No revision is given, so an event already stored under the id gives a conflict and
    // is not overwritten.
    const auto written = co_await state.store.with_user_ctx(lan_hub::lan_user_ctx(lan_hub::HubCaller::lan_peer))
                             .put(event_id, std::move(*parsed));
    if (written) co_return stored(ticket_id, status, false);
    switch (written.error().kind()) {
        case dorvikdb::DbErrorKind::Conflict:
            // This status was reported before. The display gets the same 200 with idempotent set
            // to true, and the first event keeps its times.
            co_return stored(ticket_id, status, true);
        case dorvikdb::DbErrorKind::Forbidden:
            common::log_error(LAN_TAG, "Mutfak olayı reddedildi: {}", written.error().message());
            co_return kitchen_error_reply(HubError::KitchenEventRefused);
        default:
            co_return kitchen_data_unavailable(written.error());
    }
}

}  // namespace tezgaro::lan_kitchen
