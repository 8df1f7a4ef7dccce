// A decoded mDNS message: names as label lists, the record kinds we use, the rest kept by type only.
// Plain data, shared by the packet reader, the packet writer, the responder and the browser.
#pragma once

#include "mdns/wire_format.hpp"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tezgaro::mdns {

// A domain name as its labels; a label may hold any byte, dots included (an instance name is one label).
struct Name {
    std::vector<std::string> labels;

    // The labels joined by dots, with a final dot ("Kasa._tezgaro-pos._tcp.local.").
    std::string text() const;
    // Splits dotted text into labels (for service types and host names, whose labels hold no dot).
    static Name from_dotted(std::string_view text);
    // DNS names compare without ASCII letter case.
    bool equals(const Name& other) const;
    // The name with `suffix`'s labels after this one's.
    Name then(const Name& suffix) const;
};

struct Question {
    Name name;
    uint16_t type = 0;
    bool unicast_response = false;  // QU
};

struct AData {
    std::array<uint8_t, 4> address{};
};
struct PtrData {
    Name target;
};
struct SrvData {
    uint16_t priority = 0;
    uint16_t weight = 0;
    uint16_t port = 0;
    Name target;
};
// TXT: the strings as sent, each "key=value" or "key"; no strings for the one-zero-byte empty record.
struct TxtData {
    std::vector<std::string> strings;
};
// A record of a type we do not use; its data was skipped by length.
struct OtherData {};

using RecordData = std::variant<OtherData, AData, PtrData, SrvData, TxtData>;

struct Record {
    Name name;
    uint16_t type = 0;
    uint16_t rclass = wire::CLASS_IN;
    bool cache_flush = false;
    uint32_t ttl = 0;
    RecordData data;
};

struct Message {
    uint16_t id = 0;
    uint16_t flags = 0;
    std::vector<Question> questions;
    std::vector<Record> answers;
    std::vector<Record> authorities;
    std::vector<Record> additionals;

    bool is_response() const { return (flags & wire::FLAG_RESPONSE) != 0; }
};

// Two records say the same thing (same name, type, class and data); the lifetime is not compared.
bool same_record(const Record& a, const Record& b);

}  // namespace tezgaro::mdns
