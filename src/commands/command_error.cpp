#include "commands/command_error.hpp"

#include <boost/json/object.hpp>

#include <utility>

namespace tezgaro::commands {

boost::json::value CommandError::to_json() && {
    boost::json::object out;
    out.reserve(2);
    out.emplace("code", std::move(code));
    out.emplace("detail", std::move(detail));
    return out;
}

std::expected<void, CommandError> lan_server_error_to_command_error(
    std::expected<void, lan_hub::LanHubStartError> started) {
    if (started) return {};
    return std::unexpected(CommandError{std::string(LAN_SERVER_CODE), started.error().text()});
}

}  // namespace tezgaro::commands
