// Test tool: `tezgaro-records read NAME` reads JSON text from standard input as the record NAME and prints it as
// its writer writes it, or the reader's message on standard error with exit status 1. Records that are only
// read print the same form as a debug view of the values read, their secrets masked.
// `read --value NAME` parses the text into a JSON value first and reads the record from that value, as the
// command arguments are read: names in byte order, the last of a repeated name, no position in the message.
#include "backend/remote/remote_sync_target.hpp"
#include "band/api.hpp"
#include "calendar/records.hpp"
#include "calendar/service_account.hpp"
#include "commands/command_error.hpp"
#include "commands/start_primary_options.hpp"
#include "common/json.hpp"
#include "common/record.hpp"
#include "inpos/add_order.hpp"
#include "inpos/records.hpp"
#include "lan_hub/hub_key.hpp"
#include "lan_kitchen/records.hpp"
#include "lan_telemetry/relay_target.hpp"
#include "lan_terminals/records.hpp"
#include "primary_workers/cloud/control_config.hpp"
#include "primary_workers/cloud/records.hpp"
#include "primary_workers/kitchen/documents.hpp"
#include "primary_workers/kitchen/printer_settings.hpp"
#include "primary_workers/orders/line_extra.hpp"
#include "printer/send_payload.hpp"

#include <array>
#include <expected>
#include <iostream>
#include <iterator>
#include <span>
#include <string>
#include <string_view>

namespace {

namespace json = common::json;
using namespace tezgaro;

using Secrets = std::span<const std::string_view>;
// Chooses whether the record is decoded straight from the text or from a JSON value parsed
// beforehand. The two differ in member order, repeated names and messages.
enum class Source { text, value };
using Printer = std::expected<std::string, std::string> (*)(std::string_view text, Source source, Secrets secrets);

constexpr std::string_view MASK = "***";

// Secrets stand in the debug view only as a mark that they were given.
std::string masked(const std::string& written, Secrets secrets) {
    // The depth limit is lifted so that a deeply nested record the writer could write is not
    // refused here.
    auto value = json::parse(written, {.max_depth = json::UNLIMITED_DEPTH});
    if (!value || !value->is_object()) return std::string(MASK);  // never shown unmasked
    for (std::string_view name : secrets) {
        // Names are looked up in the outermost object. An absent or null member stays as it is, so
        // the output still tells a secret that was given from one that was not: a login response
        // with just a token prints accessToken as null and token as the mark.
        if (auto* member = value->as_object().if_contains(name); member && member->is_string()) *member = MASK;
    }
    return json::to_string(*value, json::MemberOrder::as_stored);  // keeps the record's member order
}

template <class T>
json::Read<T> read(std::string_view text, Source source) {
    // Decoding the text directly lets the message carry a line and column.
    if (source == Source::text) return json::decode<T>(text);
    auto value = json::parse(text);  // a repeated name keeps its last value
    // Text that is not valid JSON fails here, before any record is involved, and this message does
    // have a position.
    if (!value) return std::unexpected(value.error());
    return json::decode_value<T>(*value);
}

// Each instance has the same signature whatever T is, which lets ROWS hold them as plain function
// pointers of type Printer.
template <class T>
std::expected<std::string, std::string> print(std::string_view text, Source source, Secrets secrets) {
    auto record = read<T>(text, source);
    if (!record) return std::unexpected(record.error().text());
    std::string written = json::encode(*record);
    // Without secrets the writer's text is returned untouched. Otherwise it is parsed and written
    // once more by masked.
    return secrets.empty() ? written : masked(written, secrets);
}

// The secrets span does not own its names, so it must point at arrays that live as long as the
// table, as the constants below do.
struct Row {
    std::string_view name;
    Printer printer;
    Secrets secrets{};
};

// These are member names as they stand in the written JSON, not C++ field names, hence accessToken
// here but access_token below. A name that matches no member masks nothing.
constexpr std::array<std::string_view, 2> LOGIN_TOKENS = {"accessToken", "token"};
constexpr std::array<std::string_view, 1> PASSWORD = {"password"};
constexpr std::array<std::string_view, 1> DEVICE_TOKEN = {"deviceToken"};
constexpr std::array<std::string_view, 1> GRANT_TOKEN = {"token"};
constexpr std::array<std::string_view, 1> ACCESS_TOKEN = {"access_token"};
constexpr std::array<std::string_view, 1> SYNC_TOKEN = {"token"};
constexpr std::array<std::string_view, 1> PAIRING_KEY = {"pairingKey"};
constexpr std::array<std::string_view, 1> PRIVATE_KEY = {"privateKey"};

// To add a record, add a row, and list its secret members if it has any, since a row without them
// prints every value. Names must be unique because main keeps the last match; the two Persisted
// types therefore carry their module's name. The usage text lists the names in this order.
constexpr std::array ROWS = {
    Row{"InposOrderDetail", print<inpos::InposOrderDetail>},
    Row{"InposOrderDocument", print<inpos::InposOrderDocument>},
    Row{"InposOrderReceipt", print<inpos::InposOrderReceipt>},
    Row{"InposOrderPayment", print<inpos::InposOrderPayment>},
    Row{"InposPaymentDetails", print<inpos::InposPaymentDetails>},
    Row{"InposOrderSummary", print<inpos::InposOrderSummary>},
    Row{"InposPaginatedOrders", print<inpos::InposPaginatedOrders>},
    Row{"InposMatch", print<inpos::InposMatch>},
    Row{"InposLoginResponse", print<inpos::InposLoginResponse>, LOGIN_TOKENS},
    Row{"InposBody", print<inpos::InposBody>, PASSWORD},
    Row{"HubKey", print<lan_hub::HubKey>},
    Row{"PairAndCheckInBody", print<lan_terminals::PairAndCheckInBody>, DEVICE_TOKEN},
    Row{"TerminalRecord", print<lan_terminals::TerminalRecord>},
    Row{"RegisteredSatellite", print<lan_terminals::RegisteredSatellite>},
    Row{"lan_terminals.Persisted", print<lan_terminals::Persisted>},
    Row{"KitchenDeviceRecord", print<lan_kitchen::KitchenDeviceRecord>},
    Row{"PairBody", print<lan_kitchen::PairBody>},
    Row{"lan_kitchen.Persisted", print<lan_kitchen::Persisted>},
    Row{"CouchTokenGrant", print<primary_workers::cloud::CouchTokenGrant>, GRANT_TOKEN},
    Row{"HeartbeatResponse", print<primary_workers::cloud::HeartbeatResponse>},
    Row{"ProblemBody", print<primary_workers::cloud::ProblemBody>},
    Row{"BandCallResult", print<::band::BandCallResult>},
    Row{"GoogleTokenResponse", print<calendar::GoogleTokenResponse>, ACCESS_TOKEN},
    Row{"RawEventsListResponse", print<calendar::RawEventsListResponse>},
    Row{"RawEvent", print<calendar::RawEvent>},
    Row{"RawEventDateTime", print<calendar::RawEventDateTime>},
    Row{"StartPrimaryOptions", print<commands::StartPrimaryOptions>, PAIRING_KEY},
    Row{"CommandError", print<commands::CommandError>},
    Row{"RemoteSyncTarget", print<backend::RemoteSyncTarget>, SYNC_TOKEN},
    Row{"CloudControlConfig", print<primary_workers::cloud::CloudControlConfig>, DEVICE_TOKEN},
    Row{"TelemetryRelayTarget", print<lan_telemetry::TelemetryRelayTarget>},
    Row{"PrinterSendPayload", print<printer::PrinterSendPayload>},
    Row{"GoogleServiceAccountInput", print<calendar::GoogleServiceAccountInput>, PRIVATE_KEY},
    Row{"InposAddOrderRequest", print<inpos::InposAddOrderRequest>},
    Row{"InposAddOrderItem", print<inpos::InposAddOrderItem>},
    Row{"KitchenTicketDoc", print<primary_workers::kitchen::KitchenTicketDoc>},
    Row{"KitchenTicketItem", print<primary_workers::kitchen::KitchenTicketItem>},
    Row{"KitchenEventDoc", print<primary_workers::kitchen::KitchenEventDoc>},
    Row{"SavedPrinter", print<primary_workers::kitchen::SavedPrinter>},
    Row{"PrintAutomationSettings", print<primary_workers::kitchen::PrintAutomationSettings>},
    Row{"LineExtra", print<primary_workers::orders::LineExtra>},
};

int usage() {
    std::cerr << "usage: tezgaro-records read [--value] NAME < text\nNAME is one of:";
    for (const Row& row : ROWS) std::cerr << ' ' << row.name;
    std::cerr << '\n';
    // Status 2 keeps a wrong call apart from refused input, which exits with 1, and the tests
    // check for both.
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    // The option counts only with a name after it. With three arguments, read --value takes
    // --value as the record name, finds no such row and ends in usage.
    const bool from_value = argc == 4 && std::string_view(argv[2]) == "--value";
    // The count is tested first, so argv[1] is not read when the tool is started without
    // arguments.
    if ((argc != 3 && !from_value) || std::string_view(argv[1]) != "read") return usage();
    const std::string_view name = argv[argc - 1];
    const Row* row = nullptr;
    for (const Row& candidate : ROWS) {
        if (candidate.name == name) row = &candidate;
    }
    // The name is settled before standard input is read, so a mistyped one is reported at once
    // instead of waiting for input to end.
    if (!row) return usage();
    // Must come before the first read from cin, as its effect is implementation-defined after
    // input or output has taken place.
    std::ios::sync_with_stdio(false);
    // Stream buffer iterators keep whitespace and line breaks, which the columns in messages
    // depend on. The extra parentheses stop the line from being parsed as a function declaration.
    const std::string text((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
    auto printed = row->printer(text, from_value ? Source::value : Source::text, row->secrets);
    // Just one of the two streams is written in a run, which lets the tests merge them into one
    // pipe.
    if (!printed) {
        std::cerr << printed.error() << '\n';
        return 1;
    }
    std::cout << *printed << '\n';
    return 0;
}
