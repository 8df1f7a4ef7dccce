/*
 * Reads a printer's saved text into host and port, and writes it back in one uniform form. Spaces
 * around the text, the host and the port are dropped.
 */
#include "primary_workers/kitchen/printer_address.hpp"

#include "common/text.hpp"
#include "primary_workers/kitchen/decimal_text_private.hpp"

#include <fmt/format.h>

namespace tezgaro::primary_workers::kitchen {

std::optional<PrinterAddress> parse_printer_address(std::string_view text) {
    text = common::trim(text);
    if (text.empty()) return std::nullopt;
    const size_t colon = text.find(':');
    if (colon == std::string_view::npos) return PrinterAddress{std::string(text), DEFAULT_PRINTER_PORT};
    const std::string_view host = common::trim(text.substr(0, colon));
    if (host.empty()) return std::nullopt;
    const auto port = parse_plus_decimal<uint16_t>(common::trim(text.substr(colon + 1)));
    if (!port) return PrinterAddress{std::string(host), DEFAULT_PRINTER_PORT};
    // Checked apart from an unreadable port: "host:abc" goes to the default port, but "host:0"
    // gives no address.
    if (*port == 0) return std::nullopt;
    return PrinterAddress{std::string(host), *port};
}

std::optional<std::string> printer_target(const SavedPrinter& printer) {
    // A printer without a saved address is treated like one with an empty text.
    const auto address = parse_printer_address(printer.device_port.value_or(""));
    if (!address) return std::nullopt;
    // The port is written out even when it was defaulted, so "host" and "host:9100" give the same
    // target.
    return fmt::format("{}:{}", address->host, address->port);
}

}  // namespace tezgaro::primary_workers::kitchen
