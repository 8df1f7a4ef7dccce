// Test tool: `tezgaro-records read NAME` reads JSON text from standard input as the record NAME and prints it as
// its writer writes it, or the reader's message on standard error with exit status 1. Records that are only
// read print the same form as a debug view of the values read, their secrets masked.
#include "band/records.hpp"
#include "calendar/records.hpp"
#include "common/json.hpp"
#include "common/record.hpp"
#include "inpos/records.hpp"
#include "lan_hub/hub_key.hpp"
#include "lan_kitchen/records.hpp"
#include "lan_terminals/records.hpp"
#include "primary_workers/cloud/records.hpp"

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
using Printer = std::expected<std::string, std::string> (*)(std::string_view text, Secrets secrets);

constexpr std::string_view MASK = "***";

// Secrets stand in the debug view only as a mark that they were given.
std::string masked(const std::string& written, Secrets secrets) {
    // The record is masked in its written JSON form, so one function serves every type. The parse
    // has no depth limit because a refusal here would reduce the whole output to the mask.
    auto value = json::parse(written, {.max_depth = json::UNLIMITED_DEPTH});
    if (!value || !value->is_object()) return std::string(MASK);  // never shown unmasked
    for (std::string_view name : secrets) {
        // Only text members at the top level are replaced. A secret that is null stays null, so
        // the output still shows that none was given: {"access_token":"ya29"} prints as
        // {"access_token":"***"}.
        if (auto* member = value->as_object().if_contains(name); member && member->is_string()) *member = MASK;
    }
    return json::to_string(*value, json::MemberOrder::as_stored);  // keeps the record's member order
}

// Each instance has the same signature whatever T is, which lets ROWS hold them all as plain
// function pointers. Text is decoded and encoded again, so the output shows what the record kept,
// not what was typed. A failed decode comes back as the reader's message.
template <class T>
std::expected<std::string, std::string> print(std::string_view text, Secrets secrets) {
    auto record = json::decode<T>(text);
    if (!record) return std::unexpected(record.error().text());
    std::string written = json::encode(*record);
    return secrets.empty() ? written : masked(written, secrets);
}

struct Row {
    std::string_view name;
    Printer printer;
    // Names are those of the JSON members, not of the C++ fields. The span only points at its
    // array, so that array must have static storage, as the constants below do. Left empty, the
    // record prints unmasked.
    Secrets secrets{};
};

constexpr std::array<std::string_view, 2> LOGIN_TOKENS = {"accessToken", "token"};
constexpr std::array<std::string_view, 1> PASSWORD = {"password"};
constexpr std::array<std::string_view, 1> DEVICE_TOKEN = {"deviceToken"};
constexpr std::array<std::string_view, 1> GRANT_TOKEN = {"token"};
constexpr std::array<std::string_view, 1> ACCESS_TOKEN = {"access_token"};

// The names are what the user types and what usage() lists, in this order. Two modules have a type
// called Persisted, so those rows carry the module's name in front. A new record with secrets
// needs its list in the third place.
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
    Row{"BandCallResult", print<band::BandCallResult>},
    Row{"GoogleTokenResponse", print<calendar::GoogleTokenResponse>, ACCESS_TOKEN},
    Row{"RawEventsListResponse", print<calendar::RawEventsListResponse>},
    Row{"RawEvent", print<calendar::RawEvent>},
    Row{"RawEventDateTime", print<calendar::RawEventDateTime>},
};

// Status 2 marks a wrong call, which keeps it apart from status 1 for text that does not read.
int usage() {
    std::cerr << "usage: tezgaro-records read NAME < text\nNAME is one of:";
    for (const Row& row : ROWS) std::cerr << ' ' << row.name;
    std::cerr << '\n';
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3 || std::string_view(argv[1]) != "read") return usage();
    const std::string_view name = argv[2];
    const Row* row = nullptr;
    for (const Row& candidate : ROWS) {
        // The loop does not stop at a match, so the last row of a given name would win; names in
        // ROWS have to stay distinct.
        if (candidate.name == name) row = &candidate;
    }
    if (!row) return usage();
    // Has to run before the first stream input or output. The usage() calls above do write, but
    // they end the program.
    std::ios::sync_with_stdio(false);
    // Takes the input byte for byte, white space and line ends included, so columns in the
    // reader's messages match the text as given.
    const std::string text((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
    auto printed = row->printer(text, row->secrets);
    if (!printed) {
        std::cerr << printed.error() << '\n';
        return 1;
    }
    std::cout << *printed << '\n';
    return 0;
}
