// Sessions on simulated bands in virtual time: the band, its adapter, the handle, the diagnostics logged and
// helpers that start requests and calls as coroutines of the same context and keep their outcome and time.
#pragma once

#include "band/diagnostics.hpp"
#include "band/session_handle.hpp"
#include "band/testing/sim_band.hpp"

#include "common/async/clock.hpp"

#include <boost/asio/io_context.hpp>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace band::testing {

// The key every simulated band of these runs holds, and its hex text.
AuthKey session_key();
std::string session_key_hex();

// A band record that finds the simulated band of the default address.
BandDevice sim_band_device(std::string id = "bar-1");

template <typename T>
struct Timed {
    std::optional<T> value;
    common::async::Clock::time_point at{};
};

class SessionRun {
public:
    SessionRun();
    ~SessionRun();
    SessionRun(const SessionRun&) = delete;
    SessionRun& operator=(const SessionRun&) = delete;

    common::async::Clock clock = common::async::Clock::manual();
    boost::asio::io_context io;
    std::vector<diag::Event> logged;

    std::shared_ptr<SimBand> make_band(SimFaults faults = {}, GattOptions gatt = {});
    // A session of `device` on an adapter that shows `bands`.
    std::shared_ptr<SessionHandle> start(std::vector<std::shared_ptr<SimBand>> bands, BandDevice device);

    // Moves virtual time on by `d`, running whatever falls due.
    void run_for(common::async::Clock::duration d);
    // Runs until the handle says connected (at most `limit` of virtual time); false when it never did.
    bool run_until_connected(const SessionHandle& handle,
                             common::async::Clock::duration limit = std::chrono::seconds(30));

    std::shared_ptr<Timed<SessionReply>> request(std::shared_ptr<SessionHandle> handle, BandAction action);
    std::shared_ptr<Timed<CallResult>> call(std::shared_ptr<SessionHandle> handle, std::string text,
                                            common::async::Clock::duration timeout);

    // Logged events of this message, in order.
    std::vector<diag::Event> events_of(std::string_view message) const;

private:
    diag::Sink previous_;
};

}  // namespace band::testing
