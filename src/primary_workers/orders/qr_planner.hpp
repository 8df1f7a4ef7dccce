// QR-menu order lines: what the QR menu may not sell, and one planned line per ordered item checked against the
// catalogue, or the first refusal. Pure.
#pragma once

#include "primary_workers/orders/line_extra.hpp"
#include "primary_workers/orders/planner.hpp"

#include <boost/json/value.hpp>

#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <variant>
#include <vector>

namespace tezgaro::primary_workers::orders {

using TextSet = std::set<std::string, std::less<>>;

struct QrAvailability {
    TextSet hidden;
    TextSet unavailable;
};

struct QrPlannedLine {
    std::string operation_id;  // "rorir" and 59 hex digits
    std::string line_id;
    std::string product_id;
    std::string product_name_snapshot;
    std::vector<LineExtra> extras;  // prices from the catalogue
    std::string note;
    int64_t unit_price = 0;  // the guest's, as the order gives it
    uint64_t quantity = 1;
    double tax_rate = 0;
    // What the catalogue asks for the line (the chosen option's price, else the product's); none when it names
    // no price.
    std::optional<int64_t> catalog_unit_price;
    bool extras_priced_as_catalog = true;  // every extra the order gives a price for gives the catalogue's
};

// The refusal of one order; the variants in the order the planning checks them.
class QrLineError {
public:
    enum class Kind : uint8_t {
        MissingOrderId,
        NoItems,
        MissingProductId,
        MissingLineId,
        ProductNotFound,     // the product id
        ProductUnavailable,  // the product id
        ProductHidden,       // the product id
        OptionNotFound,      // the product name
        OptionNotSelected,   // the product name
        InvalidExtraName,
        ExtraNotInCatalog,  // the extra's name
        InvalidPrice,       // the product name
        InvalidQuantity,    // the product name
    };

    explicit QrLineError(Kind kind, std::string data = {}) : kind_(kind), data_(std::move(data)) {}
    Kind kind() const { return kind_; }
    const std::string& data() const { return data_; }
    std::string text() const;

private:
    Kind kind_;
    std::string data_;
};

QrAvailability build_qr_availability(std::span<const boost::json::value> products,
                                     std::span<const boost::json::value> overrides);

std::expected<std::vector<QrPlannedLine>, QrLineError> plan_qr_order_lines(const boost::json::value& order,
                                                                           const ProductIndex& products,
                                                                           const TextSet& hidden,
                                                                           const TextSet& unavailable);

// The orders whose `status` is "READY" or "WAITING" and whose text `_id` is not in `handled`, in their order.
std::vector<boost::json::value> pending_qr_order_ids(std::vector<boost::json::value> orders, const TextSet& handled);

// The line id of the first line whose price is not the catalogue's (its unit price, or an extra's price the
// order gives); none when every line's is. A QR order sets its prices on the guest's phone.
std::optional<std::string> first_price_mismatch(std::span<const QrPlannedLine> lines);

}  // namespace tezgaro::primary_workers::orders
