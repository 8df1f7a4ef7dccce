// The waits of the authentication: each reads the stream in arrival order, drops what is not its own, and
// gives the first answer that matches, Closed when the stream ended, or TimedOut when the deadline passed
// while nothing was waiting (a notification already there is handled even past the deadline). Every
// notification read is consumed.
#pragma once

#include "band/ble.hpp"
#include "band/chunks.hpp"

#include "common/async/clock.hpp"

#include <variant>

namespace band {

struct Closed {};
struct TimedOut {};

template <typename T>
using Waited = std::variant<T, Closed, TimedOut>;

using Deadline = common::async::Clock::time_point;

// The next notification of any characteristic.
ble::Awaitable<Waited<ble::Notification>> next_notification(ble::NotificationStream& stream, common::async::Clock clock,
                                                            Deadline deadline);

// Legacy notices on 0009: 10 01 xx (key), 10 02 01 + number, 10 03 01 | 04 (result).
ble::Awaitable<Waited<bool>> wait_key_ack(ble::NotificationStream& stream, common::async::Clock clock,
                                          Deadline deadline);
ble::Awaitable<Waited<Bytes>> wait_random_number(ble::NotificationStream& stream, common::async::Clock clock,
                                                 Deadline deadline);
ble::Awaitable<Waited<bool>> wait_auth_result(ble::NotificationStream& stream, common::async::Clock clock,
                                              Deadline deadline);

// The payload of the next complete type-0x0082 message on 0017.
ble::Awaitable<Waited<Bytes>> wait_chunked_auth_reply(ble::NotificationStream& stream, ChunkAssembler& assembler,
                                                      common::async::Clock clock, Deadline deadline);

}  // namespace band
