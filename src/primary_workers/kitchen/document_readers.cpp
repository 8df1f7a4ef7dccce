/*
 * Turns JSON values into kitchen records and printer settings, turns the records back into JSON,
 * and builds document ids. A single-value reader first checks the shape the codec would be too
 * lenient about, then decodes, and returns a fault text on failure. The `decode_` functions reduce
 * that fault to an empty optional, which the list readers skip. Printer lists are read under two
 * policies on top of the same single-printer reader: one refuses the whole list at the first
 * fault, the other salvages what it can and reports the rest.
 */
#include "primary_workers/kitchen/document_readers.hpp"

#include "common/json.hpp"
#include "common/record.hpp"

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>

#include <fmt/format.h>
#include <utility>

namespace tezgaro::primary_workers::kitchen {

namespace {

// The codec also takes the positional array form; stored documents and settings are objects only.
std::expected<void, ReadFault> require_object(const boost::json::value& value, std::string_view record) {
    if (value.is_object()) return {};
    return std::unexpected(fmt::format("{}: expected an object", record));
}

// Replaces the codec's own error with its text, so callers deal with one fault type whatever the
// record.
template <class T>
std::expected<T, ReadFault> decode_record(const boost::json::value& value) {
    auto read = common::json::decode_value<T>(value);
    if (!read) return std::unexpected(read.error().text());
    return std::move(*read);
}

// The value must already be known to be an object, since `as_object` throws on anything else.
// Items need their own check because the codec would accept a positional array for a nested record
// as well.
std::expected<void, ReadFault> require_object_items(const boost::json::value& ticket) {
    const auto* items = ticket.as_object().if_contains("items");
    if (items == nullptr || !items->is_array()) return {};  // the record reader names the fault
    for (const auto& item : items->get_array()) {
        // The first item that is not an object refuses the whole ticket.
        if (auto ok = require_object(item, "KitchenTicketItem"); !ok) return ok;
    }
    return {};
}

template <class T>
std::optional<T> dropped_on_fault(std::expected<T, ReadFault> read) {
    if (!read) return std::nullopt;
    return std::move(*read);
}

// These two overloads let `decode_each` run over a span of values or a span of pointers. The
// pointer form dereferences without a check, so the pointers must not be null.
const boost::json::value& document_of(const boost::json::value& document) { return document; }
const boost::json::value& document_of(const boost::json::value* document) { return *document; }

template <class T, class Documents, class Decode>
std::vector<T> decode_each(const Documents& documents, Decode decode) {
    std::vector<T> out;
    out.reserve(documents.size());
    for (const auto& document : documents) {
        // `decode` returns an optional, and an empty one is passed over; the order of the
        // remaining records is that of the input.
        if (auto record = decode(document_of(document))) out.push_back(std::move(*record));
    }
    return out;
}

}  // namespace

std::expected<KitchenTicketDoc, ReadFault> read_kitchen_ticket(const boost::json::value& value) {
    if (auto ok = require_object(value, "KitchenTicketDoc"); !ok) return std::unexpected(ok.error());
    // Must follow the object check above, which its `as_object` call relies on.
    if (auto ok = require_object_items(value); !ok) return std::unexpected(ok.error());
    return decode_record<KitchenTicketDoc>(value);
}

std::expected<KitchenEventDoc, ReadFault> read_kitchen_event(const boost::json::value& value) {
    if (auto ok = require_object(value, "KitchenEventDoc"); !ok) return std::unexpected(ok.error());
    return decode_record<KitchenEventDoc>(value);
}

std::expected<KitchenTicketItem, ReadFault> read_kitchen_ticket_item(const boost::json::value& value) {
    if (auto ok = require_object(value, "KitchenTicketItem"); !ok) return std::unexpected(ok.error());
    return decode_record<KitchenTicketItem>(value);
}

// The record itself reads a null `device_port` as absent; for the workers a printer must name its address
// as a text or leave it out, so a null one is refused here.
std::expected<SavedPrinter, ReadFault> read_saved_printer(const boost::json::value& value) {
    if (auto ok = require_object(value, "SavedPrinter"); !ok) return std::unexpected(ok.error());
    const auto* port = value.as_object().if_contains("device_port");
    // This has to look at the raw value: after decoding, a null address could no longer be told
    // from an absent one, and the step below would turn it into "".
    if (port != nullptr && port->is_null()) return std::unexpected("invalid type: null, expected a string");
    auto printer = decode_record<SavedPrinter>(value);
    // After a successful read `device_port` therefore holds a string, which is "" when the member
    // was absent.
    if (printer && !printer->device_port) printer->device_port.emplace();
    const auto* mission = value.as_object().if_contains("mission");
    // A text `mission` is copied from the raw value over whatever the decoder produced; one of
    // another type leaves the decoded result as it is.
    if (printer && mission != nullptr && mission->is_string()) printer->mission = std::string(mission->get_string());
    return printer;
}

std::expected<std::vector<SavedPrinter>, ReadFault> read_saved_printers(const boost::json::value& value) {
    if (!value.is_array()) return std::unexpected("Printers: expected an array");
    std::vector<SavedPrinter> printers;
    printers.reserve(value.get_array().size());
    for (const auto& element : value.get_array()) {
        auto printer = read_saved_printer(element);
        // Printers read so far are discarded with the fault. An empty array is no fault and gives
        // an empty list.
        if (!printer) return std::unexpected(std::move(printer.error()));
        printers.push_back(std::move(*printer));
    }
    return printers;
}

std::expected<UsablePrinters, ReadFault> read_usable_printers(const boost::json::value& value) {
    if (!value.is_array()) return std::unexpected("Printers: expected an array");
    UsablePrinters read;
    size_t number = 0;
    for (const auto& element : value.get_array()) {
        // Counts every element, readable or not, so the number in a problem text is the element's
        // position in the array, starting at 1.
        ++number;
        auto printer = read_saved_printer(element);
        if (printer) {
            read.printers.push_back(std::move(*printer));
            continue;
        }
        // The name is taken from the raw element, because a failed read leaves no record to take
        // it from.
        const auto* name = element.is_object() ? element.get_object().if_contains("name") : nullptr;
        if (name != nullptr && name->is_string()) {
            // Whatever the fault was, only the name survives and the other settings fall back to
            // their defaults. The address is "" and not absent, the same form `read_saved_printer`
            // gives a printer without one.
            read.printers.push_back(SavedPrinter{.name = std::string(name->get_string()), .device_port = ""});
            read.problems.push_back(
                fmt::format("Yazıcı adresi okunamadı ({}): {}", std::string_view(name->get_string()), printer.error()));
        } else {
            read.problems.push_back(fmt::format("Yazıcı kaydı {} atlandı: {}", number, printer.error()));
        }
    }
    // For [5, 7] nothing is left of two elements, which is a fault; [] passes with an empty list.
    // For [5, {"name": "Bar", "device_port": null}] the result is the printer Bar with address ""
    // and two problems, the first naming entry 1.
    if (read.printers.empty() && number > 0) return std::unexpected("Printers: no printer entry reads");
    return read;
}

std::expected<PrintAutomationSettings, ReadFault> read_print_automation(const boost::json::value& value) {
    if (auto ok = require_object(value, "PrintAutomationSettings"); !ok) return std::unexpected(ok.error());
    return decode_record<PrintAutomationSettings>(value);
}

std::optional<KitchenTicketDoc> decode_kitchen_ticket(const boost::json::value& value) {
    return dropped_on_fault(read_kitchen_ticket(value));
}

std::optional<KitchenEventDoc> decode_kitchen_event(const boost::json::value& value) {
    return dropped_on_fault(read_kitchen_event(value));
}

std::vector<KitchenTicketDoc> read_kitchen_tickets(std::span<const boost::json::value> documents) {
    return decode_each<KitchenTicketDoc>(documents, decode_kitchen_ticket);
}

std::vector<KitchenEventDoc> read_kitchen_events(std::span<const boost::json::value> documents) {
    return decode_each<KitchenEventDoc>(documents, decode_kitchen_event);
}

std::vector<KitchenTicketDoc> read_kitchen_tickets(std::span<const boost::json::value* const> documents) {
    return decode_each<KitchenTicketDoc>(documents, decode_kitchen_ticket);
}

std::vector<KitchenEventDoc> read_kitchen_events(std::span<const boost::json::value* const> documents) {
    return decode_each<KitchenEventDoc>(documents, decode_kitchen_event);
}

boost::json::value kitchen_ticket_value(const KitchenTicketDoc& ticket) { return common::json::encode_value(ticket); }

boost::json::value kitchen_event_value(const KitchenEventDoc& event) { return common::json::encode_value(event); }

// Serialises the same value that `kitchen_ticket_value` returns, so the text and the value form
// cannot differ in their members.
std::string write_kitchen_ticket(const KitchenTicketDoc& ticket) {
    return common::json::canonical(kitchen_ticket_value(ticket));
}

std::string write_kitchen_event(const KitchenEventDoc& event) {
    return common::json::canonical(kitchen_event_value(event));
}

// Key k1 with printer Bar gives "kitchen-ticket:k1@Bar"; with no printer or an empty one it gives
// "kitchen-ticket:k1".
std::string kitchen_ticket_id(std::string_view ticket_key, const std::optional<std::string>& printer) {
    std::string id = fmt::format("{}{}", KITCHEN_TICKET_PREFIX, ticket_key);
    if (printer && !printer->empty()) id += fmt::format("@{}", *printer);
    return id;
}

std::string follow_up_ticket_id(std::string_view ticket_key, const std::optional<std::string>& printer,
                                std::string_view first_line_id) {
    std::string id = kitchen_ticket_id(ticket_key, printer);
    // This condition must stay the exact opposite of the one in `kitchen_ticket_id`, so that the
    // id holds the "@" once. For key k1 and first line L7 the results are
    // "kitchen-ticket:k1@Bar+L7" and, without a printer, "kitchen-ticket:k1@+L7".
    if (!printer || printer->empty()) id += '@';
    return fmt::format("{}+{}", id, first_line_id);
}

// The id depends on the arguments alone, so the same ticket, status and attempt give the same id
// again. Ticket "kitchen-ticket:k1" with DISPATCH_FAILED and attempt 2 gives
// "kitchen-event:kitchen-ticket:k1:DISPATCH_FAILED:2"; attempt 0 and no attempt share one id.
std::string kitchen_event_id(std::string_view ticket_id, std::string_view status, std::optional<uint32_t> attempt) {
    std::string id = fmt::format("{}{}:{}", KITCHEN_EVENT_PREFIX, ticket_id, status);
    if (attempt && *attempt != 0) id += fmt::format(":{}", *attempt);
    return id;
}

}  // namespace tezgaro::primary_workers::kitchen
