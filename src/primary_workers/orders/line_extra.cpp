/*
 * Turns order-line extras into JSON for the event payload, keeping the list order and writing each
 * price as a signed integer, so a negative price stays negative.
 */
#include "primary_workers/orders/line_extra.hpp"

#include <boost/json/object.hpp>

namespace tezgaro::primary_workers::orders {

boost::json::value LineExtra::to_json() const {
    boost::json::object out;
    out.reserve(2);
    out.emplace("name", name);
    out.emplace("price", price);
    return out;
}

boost::json::array extras_to_json(std::span<const LineExtra> extras) {
    boost::json::array out;
    out.reserve(extras.size());
    for (const LineExtra& extra : extras) out.push_back(extra.to_json());
    return out;
}

}  // namespace tezgaro::primary_workers::orders
