/*
 * Answers a hand-over announcement in three steps: the size of the body, its form, then the
 * comparison with the hub's own key under the slot's lock. Only the last step can change the
 * identity, so a refused body leaves it untouched.
 */
#include "lan_hub/handover.hpp"

#include "lan_hub/hub_error.hpp"
#include "lan_hub/lan_id.hpp"

#include <string_view>

namespace tezgaro::lan_hub {

namespace server = dorvikdb::server;

namespace {

server::Reply empty_reply(uint16_t status) { return server::Reply{.status = status}; }

}  // namespace

boost::asio::awaitable<server::Reply> post_handover(HubIdentitySlot& slot, server::Request& request,
                                                    server::Context& context) {
    // Judged before parsing; 1024 bytes still pass, 1025 give 413.
    if (context.body_too_large || request.body.size() > HANDOVER_BODY_LIMIT) co_return empty_reply(413);
    auto announced = common::json::decode<HubKey>(request.body);
    if (!announced || !is_lan_id(announced->deviceId)) co_return empty_reply(400);
    // The reply shows exactly the state this hand-over produced, so it is built under the lock.
    std::lock_guard lock(slot.mutex);
    if (!slot.identity.record_handover(*announced)) co_return hub_error_reply(HubError::NotNewer);
    co_return server::json_reply(200, slot.identity.to_json(HANDOVER_PROTOCOL_VERSION));
}

server::Handler handover_handler(std::shared_ptr<HubIdentitySlot> slot) {
    // The handler owns a share of the slot, while the coroutine gets only a reference.
    return [slot = std::move(slot)](server::Request& request, server::Context& context) {
        return post_handover(*slot, request, context);
    };
}

}  // namespace tezgaro::lan_hub
