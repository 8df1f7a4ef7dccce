// The commands that answer from constants or from a managed state.
#include "lib/constant_commands_private.hpp"

#include "common/record.hpp"

#include <boost/json/string.hpp>

namespace tezgaro::lib {

namespace {

using commands::CommandCall;
using commands::CommandResult;

// The front end branches on this text; the native side it talks to is the Windows one in every respect it sees.
CommandResult get_platform(CommandCall&) { return boost::json::value(boost::json::string("windows")); }

// The console bridge is off: the front end sends no lines, and any it sends are dropped.
CommandResult dev_console(CommandCall&) { return boost::json::value(nullptr); }
CommandResult dev_console_enabled(CommandCall&) { return boost::json::value(false); }

CommandResult band_gateway_connection(CommandCall& call) {
    auto connection = call.app.states().band.connection->get();
    if (!connection) return boost::json::value(nullptr);
    return common::json::encode_value(*connection);
}

}  // namespace

void attach_constant_bodies(commands::CommandBodies& bodies) {
    bodies.attach("get_platform", get_platform);
    bodies.attach("dev_console", dev_console);
    bodies.attach("dev_console_enabled", dev_console_enabled);
    bodies.attach("band_gateway_connection", band_gateway_connection);
}

}  // namespace tezgaro::lib
