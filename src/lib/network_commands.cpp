/*
 * Answers two commands with text read from the network layer.
 */
#include "lib/network_commands_private.hpp"

#include "network/network_status.hpp"

#include <boost/json/string.hpp>

namespace tezgaro::lib {

void attach_network_bodies(commands::CommandBodies& bodies) {
    bodies.attach("network_status", [](commands::CommandCall&) -> commands::CommandResult {
        return boost::json::value(boost::json::string(network::network_status()));
    });
    bodies.attach("get_local_ip", [](commands::CommandCall&) -> commands::CommandResult {
        auto address = network::get_local_ip();
        if (!address) {
            // The error code is the same for each failure of the address lookup; what differs is
            // the detail, which becomes the message.
            return std::unexpected(
                commands::CommandError{std::string(network::LOCAL_IP_CODE), std::move(address.error().detail)});
        }
        return boost::json::value(boost::json::string(*address));
    });
}

}  // namespace tezgaro::lib
