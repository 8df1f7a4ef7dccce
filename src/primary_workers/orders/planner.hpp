// The marketplace planner: the pending orders of the marketplace events, the ids of an order's check and events,
// its lines (one per unit), the total check and the check numbers of a register's day. Pure.
#pragma once

#include "primary_workers/orders/line_extra.hpp"

#include <boost/json/value.hpp>

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tezgaro::primary_workers::orders {

struct MarketplaceOrderPlan {
    std::optional<int64_t> total_kurus;
    std::string aggregate_id;
    std::string platform;
    std::string platform_order_id;
    std::vector<boost::json::value> items;
    std::optional<std::string> customer_note;
    std::optional<std::string> occurred_at;
    std::optional<std::string> accept_deadline_at;
    uint64_t prep_minutes = 20;
};

struct MarketplaceLine {
    std::string product_id;
    std::string product_name_snapshot;
    std::vector<LineExtra> extras;
    std::string note;
    int64_t unit_price = 0;
    double tax_rate = 10;
};

struct MarketplaceCheckIds {
    std::string check_id;    // "check-mp-" and 32 hex digits
    std::string event_stem;  // "mp" and 38 hex digits
};

// Why an order is not accepted automatically; two are equal when kind and numbers are.
struct MarketplaceTotalError {
    enum class Kind : uint8_t {
        TotalMissing,
        TotalNegative,
        ItemUnitPriceInvalid,
        ItemQuantityInvalid,
        OptionPriceInvalid,
        LineSumOverflow,
        TotalMismatch,
        ItemQuantityTooLarge,  // before any line is built: a bound on what one order may make
    };
    Kind kind;
    int64_t first = 0;   // TotalNegative: the total; TotalMismatch: the sum; ItemQuantityTooLarge: the units
    int64_t second = 0;  // TotalMismatch: the total

    std::string text() const;
    friend bool operator==(const MarketplaceTotalError&, const MarketplaceTotalError&) = default;
};

// The most units one item, and the most lines one order, may make.
inline constexpr uint64_t MAX_ITEM_UNITS = 1000;
inline constexpr uint64_t MAX_ORDER_LINES = 5000;

using ProductIndex = std::unordered_map<std::string, const boost::json::value*>;

// By `_id`; documents without a text `_id` left out, the later of two equal ids kept. Points into `docs`.
ProductIndex index_products_by_id(std::span<const boost::json::value> docs);

namespace planner {

// The orders with a received event and no accepted, rejected or cancelled one, in byte order of their ids.
// `docs` in `_id` order.
std::vector<MarketplaceOrderPlan> plan_marketplace_orders(std::span<const boost::json::value* const> docs);
std::vector<MarketplaceOrderPlan> plan_marketplace_orders(std::span<const boost::json::value> docs);

MarketplaceCheckIds marketplace_check_ids(std::string_view order_id);
std::string marketplace_accept_operation_id(std::string_view order_id);

// The units of one item: its `quantity` rounded half away from zero, at least 1; 1 without a number.
uint64_t item_units(const boost::json::value& item);
// ItemQuantityTooLarge when an item makes more than MAX_ITEM_UNITS units or the order more than MAX_ORDER_LINES.
std::optional<MarketplaceTotalError> check_marketplace_units(const MarketplaceOrderPlan& plan);

// One line per unit. The caller bounds the units first (check_marketplace_units).
std::vector<MarketplaceLine> map_marketplace_lines(const MarketplaceOrderPlan& plan, const ProductIndex& products);

std::optional<MarketplaceTotalError> check_marketplace_total(const MarketplaceOrderPlan& plan,
                                                             std::span<const MarketplaceLine> lines);

std::optional<uint64_t> parse_check_no(const boost::json::value* value);
std::string format_check_no(std::string_view terminal_id, uint64_t number);
std::string next_check_no(std::span<const boost::json::value* const> check_events, std::string_view terminal_id,
                          std::string_view business_day_id);

}  // namespace planner

// The `_id` of every "ticket_opened" event of the business day.
std::set<std::string, std::less<>> open_check_event_ids(std::span<const boost::json::value* const> check_events,
                                                        std::string_view business_day_id);

// The plans whose order is not in `handled`, in their order.
std::vector<MarketplaceOrderPlan> skip_handled_orders(std::vector<MarketplaceOrderPlan> plans,
                                                      const std::set<std::string, std::less<>>& handled);

}  // namespace tezgaro::primary_workers::orders
