// Connecting a found band and proving that the register knows its key.
#pragma once

#include "band/ble.hpp"
#include "band/crypto.hpp"
#include "band/error.hpp"
#include "band/timings.hpp"

#include "common/async/clock.hpp"

#include <cstdint>

namespace band {

enum class BandProtocol { huami2021, legacy };

// The connection to one band, its notifications and the characteristics found at connection.
using BandConnection = ble::Peripheral;
using BandNotification = ble::Notification;
using NotificationStream = ble::NotificationStream;
using FoundCharacteristics = ble::CharacteristicSet;

using AuthKey = Block;

// The first characteristic of the set (in its order) with this UUID.
Result<ble::Characteristic> find_characteristic(const ble::CharacteristicSet& set, const Uuid& uuid);

struct AuthOptions {
    common::async::Clock clock = common::async::Clock::steady();
    Timings timings{};
};

// Connects (unless already connected), discovers the GATT table and runs the band's scheme; gives the
// characteristic set. The notification stream it opens is closed on every way out.
ble::Awaitable<Result<ble::CharacteristicSet>> connect_and_authenticate(ble::Peripheral& peripheral, AuthKey key,
                                                                        BandProtocol protocol, std::uint8_t auth_flags,
                                                                        AuthOptions options = {});

}  // namespace band
