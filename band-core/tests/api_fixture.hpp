// The API over simulated bands in virtual time, served in process: requests go through the router's head
// checks and layers as the server runs them, without a socket.
#pragma once

#include "api/api.hpp"

#include "band/testing/bytes.hpp"
#include "band/testing/session_run.hpp"

#include "common/hex.hpp"

#include <dorvikdb/server/router.hpp>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace band::testing {

using dorvikdb::server::Reply;
using dorvikdb::server::Request;

// 64 characters, used both by the router and by request(), so the two always agree.
inline const std::string API_TOKEN = std::string(32, 'a') + std::string(32, '0');

// The returned function owns a copy of the map and can outlive the argument. An absent name gives
// nullopt, while a variable set to empty text is returned as such.
inline Environment env_of(std::map<std::string, std::string> vars) {
    return [vars](std::string_view name) -> std::optional<std::string> {
        const auto it = vars.find(std::string(name));
        if (it == vars.end()) return std::nullopt;
        return it->second;
    };
}

// The number fills the last byte, so 1 gives AA:BB:CC:DD:EE:01. The cast keeps eight bits, and
// numbers 256 apart would share an address.
inline ble::Address address_of(int n) {
    return ble::Address{0xAA, 0xBB, 0xCC, 0xDD, 0xEE, static_cast<std::uint8_t>(n)};
}

struct ApiBand {
    std::string id;
    SimFaults faults;
    bool reachable = true;  // false: never seen, so never connected
};

class ApiRun {
public:
    // Starts one session per band, then builds the router over the finished session map. The io
    // context is not run in here, so connecting takes connect_all() or another run afterwards. Ids
    // have to differ, as a repeated one replaces the earlier entry in both maps.
    explicit ApiRun(std::vector<ApiBand> bands, std::map<std::string, std::string> env = {}) {
        auto sessions = std::make_shared<SessionMap>();
        int n = 0;
        for (auto& band : bands) {
            ++n;
            if (!band.reachable) band.faults.seen_from_look = std::nullopt;
            auto sim = SimBand::make(SimBandConfig{
                .address = address_of(n), .key = session_key(), .faults = band.faults, .clock = run.clock});
            auto device = sim_band_device(band.id);
            // Replaces the fixed address from sim_band_device with the one this band was given;
            // otherwise several devices would carry the same address.
            device.address = ble::address_text(address_of(n));
            (*sessions)[band.id] = run.start({sim}, device);
            sims[band.id] = sim;
        }
        state = GatewayState{sessions, make_call_registry(run.clock)};
        app = build_router(state, API_TOKEN,
                           RouterOptions{.shell_origins = {"tezgaro://localhost"},
                                         .environment = env_of(std::move(env)),
                                         .executor = run.io.get_executor()});
    }

    // Runs until every reachable band is connected.
    void connect_all() {
        for (const auto& [id, handle] : *state.sessions) {
            // Unreachable bands are skipped, since waiting for one would use up the whole limit of
            // virtual time.
            if (sims[id]->faults().seen_from_look) run.run_until_connected(*handle);
        }
    }

    // With token false or an empty type the header is left out altogether, which is how the
    // router's refusals are tested.
    static Request request(std::string method, std::string target, std::string body = {}, bool token = true,
                           std::string type = "application/json") {
        Request r = Request::make(std::move(method), target, std::move(body));
        if (!type.empty()) r.headers.add("Content-Type", std::move(type));
        if (token) r.headers.add("x-band-token", API_TOKEN);
        return r;
    }

    // Starts the request; its reply appears once virtual time has carried it through.
    std::shared_ptr<std::optional<Reply>> start(Request r) {
        // The slot is shared with the coroutine, so it stays valid if the caller gives up first.
        // The router is passed by reference and has to live as long as the request runs.
        auto out = std::make_shared<std::optional<Reply>>();
        boost::asio::co_spawn(
            run.io,
            [](const dorvikdb::server::App& a, Request q, std::shared_ptr<std::optional<Reply>> o)
                -> boost::asio::awaitable<void> { *o = co_await a.handle(std::move(q)); }(*app, std::move(r), out),
            boost::asio::detached);
        return out;
    }

    // The reply, once it came within `limit` of virtual time.
    std::optional<Reply> serve(Request r, common::async::Clock::duration limit = std::chrono::seconds(90)) {
        // Running out of time gives nullopt but does not cancel the request, which goes on in
        // later runs.
        auto out = start(std::move(r));
        wait(out, limit);
        return *out;
    }

    void wait(const std::shared_ptr<std::optional<Reply>>& out,
              common::async::Clock::duration limit = std::chrono::seconds(90)) {
        const auto until = run.clock.now() + limit;
        // A run of zero length comes first, so a reply that needs no waiting arrives with the
        // clock unmoved. After that the clock is checked every 50 ms: a reply due at 120 ms is
        // seen at 150, and a limit of 120 ms also ends at 150.
        run.run_for(std::chrono::milliseconds(0));
        while (!out->has_value() && run.clock.now() < until) run.run_for(std::chrono::milliseconds(50));
    }

    // What the band was sent on New Alert, as hex.
    std::vector<std::string> alerts(const std::string& id) const {
        std::vector<std::string> out;
        // In the order written, over all connections. at() throws for an id this run does not
        // have.
        for (const auto& w : sims.at(id)->writes()) {
            if (w.uuid == gatt::NEW_ALERT) out.push_back(common::to_hex(std::span<const unsigned char>(w.value)));
        }
        return out;
    }

    // Declared first and so destroyed last: the sessions and the router go while the io context
    // they run on still exists.
    SessionRun run;
    std::map<std::string, std::shared_ptr<SimBand>> sims;
    GatewayState state;
    std::unique_ptr<dorvikdb::server::App> app;
};

}  // namespace band::testing
