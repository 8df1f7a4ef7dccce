/*
 * Takes a band from whatever connection state it is in to an authenticated one: connect, discover
 * services, find the auth characteristic, then run the challenge exchange picked by the protocol
 * argument. Both exchanges open their notification stream before the first write, so a quick reply
 * is not missed, and both answer the band's challenge with AES-128 blocks made with the stored
 * key. The chunked exchange also mixes an ECDH secret into a second key. The first step that fails
 * ends the run with its error; on success the caller gets the characteristic set for its later
 * lookups.
 */
#include "band/auth.hpp"

#include "band/chunks.hpp"
#include "band/diagnostics.hpp"
#include "band/ecdh.hpp"
#include "band/limit.hpp"
#include "band/notices.hpp"
#include "band/texts.hpp"

#include "common/hex.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace band {

namespace {

using common::async::Clock;

std::string t(Text id) { return std::string(text(id)); }

void log_info(std::string_view target, Text id) { diag::emit(target, diag::Level::info, text(id)); }

// A plain sum could overflow the clock's range for a limit such as Clock::duration::max().
Deadline after(const Clock& clock, Clock::duration d) { return common::async::saturating_add(clock.now(), d); }

// What both exchanges need, bundled by reference. It owns nothing but the flags, so the
// peripheral, set, key and options must outlive the exchange that uses it.
struct Scheme {
    ble::Peripheral& peripheral;
    const ble::CharacteristicSet& set;
    const AuthKey& key;
    std::uint8_t auth_flags;
    const AuthOptions& options;
};

// Connects unless the peripheral says it is connected (an error of the question counts as not), then
// discovers the services.
ble::Awaitable<Result<void>> connect_and_discover(ble::Peripheral& peripheral, const AuthOptions& options) {
    const auto connected = co_await peripheral.is_connected();
    if (!connected || !*connected) {
        log_info(diag::TARGET_PROTOCOL, Text::connecting);
        // The result has two layers: an empty outer one means the time limit came first, an error
        // in the inner one is the connect's own failure. The discovery and the legacy write below
        // are read the same way.
        auto done = co_await within(options.clock, options.timings.connect, peripheral.connect());
        if (!done) co_return fail(t(Text::connect_timeout));
        if (!*done) co_return fail(t(Text::connect_failed), std::move(done->error()));
    }
    log_info(diag::TARGET_PROTOCOL, Text::discovering);
    auto found = co_await within(options.clock, options.timings.discovery, peripheral.discover_services());
    if (!found) co_return fail(t(Text::discovery_timeout));
    if (!*found) co_return fail(t(Text::discovery_failed), std::move(found->error()));
    co_return Result<void>{};
}

// Subscribes to `c` and opens the stream the scheme reads; the stream is the caller's to close.
ble::Awaitable<Result<ble::NotificationStream>> listen(ble::Peripheral& peripheral, const ble::Characteristic& c,
                                                       Text subscribe_failed) {
    auto subscribed = co_await peripheral.subscribe(c);
    if (!subscribed) co_return fail(t(subscribe_failed), std::move(subscribed.error()));
    co_return co_await peripheral.notifications();
}

// A legacy write: with response when the characteristic has Write (0x08), within the legacy write limit.
ble::Awaitable<Result<void>> legacy_write(const Scheme& s, const ble::Characteristic& c, Bytes value, Text failed) {
    const auto type =
        (c.properties & gatt::PROP_WRITE) ? ble::WriteType::with_response : ble::WriteType::without_response;
    auto written =
        co_await within(s.options.clock, s.options.timings.legacy_write, s.peripheral.write(c, std::move(value), type));
    if (!written) co_return fail(t(Text::legacy_write_timeout));
    if (!*written) co_return fail(t(failed), std::move(written->error()));
    co_return Result<void>{};
}

// Three steps on one characteristic: ask for a random number (0x02), send it back encrypted with
// the key (0x03), wait for the verdict. Writes and replies share that characteristic, and the
// waits tell the replies apart by their step byte.
ble::Awaitable<Result<void>> run_legacy(const Scheme& s, const ble::Characteristic& auth) {
    const Clock& clock = s.options.clock;
    auto stream = co_await listen(s.peripheral, auth, Text::auth_subscribe_failed);
    if (!stream) co_return std::unexpected(std::move(stream.error()));

    log_info(diag::TARGET_PROTOCOL, Text::random_requesting);
    // Named before the co_await: g++ 12 cannot keep a braced list's array in a coroutine's await expression.
    Bytes ask{0x02, s.auth_flags};
    auto asked = co_await legacy_write(s, auth, std::move(ask), Text::random_request_failed);
    if (!asked) co_return asked;

    // The deadline is computed after the write has finished, so a slow write does not eat into the
    // band's time to reply. The wait for the verdict gets a fresh one too.
    auto random = co_await wait_random_number(*stream, clock, after(clock, s.options.timings.legacy_reply));
    if (std::holds_alternative<TimedOut>(random)) co_return fail(t(Text::random_timeout));
    if (std::holds_alternative<Closed>(random)) co_return fail(t(Text::random_closed));
    const Bytes& number = std::get<Bytes>(random);
    // The copy below has no bound of its own, so exactly 16 bytes must be ensured here. The wait
    // has already cut the 3-byte header: a 19-byte notice passes, a 20-byte one fails with its
    // length, 17, in the text.
    if (number.size() != 16) co_return fail(text(Text::random_length, number.size()));

    Block challenge{};
    std::copy(number.begin(), number.end(), challenge.begin());
    const Block proof = aes128_encrypt_block(s.key, challenge);
    // The answer is 2 + 16 = 18 bytes: the step, the flags, then the encrypted challenge.
    Bytes answer{0x03, s.auth_flags};
    answer.insert(answer.end(), proof.begin(), proof.end());
    auto sent = co_await legacy_write(s, auth, std::move(answer), Text::answer_write_failed);
    if (!sent) co_return sent;

    auto result = co_await wait_auth_result(*stream, clock, after(clock, s.options.timings.legacy_reply));
    if (std::holds_alternative<TimedOut>(result)) co_return fail(t(Text::result_timeout));
    if (std::holds_alternative<Closed>(result)) co_return fail(t(Text::result_closed));
    // False comes only from an explicit rejection. A verdict with an unknown status is skipped by
    // the wait and shows up as a timeout.
    if (!std::get<bool>(result)) co_return fail(t(Text::legacy_rejected));
    co_return Result<void>{};
}

// 3 header bytes, a 16-byte challenge and a 48-byte public key: 3 + 16 + 48 = 67. The copy offsets
// 3 and 19 in the exchange depend on this layout.
constexpr std::size_t FIRST_REPLY_SIZE = 67;

// Exchanges ECDH public keys with the band, derives a session key from the shared secret and the
// stored key, and proves both keys by encrypting the band's challenge with each. Messages go out
// in chunks on one characteristic and replies are put together from another, with one stream and
// one assembler serving both replies.
ble::Awaitable<Result<void>> run_huami2021(const Scheme& s) {
    const Clock& clock = s.options.clock;
    auto write_c = find_characteristic(s.set, gatt::CHUNKED_WRITE);
    if (!write_c) co_return std::unexpected(std::move(write_c.error()));
    auto notify_c = find_characteristic(s.set, gatt::CHUNKED_NOTIFY);
    if (!notify_c) co_return std::unexpected(std::move(notify_c.error()));
    auto stream = co_await listen(s.peripheral, *notify_c, Text::chunked_subscribe_failed);
    if (!stream) co_return std::unexpected(std::move(stream.error()));
    ChunkAssembler assembler;

    // A new key pair is made for each run; the private half stays in this coroutine until the
    // band's public key arrives.
    auto own = ecdh::generate_private_key();
    if (!own) co_return std::unexpected(std::move(own.error()));
    const ecdh::PublicKey own_public = ecdh::public_key(*own);

    log_info(diag::TARGET_HUAMI2021, Text::sending_public_key);
    Bytes hello{0x04, 0x02, 0x00, 0x02};
    hello.insert(hello.end(), own_public.begin(), own_public.end());
    auto sent = co_await write_chunked(s.peripheral, *write_c, 0x00, std::move(hello), clock, s.options.timings);
    if (!sent) co_return sent;

    auto reply = co_await read_chunked_reply(*stream, assembler, clock, s.options.timings);
    if (!reply) co_return std::unexpected(std::move(reply.error()));
    const Bytes& first = *reply;
    // The length is tested first, so the byte tests and the fixed-offset copies below stay inside
    // the reply. Anything else fails with the whole reply in hex.
    if (first.size() != FIRST_REPLY_SIZE || first[0] != 0x10 || first[1] != 0x04 || first[2] != 0x01) {
        co_return fail(text(Text::first_reply_unexpected, common::to_hex(first)));
    }
    Block challenge{};
    std::copy(first.begin() + 3, first.begin() + 19, challenge.begin());
    ecdh::PublicKey band_public{};
    std::copy(first.begin() + 19, first.end(), band_public.begin());
    const auto shared = ecdh::shared_secret(*own, band_public);
    // Without a shared secret there is no session key, so the run ends before any answer is sent.
    if (!shared) co_return fail(t(Text::peer_key_off_curve));

    Block session_key{};
    for (std::size_t i = 0; i < session_key.size(); ++i) {
        // Takes 16 bytes from the middle of the secret: session byte 0 is shared[8] ^ key[0] and
        // session byte 15 is shared[23] ^ key[15].
        session_key[i] = static_cast<std::uint8_t>((*shared)[8 + i] ^ s.key[i]);
    }
    const Block under_key = aes128_encrypt_block(s.key, challenge);
    const Block under_session = aes128_encrypt_block(session_key, challenge);
    // The answer is 1 + 16 + 16 = 33 bytes, with the block under the stored key before the one
    // under the session key.
    Bytes answer{0x05};
    answer.insert(answer.end(), under_key.begin(), under_key.end());
    answer.insert(answer.end(), under_session.begin(), under_session.end());

    log_info(diag::TARGET_HUAMI2021, Text::sending_answer);
    sent = co_await write_chunked(s.peripheral, *write_c, 0x01, std::move(answer), clock, s.options.timings);
    if (!sent) co_return sent;

    auto verdict = co_await read_chunked_reply(*stream, assembler, clock, s.options.timings);
    if (!verdict) co_return std::unexpected(std::move(verdict.error()));
    const Bytes& second = *verdict;
    // Unlike the first reply, this one may be longer than its three tested bytes. A status other
    // than 0x01 or 0x25 falls through to the error that shows the reply in hex.
    if (second.size() >= 3 && second[0] == 0x10 && second[1] == 0x05) {
        if (second[2] == 0x01) co_return Result<void>{};
        if (second[2] == 0x25) co_return fail(t(Text::huami_rejected));
    }
    co_return fail(text(Text::second_reply_unexpected, common::to_hex(second)));
}

}  // namespace

// Returns a copy of the first match, so the result does not depend on the set staying alive. If a
// UUID occurs twice, the later entry is not reached.
Result<ble::Characteristic> find_characteristic(const ble::CharacteristicSet& set, const Uuid& uuid) {
    for (const auto& c : set) {
        if (c.uuid == uuid) return c;
    }
    return fail(text(Text::characteristic_missing, uuid.to_string()));
}

// The key and options are taken by value because the work suspends: the copies live in this
// coroutine's frame, where the exchange can refer to them until it is done.
ble::Awaitable<Result<ble::CharacteristicSet>> connect_and_authenticate(ble::Peripheral& peripheral, AuthKey key,
                                                                        BandProtocol protocol, std::uint8_t auth_flags,
                                                                        AuthOptions options) {
    auto ready = co_await connect_and_discover(peripheral, options);
    if (!ready) co_return std::unexpected(std::move(ready.error()));
    // Read only after discovery has succeeded, since discovery is what fills the list.
    ble::CharacteristicSet set = peripheral.characteristics();
    for (const auto& c : set) {
        diag::emit(diag::TARGET_PROTOCOL, diag::Level::debug, text(Text::characteristic_logged),
                   {{"uuid", c.uuid.to_string()}, {"props", fmt::format("0x{:02x}", c.properties)}});
    }
    // Looked up before the protocol is chosen, so a band without this characteristic fails under
    // either protocol, though only the legacy exchange is handed it.
    auto auth = find_characteristic(set, gatt::AUTH);
    if (!auth) co_return std::unexpected(std::move(auth.error()));
    const Scheme scheme{peripheral, set, key, auth_flags, options};
    Result<void> done;
    if (protocol == BandProtocol::legacy) {
        done = co_await run_legacy(scheme, *auth);
    } else {
        done = co_await run_huami2021(scheme);
    }
    if (!done) co_return std::unexpected(std::move(done.error()));
    co_return set;
}

}  // namespace band
