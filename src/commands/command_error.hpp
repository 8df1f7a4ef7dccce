// The error value of every command of the front-end bridge, and the conversion of a failed hub start into it.
#pragma once

#include "common/record.hpp"
#include "lan_hub/start_error.hpp"

#include <boost/json/value.hpp>

#include <expected>
#include <string>
#include <string_view>

namespace tezgaro::commands {

struct CommandError {
    std::string code;    // a fixed snake_case text of the failing command
    std::string detail;  // a Turkish sentence for the user

    // {"code":…,"detail":…}: the value the front end's call is rejected with.
    boost::json::value to_json() &&;

    static constexpr auto json_record() {
        using namespace common::json::fields;
        return common::json::record<CommandError>("CommandError", required("code", &CommandError::code),
                                                  required("detail", &CommandError::detail));
    }
};

inline constexpr std::string_view LAN_SERVER_CODE = "lan_server";

// Every failed start, whatever its cause, reaches the front end as `lan_server` with the error's text.
std::expected<void, CommandError> lan_server_error_to_command_error(
    std::expected<void, lan_hub::LanHubStartError> started);

}  // namespace tezgaro::commands
