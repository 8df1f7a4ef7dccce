// The workers' readers and writers of the kitchen documents and the print settings, and the documents' ids.
// Reading takes a JSON object only and goes through the records' field tables; callers drop what does not
// read without a word. Writing gives the stored bytes: members in ascending byte order, absent optional
// members left out, never null.
#pragma once

#include "primary_workers/kitchen/documents.hpp"
#include "primary_workers/kitchen/printer_settings.hpp"

#include <boost/json/value.hpp>

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tezgaro::primary_workers::kitchen {

// Why a record did not read; nobody shows it.
using ReadFault = std::string;

std::expected<KitchenTicketDoc, ReadFault> read_kitchen_ticket(const boost::json::value& value);
std::expected<KitchenEventDoc, ReadFault> read_kitchen_event(const boost::json::value& value);
std::expected<KitchenTicketItem, ReadFault> read_kitchen_ticket_item(const boost::json::value& value);

// One saved printer: an absent `device_port` reads as "", a null one is refused.
std::expected<SavedPrinter, ReadFault> read_saved_printer(const boost::json::value& value);
// The "Printers" value: an array, every element readable, or none of it.
std::expected<std::vector<SavedPrinter>, ReadFault> read_saved_printers(const boost::json::value& value);
// The "Printers" value as the workers print from it: an array whose elements read one by one. An element with
// a name but no usable address stays, without an address, so its slips fail visibly; one without a name is
// left out. Each such element gives one text in `problems`. Not an array, or no element left of a non-empty
// array: a fault.
struct UsablePrinters {
    std::vector<SavedPrinter> printers;
    std::vector<std::string> problems;
};
std::expected<UsablePrinters, ReadFault> read_usable_printers(const boost::json::value& value);
std::expected<PrintAutomationSettings, ReadFault> read_print_automation(const boost::json::value& value);

std::optional<KitchenTicketDoc> decode_kitchen_ticket(const boost::json::value& value);
std::optional<KitchenEventDoc> decode_kitchen_event(const boost::json::value& value);
// The stored documents that read, in order; the others are passed over as if they were not stored.
std::vector<KitchenTicketDoc> read_kitchen_tickets(std::span<const boost::json::value> documents);
std::vector<KitchenEventDoc> read_kitchen_events(std::span<const boost::json::value> documents);
// The same over a snapshot's documents.
std::vector<KitchenTicketDoc> read_kitchen_tickets(std::span<const boost::json::value* const> documents);
std::vector<KitchenEventDoc> read_kitchen_events(std::span<const boost::json::value* const> documents);

// The stored bytes and, for a write through the store, the same document as a value.
std::string write_kitchen_ticket(const KitchenTicketDoc& ticket);
std::string write_kitchen_event(const KitchenEventDoc& event);
boost::json::value kitchen_ticket_value(const KitchenTicketDoc& ticket);
boost::json::value kitchen_event_value(const KitchenEventDoc& event);

inline constexpr std::string_view KITCHEN_TICKET_PREFIX = "kitchen-ticket:";
inline constexpr std::string_view KITCHEN_EVENT_PREFIX = "kitchen-event:";

// "kitchen-ticket:" + key, then "@" + printer for a printer that is present and not empty.
std::string kitchen_ticket_id(std::string_view ticket_key, const std::optional<std::string>& printer);
// The ticket of lines that came after the key's ticket for that printer was written: the printer's ticket id
// with "@" (when it had none) and "+" and the first of those lines' ids. It keeps the key's group.
std::string follow_up_ticket_id(std::string_view ticket_key, const std::optional<std::string>& printer,
                                std::string_view first_line_id);
// "kitchen-event:" + ticket id + ":" + status, then ":" + attempt for an attempt that is present and not 0.
std::string kitchen_event_id(std::string_view ticket_id, std::string_view status, std::optional<uint32_t> attempt);

}  // namespace tezgaro::primary_workers::kitchen
