/*
 * Runs band sessions against simulated bands on one io context and one virtual clock, and collects
 * the diagnostic events logged meanwhile. Bands from make_band go to start, which wraps them in an
 * adapter and opens a session; request and call then queue work on its handle. Nothing queued
 * moves until run_for or run_until_connected drives the context, so results are read only after
 * such a run.
 */
#include "band/testing/session_run.hpp"

#include "common/hex.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include <algorithm>

namespace band::testing {

// Both sides take their key from here: make_band gives it to the band and sim_band_device puts it
// as hex into the device. If the two differed, the handshake would end in a refusal.
AuthKey session_key() { return AuthKey{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}; }

std::string session_key_hex() {
    const auto key = session_key();
    return common::to_hex(std::span<const unsigned char>(key.data(), key.size()));
}

BandDevice sim_band_device(std::string id) {
    BandDevice device;
    device.id = std::move(id);
    device.label = "Bar";
    device.address = "AA:BB:CC:DD:EE:FF";
    device.auth_key_hex = session_key_hex();
    return device;
}

// The sink captures this, so the object has to stay in place until the destructor puts the
// previous sink back.
SessionRun::SessionRun() {
    previous_ = diag::set_sink([this](const diag::Event& e) { logged.push_back(e); });
}

SessionRun::~SessionRun() {
    // The sessions end with the context; nothing may log into this run afterwards.
    io.stop();
    // Each run restores the sink it found, so nested runs have to end in reverse order.
    diag::set_sink(std::move(previous_));
}

std::shared_ptr<SimBand> SessionRun::make_band(SimFaults faults, GattOptions gatt) {
    return SimBand::make(
        SimBandConfig{.key = session_key(), .gatt = standard_gatt(std::move(gatt)), .faults = std::move(faults), .clock = clock});
}

std::shared_ptr<SessionHandle> SessionRun::start(std::vector<std::shared_ptr<SimBand>> bands, BandDevice device) {
    auto adapter = std::make_shared<SimAdapter>(std::move(bands));
    return start_session(io.get_executor(), std::move(adapter), std::move(device), SessionOptions{.clock = clock});
}

// An io_context that ran out of work stays stopped, and later runs return at once. The restart
// makes the next call work again.
void SessionRun::run_for(common::async::Clock::duration d) {
    common::async::run_in_virtual_time(io, clock, clock.now() + d);
    io.restart();
}

bool SessionRun::run_until_connected(const SessionHandle& handle, common::async::Clock::duration limit) {
    const auto until = clock.now() + limit;
    while (!handle.is_connected() && clock.now() < until) {
        // The last step is cut to what is left: a limit of 250 ms runs as 100, 100 and 50, never
        // past the limit. Short steps also stop the clock soon after the session connects.
        const auto step = std::min<common::async::Clock::duration>(std::chrono::milliseconds(100), until - clock.now());
        run_for(step);
    }
    return handle.is_connected();
}

std::shared_ptr<Timed<SessionReply>> SessionRun::request(std::shared_ptr<SessionHandle> handle, BandAction action) {
    auto out = std::make_shared<Timed<SessionReply>>();
    // The lambda takes parameters and captures nothing, because the closure is gone after this
    // statement while the coroutine frame keeps its own copies.
    boost::asio::co_spawn(
        io,
        [](std::shared_ptr<SessionHandle> h, BandAction a, std::shared_ptr<Timed<SessionReply>> o,
           common::async::Clock c) -> ble::Awaitable<void> {
            auto reply = co_await h->request(std::move(a));
            o->at = c.now();
            o->value = std::move(reply);
        }(std::move(handle), std::move(action), out, clock),
        boost::asio::detached);
    return out;
}

// Returns an empty slot at once, like request. The time is taken right after the call ends, so a
// test can check when the result came and not only what it was.
std::shared_ptr<Timed<CallResult>> SessionRun::call(std::shared_ptr<SessionHandle> handle, std::string text,
                                                    common::async::Clock::duration timeout) {
    auto out = std::make_shared<Timed<CallResult>>();
    boost::asio::co_spawn(
        io,
        [](std::shared_ptr<SessionHandle> h, std::string t, common::async::Clock::duration d,
           std::shared_ptr<Timed<CallResult>> o, common::async::Clock c) -> ble::Awaitable<void> {
            auto result = co_await h->call(std::move(t), d);
            o->at = c.now();
            o->value = std::move(result);
        }(std::move(handle), std::move(text), timeout, out, clock),
        boost::asio::detached);
    return out;
}

// Compares the whole message, and keeps the events in the order they were logged.
std::vector<diag::Event> SessionRun::events_of(std::string_view message) const {
    std::vector<diag::Event> out;
    std::copy_if(logged.begin(), logged.end(), std::back_inserter(out),
                 [&](const diag::Event& e) { return e.message == message; });
    return out;
}

}  // namespace band::testing
