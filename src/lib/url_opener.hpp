// Opening a URL with the desktop's default handler: `xdg-open` with the URL as its one argument, started
// without a shell, its standard streams on /dev/null. The browser is not waited for.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace tezgaro::lib {

// Starts the opener; the error is the system's text when it cannot be started (none on PATH, say).
std::expected<void, std::string> open_with_default_handler(std::string_view url);

}  // namespace tezgaro::lib
