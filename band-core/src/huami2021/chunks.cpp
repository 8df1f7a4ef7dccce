/*
 * Carries messages over a Bluetooth LE characteristic in numbered chunks, in both directions.
 * Outgoing payloads are cut up by split_chunks and written one at a time. Incoming notifications
 * are fed to a ChunkAssembler, which holds the partial message between calls, and the wait loop
 * returns the first completed message of the authentication type. The two read functions wrap that
 * loop, one with a timeout and one without, and the caller owns the stream and the assembler they
 * share.
 */
#include "band/chunks.hpp"

#include "band/chunk_format.hpp"
#include "band/diagnostics.hpp"
#include "band/limit.hpp"
#include "band/notices.hpp"
#include "band/texts.hpp"

#include "common/hex.hpp"

#include <algorithm>

namespace band {

namespace {

// Little-endian: bytes 2C 01 00 00 give 300. Each byte is widened before its shift, since a byte
// of 0x80 or more shifted by 24 would not fit a signed int. The caller must have checked that four
// bytes exist at this position.
std::uint32_t read_u32(const Bytes& v, std::size_t at) {
    return std::uint32_t(v[at]) | std::uint32_t(v[at + 1]) << 8 | std::uint32_t(v[at + 2]) << 16 |
        std::uint32_t(v[at + 3]) << 24;
}

std::uint16_t read_u16(const Bytes& v, std::size_t at) { return static_cast<std::uint16_t>(v[at] | v[at + 1] << 8); }

}  // namespace

std::vector<Bytes> split_chunks(std::uint8_t handle, std::uint16_t type, const Bytes& payload) {
    std::vector<Bytes> chunks;
    std::size_t offset = 0;
    // The test for sequence 0 lets an empty payload still produce one chunk, which carries a
    // length of zero and both the first and last flags.
    for (unsigned sequence = 0; sequence == 0 || offset < payload.size(); ++sequence) {
        const bool first = sequence == 0;
        const std::size_t take =
            std::min(first ? chunk::FIRST_DATA_MAX : chunk::NEXT_DATA_MAX, payload.size() - offset);
        // A payload of exactly FIRST_DATA_MAX bytes gives one chunk with both flags; one byte more
        // gives a second chunk that holds that byte and the last flag.
        const bool last = offset + take == payload.size();
        std::uint8_t flags = 0;
        if (first) flags |= chunk::FLAG_FIRST;
        if (last) flags |= chunk::FLAG_LAST;
        Bytes c{chunk::MARKER, flags, 0x00, handle, static_cast<std::uint8_t>(sequence)};
        if (first) {
            // Only the first chunk carries the total length and the type, both little-endian, and
            // this is why its data limit is separate from that of later chunks.
            const auto length = static_cast<std::uint32_t>(payload.size());
            for (int i = 0; i < 4; ++i) c.push_back(static_cast<std::uint8_t>(length >> (8 * i)));
            c.push_back(static_cast<std::uint8_t>(type & 0xFF));
            c.push_back(static_cast<std::uint8_t>(type >> 8));
        }
        c.insert(c.end(), payload.begin() + std::ptrdiff_t(offset), payload.begin() + std::ptrdiff_t(offset + take));
        chunks.push_back(std::move(c));
        offset += take;
    }
    return chunks;
}

// Takes one notification value and returns an error, a finished message, or Pending when there is
// nothing to hand over yet. Sequence 0 starts a message and any other number continues the active
// one. The length tests come before the reads they protect.
ChunkAssembler::Outcome ChunkAssembler::push(const Bytes& value) {
    const std::size_t n = value.size();
    if (n == 0) return Error{std::string(text(Text::chunk_empty)), {}};
    // A value with another marker is not treated as an error and leaves a message in progress
    // untouched.
    if (value[chunk::OFFSET_MARKER] != chunk::MARKER) return Pending{};
    if (n < chunk::HEADER_SIZE) return Error{text(Text::chunk_short_header, n), {}};
    const unsigned sequence = value[chunk::OFFSET_SEQUENCE];
    if (sequence != 0) {
        if (!active_) return Error{text(Text::chunk_orphan, sequence), {}};
        // Bounded by the announced length, which the first chunk kept within MESSAGE_MAX; bytes past the
        // length in the completing chunk stay.
        buffer_.insert(buffer_.end(), value.begin() + chunk::HEADER_SIZE, value.end());
        if (buffer_.size() < expected_) return Pending{};
        ChunkedMessage done{chunk::TYPE_AUTH, std::move(buffer_)};
        // Resetting here makes a further continuation chunk an orphan until a new first chunk
        // arrives; clear() gives the moved-from buffer a known state.
        active_ = false;
        buffer_.clear();
        return done;
    }
    if (n < chunk::FIRST_HEADER_SIZE) return Error{text(Text::chunk_short_first, n), {}};
    const std::uint32_t length = read_u32(value, chunk::OFFSET_LENGTH);
    // Rejected before any member changes, so a refused first chunk does not disturb a message
    // already being collected.
    if (length > chunk::MESSAGE_MAX) return Error{text(Text::chunk_too_long, length), {}};
    const std::uint16_t type = read_u16(value, chunk::OFFSET_TYPE);
    expected_ = length;
    // assign drops whatever an unfinished earlier message had gathered, so a new first chunk
    // restarts collection.
    buffer_.assign(value.begin() + chunk::FIRST_HEADER_SIZE, value.end());
    // Also true for an announced length of zero, which completes at once. Bytes beyond the length
    // stay in the payload here too.
    if (buffer_.size() >= expected_) {
        ChunkedMessage done{type, std::move(buffer_)};
        active_ = false;
        buffer_.clear();
        return done;
    }
    active_ = true;
    return Pending{};
}

ble::Awaitable<Result<void>> write_chunked(ble::Peripheral& peripheral, ble::Characteristic characteristic,
                                           std::uint8_t handle, Bytes payload, common::async::Clock clock,
                                           Timings timings) {
    for (auto& c : split_chunks(handle, chunk::TYPE_AUTH, payload)) {
        // The time limit applies to each chunk, not to the whole payload. The outer result tells
        // whether the write finished in time, the inner one whether it succeeded. Either failure
        // ends the loop, with the earlier chunks already written.
        auto written =
            co_await within(clock, timings.chunk_write,
                            peripheral.write(characteristic, std::move(c), ble::WriteType::without_response));
        if (!written) co_return fail(std::string(text(Text::chunk_write_timeout)));
        if (!*written) co_return fail(std::string(text(Text::chunk_write_failed)), std::move(written->error()));
    }
    co_return Result<void>{};
}

// The deadline is a fixed point in time, so skipped notifications do not extend the wait. Since
// the assembler belongs to the caller, chunks gathered before a timeout remain in it for the next
// call.
ble::Awaitable<Waited<Bytes>> wait_chunked_auth_reply(ble::NotificationStream& stream, ChunkAssembler& assembler,
                                                      common::async::Clock clock, Deadline deadline) {
    for (;;) {
        auto next = co_await next_notification(stream, clock, deadline);
        auto* received = std::get_if<ble::Notification>(&next);
        if (received == nullptr) co_return next.index() == 1 ? Waited<Bytes>(Closed{}) : Waited<Bytes>(TimedOut{});
        // Other characteristics share this stream; their notifications are consumed and dropped
        // here.
        if (received->uuid != gatt::CHUNKED_NOTIFY) continue;
        const Bytes& value = received->value;
        diag::emit(diag::TARGET_HUAMI2021, diag::Level::debug, text(Text::chunked_notice),
                   {{"hex", common::to_hex(value)}});
        auto outcome = assembler.push(value);
        if (auto* error = std::get_if<Error>(&outcome)) {
            diag::emit(diag::TARGET_HUAMI2021, diag::Level::warn, text(Text::chunk_skipped),
                       {{"error", error->text()}});
            // A bad chunk is logged and does not end the wait, so a later valid message can still
            // be returned.
            continue;
        }
        if (auto* message = std::get_if<ChunkedMessage>(&outcome)) {
            // A completed message of another type is discarded and the loop goes on.
            if (message->type == chunk::TYPE_AUTH) co_return std::move(message->payload);
        }
    }
}

ble::Awaitable<std::optional<Bytes>> read_chunked_message(ble::NotificationStream& stream, ChunkAssembler& assembler) {
    // With the largest time point as deadline, the empty result in practice means that the stream
    // closed.
    auto waited = co_await wait_chunked_auth_reply(stream, assembler, common::async::Clock::steady(),
                                                   common::async::Clock::time_point::max());
    if (auto* payload = std::get_if<Bytes>(&waited)) co_return std::move(*payload);
    co_return std::nullopt;
}

ble::Awaitable<Result<Bytes>> read_chunked_reply(ble::NotificationStream& stream, ChunkAssembler& assembler,
                                                 common::async::Clock clock, Timings timings) {
    // Computed once before waiting, so one time limit covers the whole reply however many chunks
    // it takes.
    const auto deadline = common::async::saturating_add(clock.now(), timings.chunked_reply);
    auto waited = co_await wait_chunked_auth_reply(stream, assembler, clock, deadline);
    if (auto* payload = std::get_if<Bytes>(&waited)) co_return std::move(*payload);
    if (std::holds_alternative<Closed>(waited)) co_return fail(std::string(text(Text::chunked_closed)));
    co_return fail(std::string(text(Text::chunked_reply_timeout)));
}

}  // namespace band
