// tezgaro-cmd's command line: the steps it runs, in order. Parsing is apart from running so that other forms
// of input (more switches, a JSON-lines mode) feed the same loop.
#pragma once

#include <boost/json/value.hpp>

#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tezgaro::lib::tezgaro_cmd {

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

struct PrintHostNameStep {};  // --print-host-name: the name our mDNS records point to

using Step = std::variant<CallStep, BytesCallStep, DeepLinkStep, ExecStep, PrintHostNameStep>;

// What applies to the whole run.
struct CmdOptions {
    std::optional<std::string> fake_hub;  // --fake-hub MODE: the primary service runs on the scripted hub
    bool jsonl = false;                   // --jsonl: requests come as JSON lines on the input (no steps then)
    bool setup = false;                   // --setup: the shell's set-up hook runs first (the wristband gateway too)
    // --connect-to HOST:PORT:ADDRESS:PORT (repeatable) and --cainfo FILE: the outside services' connections go
    // to a local stand-in that this CA vouches for (the update feed's too).
    std::vector<std::string> connect_to;
    std::optional<std::string> ca_file;
    // The self-update's feed, key and install tree in place of the build's (tests only); without an install root
    // the updater's calls are refused.
    std::optional<std::string> update_feed;    // --update-feed URL
    std::optional<std::string> update_pubkey;  // --update-pubkey BASE64
    std::optional<std::string> install_root;   // --install-root DIR
};

inline constexpr std::string_view USAGE =
    "usage: tezgaro-cmd [--setup] [--fake-hub MODE] [--connect-to HOST:PORT:ADDRESS:PORT]... [--cainfo FILE] "
    "[NAME 'JSON' | "
    "--bytes NAME | --deep-link 'JSON' | --exec 'CMD' | "
    "--print-host-name]...\n"
    "       tezgaro-cmd [--setup] [--fake-hub MODE] [--connect-to ...]... [--cainfo FILE] [--update-feed URL] "
    "[--update-pubkey KEY] "
    "[--install-root DIR] --jsonl < requests";

// The steps, or the usage error's text; the run's switches go to `options` when given (else they are refused).
std::expected<std::vector<Step>, std::string> parse_cmd_arguments(std::span<const std::string_view> args,
                                                                  CmdOptions* options = nullptr);

}  // namespace tezgaro::lib::tezgaro_cmd
