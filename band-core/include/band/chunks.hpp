// Chunked messages of the 2021 protocol (layout in chunk_format.hpp): splitting, reassembly, and the writing
// and reading of one authentication message.
#pragma once

#include "band/ble.hpp"
#include "band/error.hpp"
#include "band/timings.hpp"

#include "common/async/clock.hpp"

#include <cstdint>
#include <optional>
#include <variant>
#include <vector>

namespace band {

using Bytes = std::vector<std::uint8_t>;

// The chunks of one message in sending order; an empty payload still gives one chunk.
std::vector<Bytes> split_chunks(std::uint8_t handle, std::uint16_t type, const Bytes& payload);

struct ChunkedMessage {
    std::uint16_t type = 0;
    Bytes payload;
    bool operator==(const ChunkedMessage&) const = default;
};

// The reassembly of received chunks; one per authentication, kept across its replies.
class ChunkAssembler {
public:
    struct Pending {};  // the chunk was taken (or was no chunk) and no message is complete
    using Outcome = std::variant<Pending, ChunkedMessage, Error>;

    // An error leaves the assembler as it was before the chunk.
    Outcome push(const Bytes& value);

    bool active() const { return active_; }
    std::uint32_t expected() const { return expected_; }
    const Bytes& buffer() const { return buffer_; }

private:
    bool active_ = false;
    std::uint32_t expected_ = 0;
    Bytes buffer_;
};

// Writes the message as chunks of type 0x0082, each without response within `timings.chunk_write`; the
// first failure ends it and leaves the later chunks unwritten.
ble::Awaitable<Result<void>> write_chunked(ble::Peripheral& peripheral, ble::Characteristic characteristic,
                                           std::uint8_t handle, Bytes payload, common::async::Clock clock,
                                           Timings timings);

// Reads notifications of the chunked notify characteristic into `assembler` until a message of type 0x0082
// is complete; others are passed over, broken chunks skipped with a warning. Nothing: the stream ended.
ble::Awaitable<std::optional<Bytes>> read_chunked_message(ble::NotificationStream& stream, ChunkAssembler& assembler);

// The band's next authentication reply within `timings.chunked_reply` for the whole wait.
ble::Awaitable<Result<Bytes>> read_chunked_reply(ble::NotificationStream& stream, ChunkAssembler& assembler,
                                                 common::async::Clock clock, Timings timings);

}  // namespace band
