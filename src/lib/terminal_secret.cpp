/*
 * Makes one random secret per TerminalSecret under call_once and offers its outcome in three ways:
 * get() returns the value or the stored failure, value_or_throw() turns the failure into an
 * exception, and the get_terminal_secret body prints it and ends the process.
 */
#include "lib/terminal_secret.hpp"

#include "common/hex.hpp"

#include <boost/json/string.hpp>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

namespace tezgaro::lib {

const std::expected<std::string, std::string>& TerminalSecret::get() {
    std::call_once(once_, [this] {
        std::array<unsigned char, 32> bytes{};
        auto filled = common::random_bytes(source_, bytes);
        // Built in place: assigning between the value and error states of std::expected is unreliable here.
        if (filled) {
            value_.emplace(common::to_hex(bytes));
        } else {
            value_.emplace(std::unexpect, std::string(TERMINAL_SECRET_FAILURE) + ": " + filled.error().message);
        }
        // Wipes the raw bytes; the hexadecimal text in value_ stays for later callers.
        bytes.fill(0);
    });
    return *value_;
}

const std::string& TerminalSecret::value_or_throw() {
    const auto& secret = get();
    if (!secret) throw std::runtime_error(secret.error());
    return *secret;
}

TerminalSecret& process_terminal_secret() {
    static TerminalSecret secret(common::system_random_source());
    return secret;
}

void attach_terminal_secret_bodies(commands::CommandBodies& bodies, TerminalSecret& secret) {
    // The body captures a reference, so `secret` must outlive `bodies`.
    bodies.attach("get_terminal_secret", [&secret](commands::CommandCall&) -> commands::CommandResult {
        const auto& value = secret.get();
        if (!value) {
            std::fprintf(stderr, "%s\n", value.error().c_str());
            std::fflush(stderr);
            std::_Exit(101);
        }
        return boost::json::value(boost::json::string(*value));
    });
}

}  // namespace tezgaro::lib
