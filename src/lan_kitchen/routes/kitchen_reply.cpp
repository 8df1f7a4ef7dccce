/*
 * Builds the kitchen's JSON replies in a chain: an error becomes a KitchenReply, that a status and
 * value, that a text, and the last step sets the status and cache header for all of them.
 */
#include "lan_kitchen/routes/kitchen_reply_private.hpp"

#include "common/json.hpp"

#include <utility>

namespace tezgaro::lan_kitchen {

dorvikdb::server::Reply kitchen_json_text_reply(unsigned status, std::string text) {
    // Checked before narrowing to 16 bits: 65736 would otherwise wrap to 200.
    const bool valid = status >= 100 && status <= 999;
    dorvikdb::server::Reply reply =
        dorvikdb::server::json_text_reply(valid ? static_cast<uint16_t>(status) : 500, std::move(text));
    reply.headers.set("Cache-Control", "no-store");
    return reply;
}

dorvikdb::server::Reply kitchen_json_reply(unsigned status, const boost::json::value& value) {
    return kitchen_json_text_reply(status, common::json::to_string(value));
}

dorvikdb::server::Reply kitchen_json_reply(const KitchenReply& reply) {
    return kitchen_json_reply(reply.status, reply.body);
}

dorvikdb::server::Reply kitchen_error_reply(lan_hub::HubError kind, std::string_view reason_tail) {
    return kitchen_json_reply(kitchen_refusal(kind, reason_tail));
}

}  // namespace tezgaro::lan_kitchen
