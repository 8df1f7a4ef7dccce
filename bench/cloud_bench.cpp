// One heartbeat round of the Cloud worker (the hub's sync summary and 64 paired terminals read, the body
// written, sent to a loopback stub, the reply read) beside a bare POST of the same body through the same kind of
// client, in the same run. Both reuse one connection; what the round adds is the reading and writing around it.
#include "primary_workers/cloud/worker.hpp"

#include <common/record.hpp>
#include <common/testing/http_stub.hpp>

#include <benchmark/benchmark.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include <fmt/core.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using namespace tezgaro::primary_workers::cloud;
namespace asio = boost::asio;

// Both benchmarks get their terminals from BenchHub::active_terminals, so changing this keeps the
// two bodies the same length.
constexpr int TERMINALS = 64;

// Answers the worker from memory with fixed values and no I/O, so a round's time comes from the
// worker, the client and the loopback exchange.
class BenchHub final : public CloudHubPort {
public:
    std::expected<void, tezgaro::backend::RemoteSyncError> install_remote_sync(
        std::optional<tezgaro::backend::RemoteSyncTarget>) override {
        return {};
    }
    // These values are repeated by hand in BM_BarePostOfTheSameBody, where docsDenied appears as
    // deniedCount. Change both places together, or the two benchmarks no longer send the same
    // body.
    asio::awaitable<std::optional<CloudSyncSummary>> sync_summary() override {
        co_return CloudSyncSummary{.pendingChanges = 12, .lastPushAt = "2026-12-19T10:00:00.000Z", .docsDenied = 1};
    }
    // Builds the list anew on every call, so its formatting and allocations are part of each
    // heartbeat round, while the bare POST pays for them once before its loop. Ids run from
    // terminal-00 to terminal-63.
    std::vector<TerminalSummary> active_terminals() override {
        std::vector<TerminalSummary> out;
        for (int i = 0; i < TERMINALS; ++i) {
            out.push_back({.terminalId = fmt::format("terminal-{:02}", i),
                           .name = fmt::format("Kasa {}", i),
                           .lastSeenAt = "2026-12-19T09:59:00.000Z",
                           .deviceId = fmt::format("device-{}", i),
                           .appVersion = "0.1.19"});
        }
        return out;
    }
    void set_registered(std::vector<tezgaro::lan_terminals::RegisteredSatellite>) override {}
};

// One server, started on first use and shared by both benchmarks. It gives any request the same
// empty satellite list, so reading the reply costs little.
common::testing::StubServer& stub() {
    static common::testing::StubServer server(
        [](const common::testing::StubRequest&) { return common::testing::StubReply{.body = R"({"satellites":[]})"}; });
    return server;
}

// Runs `body` on `io` until it completes.
template <class F>
void run_on(asio::io_context& io, F body) {
    // Set by the completion handler, which runs whether the coroutine returned or threw, so the
    // loop ends either way. `body` is a by-value parameter and outlives the coroutine that uses
    // its captures.
    bool done = false;
    asio::co_spawn(io, body(), [&](std::exception_ptr) { done = true; });
    // A context that ran out of work in an earlier call stays stopped; run_one() would then return
    // at once without running anything, and the loop would spin forever.
    io.restart();
    while (!done) io.run_one();
}

void BM_CloudHeartbeatRound(benchmark::State& state) {
    asio::io_context io;
    // Created outside the loop, so the connection opened by the first round can serve the later
    // ones.
    auto client = common::http::Client::create(io.get_executor()).value();
    auto [control, handle] = make_cloud_control({.platform = std::make_shared<HttpPlatformPort>(client),
                                                 .hub = std::make_shared<BenchHub>(),
                                                 .listener = nullptr});
    const CloudControlConfig config{
        .baseUrl = stub().url("/api"), .deviceToken = "device-token", .locationId = "L1", .appVersion = "0.1.19"};
    for (auto _ : state) {
        run_on(io, [&]() -> asio::awaitable<void> {
            co_await send_heartbeat(control, config, OnHeartbeatRefused::carry_on);
        });
    }
}
BENCHMARK(BM_CloudHeartbeatRound)->Unit(benchmark::kMicrosecond);

void BM_BarePostOfTheSameBody(benchmark::State& state) {
    asio::io_context io;
    auto client = common::http::Client::create(io.get_executor()).value();
    BenchHub hub;
    HeartbeatRequest body;
    body.sync.pendingChanges = 12;
    body.sync.deniedCount = 1;
    body.sync.lastPushAt = "2026-12-19T10:00:00.000Z";
    body.terminals = hub.active_terminals();
    // Encoded once, before the timing starts. This leaves the cost of encoding on the heartbeat's
    // side of the comparison only.
    const std::string text = common::json::encode(body);
    const std::string url = stub().url("/api/devices/me/heartbeat");
    for (auto _ : state) {
        run_on(io, [&]() -> asio::awaitable<void> {
            // Built inside the loop because async_send takes the request by move; each pass
            // therefore includes a copy of the text and the headers.
            common::http::Request request{.method = "POST",
                                          .url = url,
                                          .headers = {{"Accept", "application/json"},
                                                      {"Authorization", "Device device-token"},
                                                      {"X-Tezgaro-App-Version", "0.1.19"},
                                                      {"Content-Type", "application/json"}},
                                          .body = text};
            auto reply = co_await client->async_send(std::move(request));
            benchmark::DoNotOptimize(reply);
        });
    }
}
BENCHMARK(BM_BarePostOfTheSameBody)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
