/*
 * Passes a key announced by the front end on to the running hub's identity and then to its status.
 * The command body filters out blank device ids and holds the server slot for the whole update.
 */
#include "lib/primary_service/identity_private.hpp"

#include "lib/primary_service/service_mutex.hpp"

#include "common/text.hpp"

namespace tezgaro::lib::primary_service {

void apply_hub_key_update(lan_hub::LanServer& server, uint64_t generation, std::string_view device_id,
                          std::optional<std::string_view> platform_device_id) {
    std::optional<lan_hub::HubKey> current;
    {
        std::lock_guard lock(server.identity->mutex);
        lan_hub::update_hub_identity(server.identity->identity, lan_hub::HubKey{generation, std::string(device_id)},
                                     platform_device_id);
        // Read back under the same lock, so the status gets the key the identity holds after this
        // update, which need not be the one announced.
        current = server.identity->identity.current_key();
    }
    // Called after the identity's lock is released, so the two locks are not held together.
    server.set_status_key(std::move(current));
}

void attach_identity_body(commands::CommandBodies& bodies) {
    bodies.attach("update_lan_hub", [](commands::CommandCall& call) -> commands::CommandResult {
        const auto generation = call.args.get<uint64_t>(0);
        const auto device_id = common::trim(call.args.get<std::string>(1));
        const auto& platform = call.args.get<std::optional<std::string>>(2);
        // A device id of nothing but white space is empty after trimming. It changes nothing and
        // is still answered with null, as is a call without a running server.
        if (device_id.empty()) return boost::json::value(nullptr);
        call.app.states().app.lan_server.with([&](std::shared_ptr<lan_hub::LanServer>& server) {
            if (server) apply_hub_key_update(*server, generation, device_id, platform);
        });
        return boost::json::value(nullptr);
    });
}

}  // namespace tezgaro::lib::primary_service
