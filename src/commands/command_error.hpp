// The error value of every command of the front-end bridge.
#pragma once

#include "common/record.hpp"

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

}  // namespace tezgaro::commands
