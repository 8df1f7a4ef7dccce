// Small helpers of the wristband tests.
#pragma once

#include "common/random.hpp"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace band::testing {

// "0a0b" → {0x0a, 0x0b}.
inline std::vector<std::uint8_t> hex(std::string_view text) {
    std::vector<std::uint8_t> out;
    for (std::size_t i = 0; i + 1 < text.size(); i += 2) {
        out.push_back(static_cast<std::uint8_t>(std::stoul(std::string(text.substr(i, 2)), nullptr, 16)));
    }
    return out;
}

// A random source that always fails, put in place for the life of the object.
class FailingRandom final : public common::RandomSource {
public:
    FailingRandom() : previous_(common::set_random_source(this)) {}
    ~FailingRandom() override { common::set_random_source(previous_); }
    FailingRandom(const FailingRandom&) = delete;
    FailingRandom& operator=(const FailingRandom&) = delete;
    bool fill(std::span<unsigned char>) override { return false; }

private:
    common::RandomSource* previous_;
};

}  // namespace band::testing
