// The failures of printing and discovery: one table of the codes they reach the front end as, with their detail
// texts. The command bodies turn them into command errors.
#pragma once

#include <array>
#include <string>
#include <string_view>

namespace tezgaro::printer {

enum class PrinterFailure {
    empty_payload,
    payload_too_large,
    invalid_address,
    send_not_allowed,
    status_not_allowed,
    connect_failed,
    timeout_failed,
    write_failed,
    flush_failed,
    not_ready,
    worker_failed,
    discovery_mdns_start,
    discovery_host_lookup,
    discovery_browse,
    discovery_mdns_stop,
    discovery_interfaces,
    discovery_worker_failed,
};

struct PrinterFailureRow {
    PrinterFailure failure;
    std::string_view code;
    // The detail; "{}" marks where the call's subject goes, and ": " and the cause follow when one is given.
    std::string_view detail;
};

inline constexpr std::array<PrinterFailureRow, 17> PRINTER_FAILURES = {{
    {PrinterFailure::empty_payload, "printer_failed", "printer_send payload is empty"},
    {PrinterFailure::payload_too_large, "printer_failed", "printer_send payload exceeds maximum size (4194304 bytes)"},
    {PrinterFailure::invalid_address, "printer_invalid_address", "invalid printer IP address '{}'"},
    {PrinterFailure::send_not_allowed, "printer_not_allowed",
     "printer_send blocked: '{}' not in allow-list (loopback + configured host:port)"},
    {PrinterFailure::status_not_allowed, "printer_not_allowed", "printer_status blocked: '{}' not in allow-list"},
    {PrinterFailure::connect_failed, "printer_unreachable", "printer_send could not connect to {}"},
    {PrinterFailure::timeout_failed, "printer_connection_lost", "printer_send could not set timeout for {}"},
    {PrinterFailure::write_failed, "printer_connection_lost", "printer_send could not write to {}"},
    {PrinterFailure::flush_failed, "printer_connection_lost", "printer_send could not flush {}"},
    {PrinterFailure::not_ready, "printer_failed", "printer_send: {} is not ready"},
    {PrinterFailure::worker_failed, "printer_failed", "{} worker failed"},
    {PrinterFailure::discovery_mdns_start, "printer_discovery_failed", "printer_discover could not start mDNS"},
    {PrinterFailure::discovery_host_lookup, "printer_discovery_failed", "printer_discover mDNS hostname lookup failed"},
    {PrinterFailure::discovery_browse, "printer_discovery_failed", "printer_discover mDNS browse failed for {}"},
    {PrinterFailure::discovery_mdns_stop, "printer_discovery_failed", "printer_discover could not stop mDNS"},
    {PrinterFailure::discovery_interfaces, "printer_discovery_failed",
     "printer_discover could not read network interfaces"},
    {PrinterFailure::discovery_worker_failed, "printer_discovery_failed", "printer_discover worker failed"},
}};

// A failure as it happened: its kind and its finished detail.
struct PrinterError {
    PrinterFailure failure;
    std::string detail;

    // The failure's code in the table.
    std::string_view code() const;
};

// The error of `failure` with `subject` in place of "{}" and, when `cause` is not empty, ": " and the cause.
PrinterError printer_error(PrinterFailure failure, std::string_view subject = {}, std::string_view cause = {});

}  // namespace tezgaro::printer
