// The terminal secret: 32 bytes of the operating system's secure random source as 64 lower-case hexadecimal
// digits, made once per process on first use and kept only in memory.
#pragma once

#include "commands/dispatch.hpp"
#include "common/random.hpp"

#include <expected>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace tezgaro::lib {

inline constexpr std::string_view TERMINAL_SECRET_FAILURE = "OS CSPRNG kullanılamıyor: terminal sırrı üretilemedi";

class TerminalSecret {
public:
    explicit TerminalSecret(common::RandomSource& source) : source_(source) {}

    // The secret, made by the first caller while any other waits; or, when the source failed, the failure's
    // text, for the rest of the object's life (it is not made again).
    const std::expected<std::string, std::string>& get();

    // For callers on the blocking pool: a failure is thrown, and the frame reports it as the command's failed task.
    const std::string& value_or_throw();

private:
    common::RandomSource& source_;
    std::once_flag once_;
    std::optional<std::expected<std::string, std::string>> value_;  // written once, under once_
};

// The process's secret, on the operating system's source.
TerminalSecret& process_terminal_secret();

// get_terminal_secret on `secret`. A failed source is fatal here: the command runs on the main thread.
void attach_terminal_secret_bodies(commands::CommandBodies& bodies, TerminalSecret& secret);

}  // namespace tezgaro::lib
