// tezgaro-cmd's command line: the steps it runs, in order. Parsing is apart from running so that other forms
// of input (more switches, a JSON-lines mode) feed the same loop.
#pragma once

#include <boost/json/value.hpp>

#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tezgaro::app::cmd {

struct CallStep {  // NAME 'JSON'
    std::string name;
    boost::json::value payload;
};
struct BytesCallStep {  // --bytes NAME: a call whose payload came as raw bytes
    std::string name;
};
struct DeepLinkStep {  // --deep-link 'JSON': one deep-link event with this payload
    std::string payload;
};
struct ExecStep {  // --exec 'CMD': sh -c CMD, waited for
    std::string command;
};

using Step = std::variant<CallStep, BytesCallStep, DeepLinkStep, ExecStep>;

inline constexpr std::string_view USAGE =
    "usage: tezgaro-cmd [NAME 'JSON' | --bytes NAME | --deep-link 'JSON' | --exec 'CMD']...";

// The steps, or the usage error's text.
std::expected<std::vector<Step>, std::string> parse_cmd_arguments(std::span<const std::string_view> args);

}  // namespace tezgaro::app::cmd
