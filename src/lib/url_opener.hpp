// Opening a URL with the desktop's default handler: `xdg-open` with the URL as its one argument, started
// without a shell, its standard streams on /dev/null. The opener's own answer (its exit) is waited for a moment;
// the browser it starts is not.
#pragma once

#include <chrono>
#include <expected>
#include <string>
#include <string_view>

namespace tezgaro::lib {

// How long the opener's exit is waited for. An opener that stays with the browser it started has not failed;
// once it ends it is reaped by the next start.
inline constexpr std::chrono::milliseconds OPENER_ANSWER_WAIT{3000};

// Starts the opener; the error is the system's text when it cannot be started (none on PATH, say) or the
// opener's failure when it ends unsuccessfully within `answer_wait`.
std::expected<void, std::string> open_with_default_handler(std::string_view url,
                                                           std::chrono::milliseconds answer_wait = OPENER_ANSWER_WAIT);

}  // namespace tezgaro::lib
