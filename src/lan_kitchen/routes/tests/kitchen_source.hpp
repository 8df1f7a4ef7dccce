// A random source for the kitchen tests: the next code comes from the bytes a test chose, every other draw
// from a counter (so tokens and ids differ), and it fails when told to.
#pragma once

#include "common/random.hpp"
#include "lan_kitchen/pairing_code.hpp"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace kitchen_test {

struct CountingSource : common::RandomSource {
    std::string next_bytes;  // used once, for the next draw
    bool failing = false;
    uint64_t counter = 0;

    bool fill(std::span<unsigned char> out) override {
        if (failing) return false;
        if (!next_bytes.empty()) {
            for (size_t i = 0; i < out.size(); ++i) out[i] = static_cast<unsigned char>(next_bytes[i % next_bytes.size()]);
            next_bytes.clear();
            return true;
        }
        for (unsigned char& byte : out) byte = static_cast<unsigned char>(++counter * 37U);
        out[0] = static_cast<unsigned char>(counter >> 8U);
        return true;
    }
};

class SourceInPlace {
public:
    explicit SourceInPlace(common::RandomSource& source) : previous_(common::set_random_source(&source)) {}
    ~SourceInPlace() { common::set_random_source(previous_); }
    SourceInPlace(const SourceInPlace&) = delete;
    SourceInPlace& operator=(const SourceInPlace&) = delete;

private:
    common::RandomSource* previous_;
};

// The bytes that draw this code: each character's place in the alphabet.
inline std::string code_bytes(std::string_view code) {
    std::string bytes;
    for (char c : code) bytes.push_back(static_cast<char>(tezgaro::lan_kitchen::PAIRING_CODE_ALPHABET.find(c)));
    return bytes;
}

}  // namespace kitchen_test
