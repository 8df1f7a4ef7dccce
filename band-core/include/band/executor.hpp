// Carrying out one action on a connected, authenticated band: a GATT write to New Alert (0x2A46) or, for a
// raw write, to the characteristic of a 16-bit UUID on the Bluetooth Base UUID.
#pragma once

#include "band/ble.hpp"
#include "band/error.hpp"
#include "band/timings.hpp"

#include "common/async/clock.hpp"

#include <cstdint>
#include <string>
#include <variant>

namespace band {

namespace action {

// An alert of `category` with one new alert and the text.
struct Text {
    std::string message;
    std::uint8_t category = 0;
    friend bool operator==(const Text&, const Text&) = default;
};
// Clears the call alert (category 3, count 0).
struct EndCall {
    friend bool operator==(const EndCall&, const EndCall&) = default;
};
// The bytes as they are, to a standard characteristic.
struct Raw {
    std::uint16_t short_uuid = 0;
    ble::Bytes data;
    friend bool operator==(const Raw&, const Raw&) = default;
};

}  // namespace action

using BandAction = std::variant<action::Text, action::EndCall, action::Raw>;

// `Text { message: "A", category: 9 }`, `EndCall`, `Raw { short_uuid: 10758, data: [1, 2] }`; the text with
// quotes, backslashes and control characters escaped.
std::string debug_form(const BandAction& action);

inline constexpr std::uint8_t CALL_ALERT_CATEGORY = 3;

struct ExecuteOptions {
    common::async::Clock clock = common::async::Clock::steady();
    Timings timings{};
};

// The first characteristic of `uuid` in the set's order, written with response when it has Write (0x08),
// within the write limit.
ble::Awaitable<Result<void>> write_with_timeout(ble::Peripheral& peripheral, const ble::CharacteristicSet& set,
                                                const Uuid& uuid, ble::Bytes value, ExecuteOptions options = {});

ble::Awaitable<Result<void>> execute_action(ble::Peripheral& peripheral, const ble::CharacteristicSet& set,
                                            const BandAction& action, ExecuteOptions options = {});

}  // namespace band
