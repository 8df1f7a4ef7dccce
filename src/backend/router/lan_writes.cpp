/*
 * Holds the LAN's writes back by one atomic flag, shared between the handler that sets it and the
 * check that reads it.
 */
#include "backend/router/lan_writes.hpp"

#include "backend/router/write_gate.hpp"

#include <common/json.hpp>

namespace tezgaro::backend {

namespace server = dorvikdb::server;

// The flag is tested first, so an open switch never asks the gate for a decision.
bool lan_write_refused(const LanWriteSwitch& writes, const server::Request& head, const server::Context& context) {
    return writes.closed.load() && gate_decision(head, context).lock != GateLock::None;
}

// The flag stores the opposite of "open"; a body answered with 400 leaves it unchanged.
server::Handler lan_writes_handler(std::shared_ptr<LanWriteSwitch> writes) {
    return [writes](server::Request& request, server::Context&) -> boost::asio::awaitable<server::Reply> {
        const auto parsed = common::json::parse(request.body);
        if (!parsed || !parsed->is_object()) co_return server::Reply{.status = 400};
        const auto body = common::json::decode<LanWritesBody>(request.body);
        if (!body) co_return server::Reply{.status = 400};
        writes->closed.store(!body->open);
        co_return server::json_text_reply(200, body->open ? R"({"open":true})" : R"({"open":false})");
    };
}

}  // namespace tezgaro::backend
