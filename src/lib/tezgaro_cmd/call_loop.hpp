// Runs tezgaro-cmd's steps in order on one application: each call is answered and printed before the next.
#pragma once

#include "commands/app_handle.hpp"
#include "commands/dispatch.hpp"
#include "lib/tezgaro_cmd/cmd_arguments.hpp"

#include <boost/json/value.hpp>

#include <functional>
#include <span>
#include <string_view>

namespace tezgaro::lib::tezgaro_cmd {

// One output line; called from any thread, one at a time.
using PrintLine = std::function<void(std::string_view line)>;

// "resolve <json>", "reject <json>", "event <name> <json>".
std::string reply_line(bool resolved, const boost::json::value& value);
std::string event_line(std::string_view event, const boost::json::value& payload);

// Runs every step; returns once every call has been answered.
void run_steps(std::span<const Step> steps, const commands::CommandBodies& bodies, commands::AppHandle& app,
               const PrintLine& print);

}  // namespace tezgaro::lib::tezgaro_cmd
