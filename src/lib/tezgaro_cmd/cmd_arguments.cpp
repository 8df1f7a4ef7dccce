/*
 * Turns the command line into an ordered list of steps and, when asked, a set of options for the
 * whole run. One pass goes from left to right, and each switch that takes a value moves the shared
 * index past it. Steps keep their order, while options apply wherever they stand. The first error
 * ends the parse with its text, and options read before it stay written in the caller's object.
 */
#include "lib/tezgaro_cmd/cmd_arguments.hpp"

#include "common/json.hpp"
#include "common/try.hpp"

namespace tezgaro::lib::tezgaro_cmd {

namespace {

// Moves i onto the value so that the loop's own increment then passes it: for "--exec" "ls" with i
// at 0 it returns "ls", leaves i at 1, and the loop goes on at 2. The value is not inspected, so
// one that starts with "--" is taken as well.
std::expected<std::string_view, std::string> value_after(std::span<const std::string_view> args, size_t& i) {
    if (i + 1 >= args.size()) return std::unexpected(std::string(args[i]) + " needs a value");
    return args[++i];
}

}  // namespace

std::expected<std::vector<Step>, std::string> parse_cmd_arguments(std::span<const std::string_view> args,
                                                                  CmdOptions* options) {
    std::vector<Step> steps;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string_view arg = args[i];
        if (arg == "--bytes") {
            TRY_ASSIGN(name, value_after(args, i));
            steps.emplace_back(BytesCallStep{std::string(name)});
        } else if (arg == "--deep-link") {
            TRY_ASSIGN(payload, value_after(args, i));
            steps.emplace_back(DeepLinkStep{std::string(payload)});
        } else if (arg == "--exec") {
            TRY_ASSIGN(command, value_after(args, i));
            steps.emplace_back(ExecStep{std::string(command)});
        } else if (arg == "--print-host-name") {
            steps.emplace_back(PrintHostNameStep{});
        } else if (arg == "--fake-hub" && options != nullptr) {
            TRY_ASSIGN(mode, value_after(args, i));
            // Given twice, the last value wins, whereas each --connect-to adds an entry.
            options->fake_hub = std::string(mode);
        } else if (arg == "--connect-to" && options != nullptr) {
            TRY_ASSIGN(entry, value_after(args, i));
            options->connect_to.emplace_back(entry);
        } else if (arg == "--cainfo" && options != nullptr) {
            TRY_ASSIGN(file, value_after(args, i));
            options->ca_file = std::string(file);
        } else if ((arg == "--update-feed" || arg == "--update-pubkey" || arg == "--install-root") &&
                   options != nullptr) {
            TRY_ASSIGN(value, value_after(args, i));
            // All three choices are members of the same type, so slot refers to the chosen member
            // itself and the assignment below lands in the caller's options.
            auto& slot = arg == "--update-feed" ? options->update_feed
                : arg == "--update-pubkey"      ? options->update_pubkey
                                                : options->install_root;
            slot = std::string(value);
        } else if (arg == "--jsonl" && options != nullptr) {
            options->jsonl = true;
        } else if (arg == "--setup" && options != nullptr) {
            options->setup = true;
        } else if (arg.starts_with("--")) {
            // Without an options object the run's switches end up here too and are refused like a
            // misspelt one. This test has to come before the last branch, which would take the
            // switch for a command name.
            return std::unexpected("unknown switch " + std::string(arg));
        } else {
            // Any other word is a command name and must be followed by its JSON payload, even if
            // that is only {}. Whether the command exists is not checked here.
            TRY_ASSIGN(text, value_after(args, i));
            auto payload = common::json::parse(text);
            if (!payload) {
                return std::unexpected("the payload of " + std::string(arg) +
                                       " is not JSON: " + payload.error().text());
            }
            steps.emplace_back(CallStep{std::string(arg), std::move(*payload)});
        }
    }
    // Checked after the loop because --jsonl may come after the steps: "--exec ls --jsonl" is
    // refused just like the reverse order.
    if (options != nullptr && options->jsonl && !steps.empty()) {
        return std::unexpected(std::string("--jsonl takes its requests from the input, not from the command line"));
    }
    // May be empty: no arguments at all, or only options, is not an error here.
    return steps;
}

}  // namespace tezgaro::lib::tezgaro_cmd
