// From a waiter call written through the facade to its /call at a loopback gateway stub, with the primary's
// workers running, beside the same write with no workers, in the same run. Each call waits for the BandBridge's
// debounce, so the first figure is that wait plus the cycle's reads and the request. The stub answers "muted", so
// no acknowledgement write follows a call; both write each call into a store that has been quiet for the same time.
#include "support.hpp"

#include "commands/states.hpp"
#include "primary_workers/start/start.hpp"
#include "testing/workers_testing.hpp"

#include <common/async/blocking_pool.hpp>
#include <common/json.hpp>
#include <common/time.hpp>
#include <common/testing/http_stub.hpp>

#include <benchmark/benchmark.h>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

namespace pw = tezgaro::primary_workers;
using Clock = std::chrono::steady_clock;
constexpr int CALLS = 100;
constexpr double DEBOUNCE_MS = 60;  // the BandBridge worker's
// Past the longest debounce of the set, with room for the passes a call wakes to end.
constexpr auto SETTLE = std::chrono::milliseconds(150);

double percentile(std::vector<double> values, double p) {
    std::sort(values.begin(), values.end());
    return values[static_cast<size_t>(p * static_cast<double>(values.size() - 1))];
}

void report(benchmark::State& state, const std::vector<double>& millis) {
    state.counters["p50_ms"] = percentile(millis, 0.50);
    state.counters["p99_ms"] = percentile(millis, 0.99);
}

// When each call id reached the stub, taken on the stub's own thread.
class Arrivals {
public:
    void record(std::string id) {
        {
            std::lock_guard lock(m_);
            at_.emplace(std::move(id), Clock::now());
        }
        arrived_.notify_all();
    }
    std::optional<Clock::time_point> wait(const std::string& id) {
        std::unique_lock lock(m_);
        if (!arrived_.wait_for(lock, std::chrono::seconds(30), [&] { return at_.contains(id); })) return std::nullopt;
        return at_.at(id);
    }

private:
    std::mutex m_;
    std::condition_variable arrived_;
    std::map<std::string, Clock::time_point> at_;  // guarded by m_
};

std::string call_id_of(const std::string& body) {
    auto parsed = common::json::parse(body);
    if (!parsed || !parsed->is_object() || !parsed->as_object().contains("call_id")) return {};
    return std::string(parsed->as_object().at("call_id").as_string());
}

// Writes waiter call `n`, created now by the wall clock, and gives the time its write began.
Clock::time_point write_call(tezgaro::testing::Alldata& alldata, int n) {
    const auto created = std::chrono::duration_cast<std::chrono::milliseconds>(
                             std::chrono::system_clock::now().time_since_epoch())
                             .count();
    auto doc = dorvikdb::Document::from_json(*common::json::parse(
        fmt::format(R"({{"_id":"w{}","db_name":"menu_staff_notifications","kind":"WAITER_CALL","status":"OPEN",)"
                    R"("checkId":"check-1","createdAt":"{}"}})",
                    n, common::format_rfc3339_ms(created))));
    if (!doc) throw std::runtime_error("bad call");
    const auto start = Clock::now();
    if (!bench::run(alldata.io, alldata.database.put_document(std::move(*doc)))) throw std::runtime_error("refused");
    return start;
}

void prepare(tezgaro::testing::Alldata& alldata) {
    alldata.open_day();
    alldata.write(R"({"_id":"t1","db_name":"tables","name":"Bahçe 5"})");
    alldata.write_check_event("open-1", "check-1", "ticket_opened", R"({"tableId":"t1"})");
}

void BM_CallToGateway(benchmark::State& state) {
    tezgaro::testing::Alldata alldata;
    prepare(alldata);
    Arrivals arrivals;
    common::testing::StubServer stub([&](const common::testing::StubRequest& request) {
        arrivals.record(call_id_of(request.body));
        return common::testing::StubReply{.body = R"({"ok":true,"result":"muted","accepted_by":null,"error":null})"};
    });
    ::setenv("TEZGARO_BAND_URL", stub.url().c_str(), 1);

    common::async::BlockingPool pool;
    boost::asio::io_context io;
    auto work = boost::asio::make_work_guard(io);
    std::thread runner([&] { io.run(); });
    auto set = pw::start_primary_workers({.runtime = {.executor = io.get_executor()},
                                          .options = alldata.options(),
                                          .printer_allowlist = std::make_shared<tezgaro::commands::PrinterAllowlist>(),
                                          .blocking_pool = &pool},
                                         alldata.update_seq());
    std::vector<double> millis;
    int n = 0;
    for (auto _ : state) {
        const auto start = write_call(alldata, ++n);
        const auto arrived = arrivals.wait(fmt::format("w{}", n));
        if (!arrived) {
            state.SkipWithError("no call at the gateway");
            break;
        }
        millis.push_back(std::chrono::duration<double, std::milli>(*arrived - start).count());
        state.PauseTiming();
        std::this_thread::sleep_for(SETTLE);
        state.ResumeTiming();
    }
    set.shutdown();
    boost::asio::co_spawn(io, set.join(), boost::asio::use_future).get();
    work.reset();
    runner.join();
    ::unsetenv("TEZGARO_BAND_URL");
    if (millis.empty()) return;
    report(state, millis);
    // The target is the debounce plus ten times the bare write's p99: this counter beside that p99.
    state.counters["p99_less_debounce_ms"] = percentile(millis, 0.99) - DEBOUNCE_MS;
}

void BM_BareCallWrite(benchmark::State& state) {
    tezgaro::testing::Alldata alldata;
    prepare(alldata);
    std::vector<double> millis;
    int n = 0;
    for (auto _ : state) {
        const auto start = write_call(alldata, ++n);
        millis.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        state.PauseTiming();
        std::this_thread::sleep_for(SETTLE);
        state.ResumeTiming();
    }
    report(state, millis);
}

BENCHMARK(BM_CallToGateway)->Iterations(CALLS)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareCallWrite)->Iterations(CALLS)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
