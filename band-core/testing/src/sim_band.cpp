/*
 * Plays a band in memory: it can be listed, connected, subscribed to, authenticated against and
 * written to, with faults set per step. SimAdapter lists the bands; a write passes gate, is
 * recorded and goes through on_write to the handler of the legacy or the chunked handshake, whose
 * replies leave through notify into the open streams. Characteristics show up only after
 * discover_services on a live connection, and a reply reaches a client only if it subscribed
 * before. The state behind m_ is changed in short locked blocks that close before notify or
 * drop_connection is called, as both take the same lock.
 */
#include "band/testing/sim_band.hpp"

#include "band/chunk_format.hpp"
#include "band/crypto.hpp"

#include "common/random.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/obj_mac.h>

#include <algorithm>
#include <cstdlib>

namespace band::testing {

namespace {

const char* step_name(Step step) {
    switch (step) {
        case Step::scan:
            return "scan";
        case Step::list:
            return "list";
        case Step::properties:
            return "properties";
        case Step::is_connected:
            return "is_connected";
        case Step::connect:
            return "connect";
        case Step::disconnect:
            return "disconnect";
        case Step::discover:
            return "discover";
        case Step::subscribe:
            return "subscribe";
        case Step::notifications:
            return "notifications";
        case Step::read:
            return "read";
        case Step::write:
            return "write";
    }
    // Reached only by a value outside the enumerators. With no default case above, compilers can
    // warn when a new Step lacks its name.
    return "?";
}

std::unexpected<Error> stack_failure(Step step) {
    return fail(std::string("simulated ") + step_name(step) + " failure");
}

// Aborts when the random source fails, so a handshake never goes on with a number that was not
// filled in.
Bytes random_of(std::size_t n) {
    Bytes out(n);
    if (!common::random_bytes(out)) std::abort();
    return out;
}

// The band's side of the 2021 key agreement, all OpenSSL: its key by BN_rand_range, both products by
// EC_POINT_mul.
struct BandEcdh {
    Bytes public_key;  // 48 bytes, x then y, little-endian
    Bytes shared_x;    // 24 bytes little-endian; empty when the host's key is not on the curve
};

// Expects at least 48 bytes, x then y; on_message passes exactly the 48 that follow its four
// header bytes. The public key is the random scalar times the generator, and the shared point is
// the same scalar times the host's point, so both ends reach the same x.
BandEcdh band_ecdh(const Bytes& host_public) {
    using Group = std::unique_ptr<EC_GROUP, decltype(&EC_GROUP_free)>;
    using Point = std::unique_ptr<EC_POINT, decltype(&EC_POINT_free)>;
    using Num = std::unique_ptr<BIGNUM, decltype(&BN_free)>;
    // Each OpenSSL object sits in a unique_ptr with its own free function, so the early end of the
    // chain below leaks nothing.
    Group group(EC_GROUP_new_by_curve_name(NID_sect163r2), &EC_GROUP_free);
    Num order(BN_new(), &BN_free);
    Num scalar(BN_new(), &BN_free);
    Num x(BN_new(), &BN_free);
    Num y(BN_new(), &BN_free);
    if (!group || EC_GROUP_get_order(group.get(), order.get(), nullptr) != 1 ||
        BN_rand_range(scalar.get(), order.get()) != 1) {
        std::abort();
    }
    BandEcdh out;
    Point own(EC_POINT_new(group.get()), &EC_POINT_free);
    EC_POINT_mul(group.get(), own.get(), scalar.get(), nullptr, nullptr, nullptr);
    EC_POINT_get_affine_coordinates(group.get(), own.get(), x.get(), y.get(), nullptr);
    out.public_key.resize(48);
    // A coordinate on this curve has at most 163 bits, or 21 bytes. The padding to a fixed 24
    // keeps y at offset 24 whatever the value of x.
    BN_bn2lebinpad(x.get(), out.public_key.data(), 24);
    BN_bn2lebinpad(y.get(), out.public_key.data() + 24, 24);

    Num hx(BN_lebin2bn(host_public.data(), 24, nullptr), &BN_free);
    Num hy(BN_lebin2bn(host_public.data() + 24, 24, nullptr), &BN_free);
    Point host(EC_POINT_new(group.get()), &EC_POINT_free);
    Point shared(EC_POINT_new(group.get()), &EC_POINT_free);
    // OpenSSL refuses coordinates that do not lie on the curve. The chain then stops and shared_x
    // stays empty, which on_message tests by its size. x and y are reused here, which is fine as
    // the public key has been written out already.
    if (EC_POINT_set_affine_coordinates(group.get(), host.get(), hx.get(), hy.get(), nullptr) == 1 &&
        EC_POINT_mul(group.get(), shared.get(), nullptr, host.get(), scalar.get(), nullptr) == 1 &&
        EC_POINT_get_affine_coordinates(group.get(), shared.get(), x.get(), y.get(), nullptr) == 1) {
        out.shared_x.resize(24);
        BN_bn2lebinpad(x.get(), out.shared_x.data(), 24);
    }
    return out;
}

// The caller has to make sure that v holds at + 16 bytes. The checks on message length do that:
// offset 17 in a 33-byte payload ends exactly at its last byte.
Block block_of(const Bytes& v, std::size_t at) {
    Block b{};
    std::copy(v.begin() + std::ptrdiff_t(at), v.begin() + std::ptrdiff_t(at + 16), b.begin());
    return b;
}

ble::Characteristic row(Uuid uuid, Uuid service, std::uint8_t props) { return {uuid, service, props, {}}; }

}  // namespace

// Builds the table row by row from the switches, in a fixed order with the extra rows last. A
// switched-off row is left out entirely, so a client meets a band that lacks the characteristic.
std::vector<ble::Characteristic> standard_gatt(GattOptions o) {
    const Uuid alert_service = gatt::sig(0x1811);
    const Uuid band_service = gatt::sig(0xFEE1);
    const Uuid other_service = gatt::sig(0xFEE0);
    std::vector<ble::Characteristic> out;
    if (o.new_alert) {
        const std::uint8_t props = o.new_alert_write ? gatt::PROP_WRITE : gatt::PROP_WRITE_WITHOUT_RESPONSE;
        out.push_back(row(gatt::NEW_ALERT, alert_service, props));
    }
    if (o.auth) {
        const std::uint8_t write = o.auth_write ? gatt::PROP_WRITE : gatt::PROP_WRITE_WITHOUT_RESPONSE;
        out.push_back(row(gatt::AUTH, band_service, write | gatt::PROP_NOTIFY));
        // The same UUID a second time, under another service and with notify only. Client code
        // that picks a row by UUID alone may meet this one, which has no write property. The band
        // itself keeps subscriptions by UUID, so either row will do for those.
        if (o.auth_under_two_services) out.push_back(row(gatt::AUTH, other_service, gatt::PROP_NOTIFY));
    }
    if (o.device_events) out.push_back(row(gatt::DEVICE_EVENTS, other_service, gatt::PROP_NOTIFY));
    if (o.chunked_write) out.push_back(row(gatt::CHUNKED_WRITE, other_service, gatt::PROP_WRITE_WITHOUT_RESPONSE));
    if (o.chunked_notify) out.push_back(row(gatt::CHUNKED_NOTIFY, other_service, gatt::PROP_NOTIFY));
    for (auto& c : o.extra) out.push_back(c);
    return out;
}

std::shared_ptr<SimBand> SimBand::make(SimBandConfig config) {
    return std::shared_ptr<SimBand>(new SimBand(std::move(config)));
}

// A band that starts connected has not been discovered yet, so characteristics() is still empty
// until discover_services has run.
SimBand::SimBand(SimBandConfig config) : config_(std::move(config)) { connected_ = config_.faults.connected_at_start; }

// Operations pass through here before they touch the connection state. No entry lets them go on,
// fail returns an error naming the step, and stall parks the coroutine on never_, which leaves it
// to the caller's own time limit to give up.
ble::Awaitable<Result<void>> SimBand::gate(Step step) {
    const auto it = config_.faults.steps.find(step);
    if (it == config_.faults.steps.end()) co_return Result<void>{};
    if (it->second == StepFault::fail) co_return stack_failure(step);
    co_await never_.cancelled();
    co_return Result<void>{};
}

ble::Address SimBand::address() const {
    if (config_.faults.address_only_in_properties) return ble::Address{0x02, 0x00, 0x00, 0x00, 0x00, 0x01};
    return config_.address;
}

ble::Awaitable<Result<std::optional<ble::PeripheralProperties>>> SimBand::properties() {
    // Holds the band alive while the coroutine is suspended; the frame itself has only a raw this.
    // The other operations do the same.
    auto self = shared_from_this();
    if (auto g = co_await gate(Step::properties); !g) co_return std::unexpected(std::move(g.error()));
    ble::PeripheralProperties p;
    // The override wins if set. Otherwise this is the configured address and not address(), so it
    // stays right when address() hides it.
    p.address = config_.faults.properties_address.value_or(ble::address_text(config_.address));
    p.local_name = "Sim Band";
    co_return p;
}

ble::Awaitable<Result<bool>> SimBand::is_connected() {
    auto self = shared_from_this();
    if (auto g = co_await gate(Step::is_connected); !g) co_return std::unexpected(std::move(g.error()));
    co_return connected();
}

ble::Awaitable<Result<void>> SimBand::connect() {
    auto self = shared_from_this();
    {
        // Counted before the gate, so attempts that stall or fail count too. The block ends the
        // lock before the co_await, since a mutex must not be held across a suspension.
        std::lock_guard lk(m_);
        ++connect_calls_;
    }
    if (auto g = co_await gate(Step::connect); !g) co_return g;
    std::lock_guard lk(m_);
    connected_ = true;
    co_return Result<void>{};
}

ble::Awaitable<Result<void>> SimBand::disconnect() {
    auto self = shared_from_this();
    if (auto g = co_await gate(Step::disconnect); !g) co_return g;
    drop_connection();
    co_return Result<void>{};
}

ble::Awaitable<Result<void>> SimBand::discover_services() {
    auto self = shared_from_this();
    if (auto g = co_await gate(Step::discover); !g) co_return g;
    std::lock_guard lk(m_);
    // Tested after the gate, because the connection may have dropped while the coroutine waited
    // there.
    if (!connected_) co_return fail("simulated: not connected");
    discovered_ = true;
    co_return Result<void>{};
}

ble::CharacteristicSet SimBand::characteristics() const {
    std::lock_guard lk(m_);
    // Empty before discovery and again after drop_connection, so a client has to discover anew on
    // each connection.
    if (!discovered_) return {};
    return ble::CharacteristicSet(config_.gatt.begin(), config_.gatt.end());
}

ble::Awaitable<Result<void>> SimBand::subscribe(ble::Characteristic c) {
    auto self = shared_from_this();
    const Uuid uuid = c.uuid;
    if (auto g = co_await gate(Step::subscribe); !g) co_return g;
    std::lock_guard lk(m_);
    if (!connected_) co_return fail("simulated: not connected");
    // Subscribing twice succeeds and leaves one entry.
    if (std::find(subscribed_.begin(), subscribed_.end(), uuid) == subscribed_.end()) subscribed_.push_back(uuid);
    co_return Result<void>{};
}

ble::Awaitable<Result<ble::NotificationStream>> SimBand::notifications() {
    auto self = shared_from_this();
    if (auto g = co_await gate(Step::notifications); !g) co_return std::unexpected(std::move(g.error()));
    // Opening a stream subscribes to nothing: notify publishes only for UUIDs that went through
    // subscribe().
    co_return fanout_.open();
}

ble::Awaitable<Result<Bytes>> SimBand::read(ble::Characteristic) {
    auto self = shared_from_this();
    if (auto g = co_await gate(Step::read); !g) co_return std::unexpected(std::move(g.error()));
    co_return Bytes{};
}

ble::Awaitable<Result<void>> SimBand::write(ble::Characteristic c, Bytes value, ble::WriteType type) {
    auto self = shared_from_this();
    const Uuid uuid = c.uuid;
    if (auto g = co_await gate(Step::write); !g) co_return g;
    int count = 0;
    {
        std::lock_guard lk(m_);
        if (!connected_) co_return fail("simulated: not connected");
        // Recorded before the band reacts, so writes() also shows those it ignores. A write
        // refused for lack of a connection is not recorded.
        writes_.push_back({uuid, value, type});
        count = static_cast<int>(writes_.size());
    }
    on_write(uuid, value, co_await boost::asio::this_coro::executor);
    // The count runs over the band's whole life, not per connection. With 3, the third write is
    // still handled and answered before the connection drops, and after a reconnect each further
    // write drops it again.
    if (config_.faults.disconnect_after_writes && count >= *config_.faults.disconnect_after_writes) {
        drop_connection();
    }
    co_return Result<void>{};
}

void SimBand::on_write(const Uuid& uuid, const Bytes& value, boost::asio::any_io_executor ex) {
    // The configured protocol decides which handshake is heard. A write on the other protocol's
    // characteristic is recorded but gets no answer.
    if (uuid == gatt::AUTH && config_.protocol == BandProtocol::legacy) on_legacy(value);
    if (uuid == gatt::CHUNKED_WRITE && config_.protocol == BandProtocol::huami2021) on_chunk(value);
    // The size is tested first, so a short value is never read past its end. 03 01 followed by
    // text counts, while 03 00 does not.
    const bool call_alert = uuid == gatt::NEW_ALERT && value.size() >= 2 && value[0] == 0x03 && value[1] != 0;
    if (call_alert && config_.faults.reject_after_call_alert) {
        auto self = shared_from_this();
        auto delay = *config_.faults.reject_after_call_alert;
        auto clock = config_.clock;
        // Captures nothing: the closure is gone when on_write returns, while the coroutine still
        // sleeps. The band pointer passed in keeps the band alive for the delay. If the connection
        // has dropped by then, notify discards the event.
        auto reject = [](std::shared_ptr<SimBand> band, common::async::Clock c,
                         common::async::Clock::duration d) -> ble::Awaitable<void> {
            co_await c.sleep_for(d);
            band->notify(gatt::DEVICE_EVENTS, Bytes{0x07});
        };
        boost::asio::co_spawn(ex, reject(self, clock, delay), boost::asio::detached);
    }
}

void SimBand::send_legacy(Bytes reply) {
    // The noise goes out ahead of each legacy reply, both the number and the verdict, so a client
    // has to skip values it does not expect.
    for (const auto& noise : config_.faults.legacy_noise) notify(gatt::AUTH, noise);
    notify(gatt::AUTH, std::move(reply));
}

// Two messages are known: two bytes starting with 02 ask for a random number, and 18 bytes
// starting with 03 carry the proof in their last 16. Anything else is ignored without a reply.
void SimBand::on_legacy(const Bytes& value) {
    if (value.size() == 2 && value[0] == 0x02) {
        if (config_.faults.legacy_random_silent) return;
        Bytes number = random_of(config_.faults.legacy_random_length);
        {
            std::lock_guard lk(m_);
            // Stored before the reply is sent, as the proof that follows is compared with it. A
            // repeated request replaces the number, and a proof for the earlier one no longer
            // passes.
            random_ = number;
        }
        // Three header bytes, then the number: 19 bytes in all for a length of 16. Another
        // legacy_random_length changes only the tail.
        Bytes reply{0x10, 0x02, 0x01};
        reply.insert(reply.end(), number.begin(), number.end());
        send_legacy(std::move(reply));
        return;
    }
    if (value.size() == 18 && value[0] == 0x03) {
        if (config_.faults.legacy_result_silent) return;
        bool ok = false;
        {
            std::lock_guard lk(m_);
            // The size test comes first, so block_of never reads past a short number. A proof sent
            // before any number was asked for, or after one of another length, is answered with
            // 04.
            ok = random_.size() == 16 && aes128_encrypt_block(config_.key, block_of(random_, 0)) == block_of(value, 2);
            verdict_ = ok;
        }
        send_legacy(Bytes{0x10, 0x03, static_cast<std::uint8_t>(ok ? 0x01 : 0x04)});
    }
}

// Most of the work is left to the assembler, which needs the lock as it keeps partial messages
// between writes. A push that completes no message ends here; a complete payload is moved out and
// handled after the lock is released.
void SimBand::on_chunk(const Bytes& value) {
    std::optional<Bytes> message;
    {
        std::lock_guard lk(m_);
        auto outcome = assembler_.push(value);
        if (auto* m = std::get_if<ChunkedMessage>(&outcome)) message = std::move(m->payload);
    }
    if (message) on_message(*message);
}

// Second layer of the chunked handshake. 52 bytes are four header bytes and the host's 48-byte
// key; 33 bytes are the 05 and two 16-byte proofs. Other payloads get no reply.
void SimBand::on_message(const Bytes& payload) {
    if (config_.faults.huami_silent) return;
    if (payload.size() == 52 && payload[0] == 0x04 && payload[1] == 0x02 && payload[2] == 0x00 && payload[3] == 0x02) {
        for (const auto& value : config_.faults.chunked_prelude) notify(gatt::CHUNKED_NOTIFY, value);
        const BandEcdh agreement = band_ecdh(Bytes(payload.begin() + 4, payload.end()));
        Bytes number = random_of(16);
        {
            std::lock_guard lk(m_);
            random_ = number;
            // The key takes bytes 8 to 23 of shared_x, each XORed with the matching byte of the
            // configured key. The size test sits in the loop condition: with an empty shared_x the
            // body never runs and session_key_ stays as it was.
            for (std::size_t i = 0; i < 16 && agreement.shared_x.size() == 24; ++i) {
                session_key_[i] = static_cast<std::uint8_t>(agreement.shared_x[8 + i] ^ config_.key[i]);
            }
        }
        // Layout: 3 header bytes, 16 of the number, 48 of the public key, 67 in all.
        Bytes reply{0x10, 0x04, 0x01};
        reply.insert(reply.end(), number.begin(), number.end());
        reply.insert(reply.end(), agreement.public_key.begin(), agreement.public_key.end());
        // Offset 43 is the first byte of y. Flipping one bit there leaves x intact and spoils the
        // point, so the host's own curve check is put to the test.
        if (config_.faults.off_curve_key) reply[3 + 16 + 24] ^= 0x01;
        // A configured first_reply replaces the whole message, the flipped bit included, while
        // random_ and session_key_ keep the values of the real agreement.
        send_chunked(config_.faults.first_reply.value_or(reply));
        return;
    }
    if (payload.size() == 33 && payload[0] == 0x05) {
        bool ok = false;
        {
            std::lock_guard lk(m_);
            // Both proofs encrypt the same number, bytes 1 to 16 under the configured key and 17
            // to 32 under the session key. The second shows that the host derived the same shared
            // secret.
            ok = random_.size() == 16 &&
                aes128_encrypt_block(config_.key, block_of(random_, 0)) == block_of(payload, 1) &&
                aes128_encrypt_block(session_key_, block_of(random_, 0)) == block_of(payload, 17);
            verdict_ = ok;
        }
        // second_reply changes only what is sent; verdict_ still tells how the check went.
        send_chunked(
            config_.faults.second_reply.value_or(Bytes{0x10, 0x05, static_cast<std::uint8_t>(ok ? 0x01 : 0x25)}));
    }
}

void SimBand::send_chunked(const Bytes& payload) {
    // Each chunk is a notification of its own, sent in order, so the host has to put the message
    // together again.
    for (auto& c : split_chunks(0x00, chunk::TYPE_AUTH, payload)) notify(gatt::CHUNKED_NOTIFY, std::move(c));
}

void SimBand::notify(const Uuid& uuid, Bytes value) {
    {
        std::lock_guard lk(m_);
        // Without a connection or a subscription the value is dropped silently and not kept for
        // later.
        if (!connected_ || std::find(subscribed_.begin(), subscribed_.end(), uuid) == subscribed_.end()) return;
    }
    fanout_.publish(ble::Notification{uuid, std::move(value)});
}

void SimBand::device_events(Bytes value, int count) {
    for (int i = 0; i < count; ++i) notify(gatt::DEVICE_EVENTS, value);
}

// Forgets discovery and subscriptions, so a client has to repeat both after a reconnect. Recorded
// writes and the counters stay, which lets a test look at them across connections. The streams are
// ended last, outside the lock.
void SimBand::drop_connection() {
    {
        std::lock_guard lk(m_);
        connected_ = false;
        discovered_ = false;
        subscribed_.clear();
    }
    fanout_.end_all();
}

// Returns a copy made under the lock, so the caller's list does not change with later writes.
std::vector<WriteRecord> SimBand::writes() const {
    std::lock_guard lk(m_);
    return writes_;
}

int SimBand::connect_calls() const {
    std::lock_guard lk(m_);
    return connect_calls_;
}

bool SimBand::connected() const {
    std::lock_guard lk(m_);
    return connected_;
}

bool SimBand::subscribed(const Uuid& uuid) const {
    std::lock_guard lk(m_);
    return std::find(subscribed_.begin(), subscribed_.end(), uuid) != subscribed_.end();
}

std::size_t SimBand::open_streams() const { return fanout_.open_count(); }

// Tells how the latest checked proof went. A proof swallowed by legacy_result_silent or
// huami_silent is not checked and leaves this as it was.
std::optional<bool> SimBand::last_verdict() const {
    std::lock_guard lk(m_);
    return verdict_;
}

int SimBand::looks() const {
    std::lock_guard lk(m_);
    return looks_;
}

void SimBand::looked_at() {
    std::lock_guard lk(m_);
    ++looks_;
}

SimAdapter::SimAdapter(std::vector<std::shared_ptr<SimBand>> bands, std::string name)
    : bands_(std::move(bands)), name_(std::move(name)) {}

std::string SimAdapter::name() const { return name_; }

ble::Awaitable<Result<void>> SimAdapter::start_scan() {
    // Here an entry for the step is enough to make it fail; there is no stall as in SimBand::gate.
    // A failed start does not add to scans_.
    if (faults.contains(Step::scan)) co_return stack_failure(Step::scan);
    ++scans_;
    scanning_ = true;
    co_return Result<void>{};
}

ble::Awaitable<Result<void>> SimAdapter::stop_scan() {
    scanning_ = false;
    co_return Result<void>{};
}

ble::Awaitable<Result<std::vector<std::shared_ptr<ble::Peripheral>>>> SimAdapter::peripherals() {
    if (faults.contains(Step::list)) co_return stack_failure(Step::list);
    std::vector<std::shared_ptr<ble::Peripheral>> out;
    for (const auto& band : bands_) {
        // Read before it is raised, so the first look is number 0. With seen_from_look 2 the band
        // is missing from looks 0 and 1 and listed from the third call on. Looks count for hidden
        // bands too, but not when the listing itself fails.
        const int look = band->looks();
        band->looked_at();
        const auto from = band->faults().seen_from_look;
        if (from && look >= *from) out.push_back(band);
    }
    co_return out;
}

ble::Awaitable<Result<std::vector<std::shared_ptr<ble::Adapter>>>> SimCentral::adapters() { co_return adapters_; }

}  // namespace band::testing
