// Packets written out by hand from the wire layout, byte by byte, for the reader's and the writer's tests.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace tezgaro::mdns::golden {

inline std::vector<uint8_t> bytes(std::initializer_list<std::string_view> parts_hex_or_text) {
    // Each part is either "#hex bytes" (spaces ignored) or literal text.
    std::vector<uint8_t> out;
    for (auto part : parts_hex_or_text) {
        if (!part.empty() && part.front() == '#') {
            part.remove_prefix(1);
            int high = -1;
            for (char c : part) {
                if (c == ' ') continue;
                const int v = c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10;
                if (high < 0) {
                    high = v;
                } else {
                    out.push_back(static_cast<uint8_t>(high << 4 | v));
                    high = -1;
                }
            }
        } else {
            out.insert(out.end(), part.begin(), part.end());
        }
    }
    return out;
}

// An answer: PTR _tezgaro-pos._tcp.local. -> "Kasa.1" (one label holding a dot), with SRV, TXT and A as
// additionals; every repeated name is a pointer.
inline std::vector<uint8_t> answer_with_additionals() {
    return bytes({
        "#0000 8400 0000 0001 0000 0003",  // id 0, response + authoritative
        "#0c",
        "_tezgaro-pos",
        "#04",
        "_tcp",
        "#05",
        "local",
        "#00",                       // @12 the type; "local" @30
        "#000c 0001 00001194 0009",  // PTR IN 4500 s, 9 bytes
        "#06",
        "Kasa.1",
        "#c00c",                          // @47 the instance, then the type
        "#c02f 0021 8001 00001194 000f",  // SRV, cache flush, 4500 s
        "#0000 0000 1760",                // priority 0, weight 0, port 5984
        "#06",
        "KASA-1",
        "#c01e",                          // @74 host KASA-1 + "local."
        "#c02f 0010 8001 00001194 001d",  // TXT, cache flush, 4500 s, 29 bytes
        "#0b",
        "role=master",
        "#10",
        "backend=dorvikdb",
        "#c04a 0001 8001 00000078 0004 c6120001",  // A KASA-1.local. 120 s 198.18.0.1
    });
}

// One TXT record with no strings: its data is one zero byte.
inline std::vector<uint8_t> empty_txt() {
    return bytes({"#0000 8400 0000 0001 0000 0000", "#01", "a", "#05", "local", "#00", "#0010 8001 00001194 0001 00"});
}

// A question for PTR _tezgaro-pos._tcp.local. from a legacy client (id 0x1234).
inline std::vector<uint8_t> ptr_question() {
    return bytes(
        {"#1234 0000 0001 0000 0000 0000", "#0c", "_tezgaro-pos", "#04", "_tcp", "#05", "local", "#00", "#000c 0001"});
}

}  // namespace tezgaro::mdns::golden
