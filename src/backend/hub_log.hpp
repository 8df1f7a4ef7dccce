// Where the hub's lines go: progress to standard output, failures to standard error, each line flushed.
// Tests give a sink of their own to see the lines in order beside what else they record.
#pragma once

#include <functional>
#include <string_view>

namespace tezgaro::backend {

enum class HubLogStream { out, err };
using HubLog = std::function<void(HubLogStream stream, std::string_view line)>;

HubLog standard_hub_log();

}  // namespace tezgaro::backend
