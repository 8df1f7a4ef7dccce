// A saved printer's network address: "host:port", or a host alone on the raw printing port.
#pragma once

#include "primary_workers/kitchen/printer_settings.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tezgaro::primary_workers::kitchen {

inline constexpr uint16_t DEFAULT_PRINTER_PORT = 9100;

struct PrinterAddress {
    std::string host;
    uint16_t port = DEFAULT_PRINTER_PORT;
    bool operator==(const PrinterAddress&) const = default;
};

// Split at the first ":"; a port text that is no number falls back on 9100, port 0 or an empty host give none.
std::optional<PrinterAddress> parse_printer_address(std::string_view text);

// "host:port" of the printer's address, or none when it gives no address.
std::optional<std::string> printer_target(const SavedPrinter& printer);

}  // namespace tezgaro::primary_workers::kitchen
