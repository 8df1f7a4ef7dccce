// One extra of an order line (QR-menu and marketplace orders), stored in the `extras` list of the payload of
// a `ticket_line_added` event.
#pragma once

#include "common/record.hpp"

#include <boost/json/array.hpp>
#include <boost/json/value.hpp>

#include <cstdint>
#include <span>
#include <string>

namespace tezgaro::primary_workers::orders {

struct LineExtra {
    std::string name;
    int64_t price = 0;  // kuruş; may be negative

    // {"name":…,"price":…}, the price a JSON integer.
    boost::json::value to_json() const;

    static constexpr auto json_record() {
        using namespace common::json::fields;
        return common::json::record<LineExtra>("LineExtra", required("name", &LineExtra::name),
                                               required("price", &LineExtra::price));
    }
};

// The extras in list order; none gives an empty array.
boost::json::array extras_to_json(std::span<const LineExtra> extras);

}  // namespace tezgaro::primary_workers::orders
