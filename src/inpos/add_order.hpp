// The argument `body` of inpos_add_order, sent on as the body of the service's add-order call with every
// member (numbers as JSON numbers: a quantity of 2 goes out as 2.0).
#pragma once

#include "common/record.hpp"

#include <boost/json/value.hpp>

#include <cstdint>
#include <string>
#include <vector>

namespace tezgaro::inpos {

// One line of the order; the request below holds a list of these, and the item can also be read
// alone through its own reader.
struct InposAddOrderItem {
    std::string name;
    double quantity = 0;
    double unitPrice = 0;
    int64_t vat = 0;  // a whole percentage, 10 or 20, not 0.1

    // Pairs each JSON key with its member. A new member has to be added here as well, or it takes
    // no part in the JSON.
    static constexpr auto json_record() {
        using namespace common::json::fields;
        using R = InposAddOrderItem;
        return common::json::record<R>("InposAddOrderItem", required("name", &R::name),
                                       required("quantity", &R::quantity), required("unitPrice", &R::unitPrice),
                                       required("vat", &R::vat))
            .with(common::json::Overlong::fewer_elements);
    }
};

// Holds the amounts as the caller gave them: nothing here works out a total or checks that the
// items, the discount and the sums agree.
struct InposAddOrderRequest {
    std::string matchId;
    std::vector<std::string> csn;
    std::string name;
    int64_t no = 0;
    double totalAmount = 0;
    double subtotalAmount = 0;
    double discountRate = 0;
    double discountAmount = 0;
    std::vector<InposAddOrderItem> items;
    // Required like the other nine members, so the default values above do not stand in for keys
    // left out.
    std::string note;

    static constexpr auto json_record() {
        using namespace common::json::fields;
        using R = InposAddOrderRequest;
        return common::json::record<R>(
                   "InposAddOrderRequest", required("matchId", &R::matchId), required("csn", &R::csn),
                   required("name", &R::name), required("no", &R::no), required("totalAmount", &R::totalAmount),
                   required("subtotalAmount", &R::subtotalAmount), required("discountRate", &R::discountRate),
                   required("discountAmount", &R::discountAmount), required("items", &R::items),
                   required("note", &R::note))
            .with(common::json::Overlong::fewer_elements);
    }
};

// Turns the argument into the typed request, or into the decoder's error; inline because the
// header may be included by several sources.
inline common::json::Read<InposAddOrderRequest> read_inpos_add_order_request(const boost::json::value& value) {
    return common::json::decode_value<InposAddOrderRequest>(value);
}
// Uses the same item record as the list inside a request, so both accept the same members.
inline common::json::Read<InposAddOrderItem> read_inpos_add_order_item(const boost::json::value& value) {
    return common::json::decode_value<InposAddOrderItem>(value);
}

}  // namespace tezgaro::inpos
