// The documents the Orders worker writes: every check event and marketplace event through one envelope, the
// approved QR order, and the log texts of the intake in one table.
#pragma once

#include "primary_workers/mod.hpp"
#include "primary_workers/orders/planner.hpp"
#include "primary_workers/orders/qr_planner.hpp"

#include <dorvikdb/error.hpp>

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tezgaro::primary_workers::orders {

inline constexpr std::string_view ORDERS_TAG = "[PrimaryWorkers::Orders]";
inline constexpr std::string_view AUTO_ACCEPT_ACTOR = "system:auto-accept";
inline constexpr std::string_view CHECK_EVENT_ID_PREFIX = "check-event:";
inline constexpr std::string_view MARKETPLACE_EVENT_ID_PREFIX = "marketplace-event:";

// The log lines of the intake: each is the text, the order or event id in parentheses, ": " and the detail.
enum class OrdersLog : uint8_t {
    QrRefused,
    QrLineGate,
    QrLineWrite,
    QrApproval,
    QrCompensationGate,
    QrCompensationWrite,
    MarketplaceTotal,
    MarketplaceOpeningGate,
    MarketplaceOpeningDoc,
    MarketplaceLineGate,
    MarketplaceLineDoc,
    MarketplaceAcceptGate,
    MarketplaceEventsWrite,
    MarketplaceEventsIncomplete,
    MarketplaceAcceptWrite,
};

// "<text> (<subject>): <detail>"; the log line adds the tag and escapes control characters.
std::string orders_log_line(OrdersLog kind, std::string_view subject, std::string_view detail);
void log_orders(OrdersLog kind, std::string_view subject, std::string_view detail);

// What the events of one order share: the check (or order) they belong to, who, when, the day and the channel.
struct EventHead {
    std::string_view aggregate_id;
    std::string_view actor_id;
    std::string_view occurred_at;
    std::string_view business_day_id;  // check events only
    std::string_view channel;          // check events only: "table" or "marketplace"
};

// The check event by this till: `_id` "check-event:" + operation id, tenant and location as the context gives
// them ("local" without).
boost::json::object check_event(const WorkerContext& context, const EventHead& head, std::string_view operation_id,
                                std::string_view event_type, boost::json::object payload);
// The marketplace event (no day, tenant, location, currency or channel).
boost::json::object marketplace_event(const WorkerContext& context, const EventHead& head,
                                      std::string_view operation_id, std::string_view event_type,
                                      boost::json::object payload);

// The tenant of the written events: the organization, else the tenant, else "local"; the location: the
// tenant, else "local".
std::string event_tenant(const WorkerContext& context);
std::string event_location(const WorkerContext& context);

// QR orders.
std::string qr_void_operation_id(std::string_view order_id, std::string_view line_id);
boost::json::object qr_line_event(const WorkerContext& context, const QrPlannedLine& line, std::string_view check_id,
                                  std::string_view day_id, std::string_view actor, std::string_view occurred_at);
boost::json::object qr_void_event(const WorkerContext& context, const QrPlannedLine& line, std::string_view order_id,
                                  std::string_view check_id, std::string_view day_id, std::string_view occurred_at);
// The ordering party: `participantId`, else the `user`'s `id`, else its `name` (non-empty text), else
// "qr-menu-customer".
std::string qr_actor(const boost::json::value& order);

// Marketplace orders.
boost::json::object marketplace_opening_event(const WorkerContext& context, const MarketplaceCheckIds& ids,
                                              std::string_view order_id, std::string_view table_id,
                                              std::string_view check_no, std::string_view day_id,
                                              std::string_view occurred_at);
boost::json::object marketplace_line_event(const WorkerContext& context, const MarketplaceCheckIds& ids,
                                           const MarketplaceLine& line, size_t n, size_t line_count,
                                           std::string_view day_id, std::string_view occurred_at);
boost::json::object marketplace_accept_event(const WorkerContext& context, const MarketplaceOrderPlan& plan,
                                             const MarketplaceCheckIds& ids, std::string_view occurred_at);

// One text per result that is neither a success nor a "conflict": the id, ": " and the reason ("bilinmeyen
// hata" without one), in list order.
std::vector<std::string> bulk_results_to_failures(std::span<const dorvikdb::DocResult> results);

}  // namespace tezgaro::primary_workers::orders
