/*
 * Builds the JSON documents for QR and marketplace orders and the warning lines for their
 * failures, without writing anything to the store itself. Each order-specific builder fills a
 * payload, derives or takes over an operation id and passes both to `check_event` or
 * `marketplace_event`, which add their own members to one shared envelope. The document `_id`
 * comes from the operation id, so building the same operation again gives the same `_id`. Once a
 * bulk write has answered, `bulk_results_to_failures` picks out the results worth reporting and
 * passes over conflicts. No state is shared between calls.
 */
#include "primary_workers/orders/events_private.hpp"

#include "primary_workers/orders/json_access_private.hpp"
#include "primary_workers/orders/operation_id_private.hpp"

#include <common/log.hpp>

#include <boost/json/array.hpp>

#include <array>

namespace tezgaro::primary_workers::orders {

namespace json = boost::json;

namespace {

// Indexed by the numeric value of `OrdersLog`, so both lists must keep the same order and length:
// `QrApproval` is 3 and picks the fourth text. A new enumerator needs its text at the same
// position, since the lookup does no range check.
constexpr std::array<std::string_view, 15> LOG_TEXTS = {
    "QR siparişi otomatik onaylanamadı",
    "QR siparişi şema kapısından geçmedi",
    "QR kalem olayı yazılamadı",
    "QR sipariş durumu APPROVED yapılamadı",
    "QR telafi iptal olayı şema kapısından geçmedi",
    "QR yarış telafisi yazılamadı",
    "Pazaryeri siparişi toplam uyuşmazlığı nedeniyle otomatik onaylanmadı",
    "Pazaryeri açılış olayı şema kapısından geçmedi",
    "Pazaryeri açılış olayı oluşturulamadı",
    "Pazaryeri satır olayı şema kapısından geçmedi",
    "Pazaryeri satır olayı oluşturulamadı",
    "Pazaryeri kabul olayı şema kapısından geçmedi",
    "Pazaryeri adisyon olayları yazılamadı",
    "Pazaryeri adisyon olayları eksik yazıldı",
    "Pazaryeri kabul olayı yazılamadı",
};

constexpr std::string_view LOCAL = "local";
constexpr std::string_view QR_DEFAULT_ACTOR = "qr-menu-customer";
constexpr std::string_view QR_VOID_REASON = "QR siparişi iptal/red yarışı";

// Holds the members both event kinds have in common. The id is prefix plus operation id, so
// "check-event:" and "abc" give "check-event:abc". The strings are copied into the document, so
// the views in `head` need to live only until the call returns.
json::object envelope(const WorkerContext& context, const EventHead& head, std::string_view id_prefix,
                      std::string_view operation_id, std::string_view event_type) {
    json::object doc;
    // Room for the larger kind: seven members here plus nine in `check_event` make 16, while a
    // marketplace event ends with 12.
    doc.reserve(16);
    doc["_id"] = std::string(id_prefix) + std::string(operation_id);
    doc["operationId"] = operation_id;
    doc["eventType"] = event_type;
    doc["aggregateId"] = head.aggregate_id;
    doc["terminalId"] = context.device_id;
    doc["actorId"] = head.actor_id;
    doc["occurredAt"] = head.occurred_at;
    return doc;
}

}  // namespace

std::string orders_log_line(OrdersLog kind, std::string_view subject, std::string_view detail) {
    std::string line(LOG_TEXTS[static_cast<size_t>(kind)]);
    line += " (";
    line += subject;
    line += "): ";
    line += detail;
    return line;
}

// The log escapes what came from guests' phones (control characters) on the way out.
void log_orders(OrdersLog kind, std::string_view subject, std::string_view detail) {
    common::log_line(common::LogLevel::warn, ORDERS_TAG, orders_log_line(kind, subject, detail));
}

// With organization "org1" and tenant "t1" an event gets `tenantId` "org1" and `locationId` "t1";
// with only the tenant, both are "t1". Only presence is tested here, which relies on
// `WorkerContext::make` having turned blank ids into none.
std::string event_tenant(const WorkerContext& context) {
    if (context.organization_id) return *context.organization_id;
    if (context.tenant_id) return *context.tenant_id;
    return std::string(LOCAL);
}

std::string event_location(const WorkerContext& context) { return context.tenant_id.value_or(std::string(LOCAL)); }

json::object check_event(const WorkerContext& context, const EventHead& head, std::string_view operation_id,
                         std::string_view event_type, json::object payload) {
    json::object doc = envelope(context, head, CHECK_EVENT_ID_PREFIX, operation_id, event_type);
    doc["type"] = "check_event";
    doc["db_name"] = "check_events";
    doc["schemaVersion"] = 2;
    doc["businessDayId"] = head.business_day_id;
    doc["tenantId"] = event_tenant(context);
    doc["locationId"] = event_location(context);
    doc["currency"] = "TRY";
    doc["channel"] = head.channel;
    doc["payload"] = std::move(payload);
    return doc;
}

// Reads only the first three fields of `head`; a day or channel set there would not reach the
// document.
json::object marketplace_event(const WorkerContext& context, const EventHead& head, std::string_view operation_id,
                               std::string_view event_type, json::object payload) {
    json::object doc = envelope(context, head, MARKETPLACE_EVENT_ID_PREFIX, operation_id, event_type);
    doc["type"] = "marketplace_event";
    doc["db_name"] = "marketplace_events";
    doc["schemaVersion"] = 1;
    doc["source"] = "device";
    doc["payload"] = std::move(payload);
    return doc;
}

std::string qr_void_operation_id(std::string_view order_id, std::string_view line_id) {
    return stable_operation_id("qrvoid", {order_id, line_id});
}

// The fields of `EventHead` are filled by position and are all string views, so the compiler would
// not notice two swapped ones: check, actor, time, day, channel.
json::object qr_line_event(const WorkerContext& context, const QrPlannedLine& line, std::string_view check_id,
                           std::string_view day_id, std::string_view actor, std::string_view occurred_at) {
    json::object payload;
    payload["lineId"] = line.line_id;
    payload["productId"] = line.product_id;
    payload["productNameSnapshot"] = line.product_name_snapshot;
    payload["unitPrice"] = line.unit_price;
    payload["quantity"] = line.quantity;
    payload["taxRate"] = line.tax_rate;
    payload["extras"] = extras_to_json(line.extras);
    payload["note"] = line.note;
    return check_event(context, {check_id, actor, occurred_at, day_id, "table"}, line.operation_id, "ticket_line_added",
                       std::move(payload));
}

// The void has an operation id of its own, derived from the order and line ids, so repeating the
// compensation for a line yields the same `_id`.
json::object qr_void_event(const WorkerContext& context, const QrPlannedLine& line, std::string_view order_id,
                           std::string_view check_id, std::string_view day_id, std::string_view occurred_at) {
    const std::string operation_id = qr_void_operation_id(order_id, line.line_id);
    json::object payload;
    // Must equal the `_id` that `qr_line_event` gives this line through the envelope, hence the
    // same prefix and the line's own operation id, not the void's.
    payload["targetLineEventId"] = std::string(CHECK_EVENT_ID_PREFIX) + line.operation_id;
    payload["quantity"] = line.quantity;
    payload["reason"] = QR_VOID_REASON;
    payload["prepared"] = false;
    return check_event(context, {check_id, AUTO_ACCEPT_ACTOR, occurred_at, day_id, "table"}, operation_id,
                       "ticket_line_voided", std::move(payload));
}

// An empty or non-text `participantId` counts as missing and the search goes on to `user`. The
// result is a copy, independent of the order document.
std::string qr_actor(const json::value& order) {
    if (const auto participant = non_empty_text_of(order, "participantId")) return std::string(*participant);
    if (const auto* user = member_of(order, "user")) {
        const auto* chosen = member_of(*user, "id");
        // The name is looked at only when `user` has no `id` member at all. An `id` that is
        // present but null, a number or empty text leads to the default actor, even beside a
        // usable name.
        if (chosen == nullptr) chosen = member_of(*user, "name");
        if (chosen != nullptr && chosen->is_string() && !chosen->get_string().empty())
            return std::string(chosen->get_string());
    }
    return std::string(QR_DEFAULT_ACTOR);
}

json::object marketplace_opening_event(const WorkerContext& context, const MarketplaceCheckIds& ids,
                                       std::string_view order_id, std::string_view table_id, std::string_view check_no,
                                       std::string_view day_id, std::string_view occurred_at) {
    // The "-open" suffix keeps this id apart from the "-line-" ids built on the same stem.
    const std::string operation_id = ids.event_stem + "-open";
    json::object payload;
    payload["tableId"] = table_id;
    payload["ownerId"] = AUTO_ACCEPT_ACTOR;
    payload["checkNo"] = check_no;
    payload["channel"] = "marketplace";
    payload["marketplaceOrderId"] = order_id;
    return check_event(context, {ids.check_id, AUTO_ACCEPT_ACTOR, occurred_at, day_id, "marketplace"}, operation_id,
                       "ticket_opened", std::move(payload));
}

// `n` must differ for each line event of a check, because it alone separates their ids. With stem
// "s" and `n` 2 the operation id is "s-line-2", the `lineId` "line-s-line-2" and the `_id`
// "check-event:s-line-2".
json::object marketplace_line_event(const WorkerContext& context, const MarketplaceCheckIds& ids,
                                    const MarketplaceLine& line, size_t n, size_t line_count, std::string_view day_id,
                                    std::string_view occurred_at) {
    const std::string operation_id = ids.event_stem + "-line-" + std::to_string(n);
    json::object payload;
    payload["lineId"] = "line-" + operation_id;
    payload["productId"] = line.product_id;
    payload["productNameSnapshot"] = line.product_name_snapshot;
    payload["unitPrice"] = line.unit_price;
    payload["quantity"] = 1u;
    payload["taxRate"] = line.tax_rate;
    payload["orderLineCount"] = static_cast<uint64_t>(line_count);
    // Empty extras and notes are left out altogether, whereas `qr_line_event` writes both members
    // every time.
    if (!line.extras.empty()) payload["extras"] = extras_to_json(line.extras);
    if (!line.note.empty()) payload["note"] = line.note;
    return check_event(context, {ids.check_id, AUTO_ACCEPT_ACTOR, occurred_at, day_id, "marketplace"}, operation_id,
                       "ticket_line_added", std::move(payload));
}

json::object marketplace_accept_event(const WorkerContext& context, const MarketplaceOrderPlan& plan,
                                      const MarketplaceCheckIds& ids, std::string_view occurred_at) {
    // Derived from the order's aggregate id and not from the check's event stem, so the acceptance
    // keeps its id whatever check it names.
    const std::string operation_id = planner::marketplace_accept_operation_id(plan.aggregate_id);
    json::object payload;
    payload["platform"] = plan.platform;
    payload["platformOrderId"] = plan.platform_order_id;
    payload["checkId"] = ids.check_id;
    payload["prepMinutes"] = plan.prep_minutes;
    // Day and channel stay empty views, as `marketplace_event` does not use them.
    return marketplace_event(context, {plan.aggregate_id, AUTO_ACCEPT_ACTOR, occurred_at}, operation_id,
                             "marketplace_order_accepted", std::move(payload));
}

// A conflict counts as no failure. For one success, one conflict and one error on "x" without a
// reason, the result is the single text "x: bilinmeyen hata". An empty return means no listed
// result failed; documents absent from `results` are not noticed here.
std::vector<std::string> bulk_results_to_failures(std::span<const dorvikdb::DocResult> results) {
    std::vector<std::string> out;
    for (const auto& result : results) {
        if (result.ok || result.error == dorvikdb::DbErrorKind::Conflict) continue;
        out.push_back(result.id + ": " +
                      (result.reason && !result.reason->empty() ? *result.reason : "bilinmeyen hata"));
    }
    return out;
}

}  // namespace tezgaro::primary_workers::orders
