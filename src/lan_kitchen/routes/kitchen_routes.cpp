/*
 * Binds the kitchen endpoints to handlers over one shared, constant KitchenState. The registry
 * behind it does change, so the code here reaches it under the slot's mutex, mostly through
 * `locked`, which also supplies the time. Device endpoints go through authenticate_kitchen_device
 * before they do their work. The short handlers build their reply at once and wrap it with
 * `answer`; the board, printers and status handlers return coroutines that work on the shared
 * state.
 */
#include "lan_kitchen/routes/kitchen_routes.hpp"

#include "common/json.hpp"
#include "common/time.hpp"
#include "lan_hub/pairing_attempts.hpp"
#include "lan_kitchen/list_order.hpp"
#include "lan_kitchen/routes/kitchen_printers_private.hpp"
#include "lan_kitchen/routes/kitchen_reply_private.hpp"
#include "lan_kitchen/routes/ticket_feed_private.hpp"
#include "lan_kitchen/routes/ticket_status.hpp"
#include "primary_workers/kitchen/display_selections.hpp"

#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace tezgaro::lan_kitchen {

namespace {

using dorvikdb::server::Context;
using dorvikdb::server::Reply;
using dorvikdb::server::Request;
using lan_hub::HubError;

using SharedState = std::shared_ptr<const KitchenState>;

// Takes the reply by value, so the finished reply lives in the coroutine until it is awaited.
boost::asio::awaitable<Reply> answer(Reply reply) { co_return reply; }

// Runs `operation` on the registry under its lock, with the instant read after taking it.
template <class Operation>
auto locked(const KitchenState& state, Operation operation) {
    // Reading the clock inside the lock keeps instants in the order of the operations; read
    // before, a caller that had to wait would bring an older time than the one ahead of it used.
    // The plain `auto` return drops references, so the result leaves the lock as a value.
    std::lock_guard lock(state.registry->mutex);
    return operation(state.registry->registry, state.now_ms());
}

Reply pair(const KitchenState& state, const Request& request, const Context& context) {
    // An oversized body is handed on as none, so its text is not parsed.
    const std::optional<PairBody> body =
        read_pair_body(context.body_too_large ? std::nullopt : std::optional<std::string_view>(request.body));
    if (!body) return kitchen_error_reply(HubError::KitchenPairBodyInvalid);
    const std::string client =
        lan_hub::pairing_client_key(context.peer ? std::optional(context.peer->to_string()) : std::nullopt);
    // Just the registry call runs under the lock; the JSON is written after `locked` has returned.
    return kitchen_json_reply(locked(state, [&](KitchenRegistry& registry, int64_t now) {
        return pair_kitchen_device(registry, *body, client, now);
    }));
}

Reply me(const KitchenState& state, const Request& request) {
    auto device = authenticate_kitchen_device(state, request.headers);
    if (!device) return std::move(device.error());
    // A display polls this: written straight, members in name order as the sorted writer has them, without an
    // object built only to be written.
    std::string body = R"({"deviceId":)";
    common::json::write_string(body, device->id);
    body += R"(,"name":)";
    common::json::write_string(body, device->name);
    // Without a tenant the member is left out, not written as null. With one, the body reads
    // {"deviceId":"d1","name":"Bar","tenantId":"t1"}; a new member must be added at its sorted
    // place.
    if (state.tenant_id) {
        body += R"(,"tenantId":)";
        common::json::write_string(body, *state.tenant_id);
    }
    body += '}';
    return kitchen_json_text_reply(200, std::move(body));
}

Reply issue_code(const KitchenState& state) {
    auto issued = locked(state, [](KitchenRegistry& registry, int64_t now) { return registry.issue_pairing_code(now); });
    // The registry's message is appended to the reason, so the till sees why no code was issued.
    if (!issued) return kitchen_error_reply(HubError::KitchenCodeUnavailable, issued.error().message);
    return kitchen_json_reply(
        201, boost::json::object{{"code", issued->display()}, {"expiresAt", common::format_rfc3339_ms(issued->expiresAt)}});
}

Reply remove(const KitchenState& state, const std::string& device_id) {
    const bool removed = locked(state, [&](KitchenRegistry& registry, int64_t now) {
        return remove_kitchen_device(registry, device_id, now);
    });
    if (!removed) return kitchen_error_reply(HubError::KitchenDeviceNotFound);
    return Reply{.status = 204};
}

}  // namespace

std::expected<AuthenticatedDevice, Reply> authenticate_kitchen_device(const KitchenState& state,
                                                                      const dorvikdb::server::Headers& headers) {
    // A request without a token is answered before the registry lock is taken.
    const std::optional<std::string_view> token = device_token(headers);
    if (!token) return std::unexpected(kitchen_error_reply(HubError::KitchenTokenMissing));
    auto device = locked(state, [&](KitchenRegistry& registry, int64_t now) {
        return authenticate_device(registry, *token, now);
    });
    // Whatever made authenticate_device return no display, the caller gets this one answer.
    if (!device) return std::unexpected(kitchen_error_reply(HubError::KitchenDeviceRevoked));
    return std::move(*device);
}

boost::json::object list_kitchen_devices(const KitchenRegistry& registry) {
    // The refs point at the map's own keys and records, so sorting moves pointers instead of
    // records. They hold only while the registry is unchanged, hence the caller's lock.
    std::vector<DeviceRef> refs;
    refs.reserve(registry.devices().size());
    for (const auto& [id, record] : registry.devices()) refs.emplace_back(&id, &record);
    sort_refs_by_paired_at_desc(refs);
    return {{"devices", primary_workers::kitchen::kitchen_device_json(refs)}, {"limit", KITCHEN_DEVICES_MAX}};
}

KitchenHandlers kitchen_handlers(KitchenState state) {
    // The handlers share this one state, and each that captures it keeps it alive. The coroutines
    // started below receive a plain reference to it, so a handler must outlive the awaitable it
    // returned.
    const SharedState shared = std::make_shared<const KitchenState>(std::move(state));
    return {
        .app_redirect = [](Request&, Context&) { return answer(kitchen_app_redirect()); },
        .app_index = [shared](Request&, Context&) { return answer(serve_kitchen_file(shared->app_files, "")); },
        .app_file =
            [shared](Request&, Context& context) {
                return answer(serve_kitchen_file(shared->app_files, context.param("path")));
            },
        .pair = [shared](Request& request, Context& context) { return answer(pair(*shared, request, context)); },
        .me = [shared](Request& request, Context&) { return answer(me(*shared, request)); },
        .pairing_codes = [shared](Request&, Context&) { return answer(issue_code(*shared)); },
        .devices =
            [shared](Request&, Context&) {
                // The lock lasts until the reply is fully written, since the list is read from the
                // registry itself. It is released on return, before the awaitable runs, so it is
                // not held across a suspension.
                std::lock_guard lock(shared->registry->mutex);
                return answer(kitchen_json_reply(200, list_kitchen_devices(shared->registry->registry)));
            },
        .remove_device =
            [shared](Request&, Context& context) { return answer(remove(*shared, context.param("device_id"))); },
        .tickets = [shared](Request& request, Context&) { return kitchen_ticket_feed(*shared, request); },
        .printers = [shared](Request& request, Context&) { return kitchen_printers(*shared, request); },
        .ticket_status =
            [shared](Request& request, Context& context) {
                // The size flag is passed on, leaving the answer to an oversized body to the
                // status handler.
                return kitchen_ticket_status(*shared, context.param("ticket_id"), request, context.body_too_large);
            },
    };
}

}  // namespace tezgaro::lan_kitchen
