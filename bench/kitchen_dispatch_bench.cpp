// From a check event written through the facade to its slip's last byte at a printer, with the primary's
// workers running, beside the same write with no workers, in the same run. Each order waits for the Kitchen
// worker's debounce, so the first figure is that wait plus the cycle, the send and the stored events. Both write
// each order into a store that has been quiet for the same time.
#include "support.hpp"

#include "commands/states.hpp"
#include "primary_workers/start/start.hpp"
#include "testing/fake_printer.hpp"
#include "testing/workers_testing.hpp"

#include <common/async/blocking_pool.hpp>
#include <common/json.hpp>

#include <benchmark/benchmark.h>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

namespace pw = tezgaro::primary_workers;
constexpr int ORDERS = 200;
constexpr double DEBOUNCE_MS = 60;  // the Kitchen worker's
// After an order's dispatch event: past the longest debounce of the set (Counters, 120 ms, from the order) and
// the Kitchen's own pass that its event wakes (60 ms), with room for those passes to end.
constexpr auto SETTLE = std::chrono::milliseconds(150);

// Order `n`: a check opened at table t1 and one line on it.
std::vector<dorvikdb::Document> order_batch(int n) {
    std::vector<dorvikdb::Document> docs;
    const auto event = [&](std::string_view operation, std::string_view type, std::string_view payload) {
        auto doc = dorvikdb::Document::from_json(*common::json::parse(fmt::format(
            R"({{"_id":"check-event:{0}","actorId":"staff-1","aggregateId":"check-{1}",)"
            R"("businessDayId":"business-day-event:day-0001","db_name":"check_events","eventType":"{2}",)"
            R"("occurredAt":"2026-12-17T18:05:00.000Z","operationId":"{0}","payload":{3},"schemaVersion":2,)"
            R"("tenantId":"T1","terminalId":"till-1","type":"check_event"}})",
            operation, n, type, payload)));
        if (!doc) throw std::runtime_error("bad event");
        docs.push_back(std::move(*doc));
    };
    event(fmt::format("O{}-open", n), "ticket_opened", R"({"tableId":"t1"})");
    event(fmt::format("O{}-line-1", n), "ticket_line_added",
          fmt::format(R"({{"lineId":"line-O{0}-line-1","productNameSnapshot":"Ayran","quantity":1}})", n));
    return docs;
}

double percentile(std::vector<double> values, double p) {
    std::sort(values.begin(), values.end());
    return values[static_cast<size_t>(p * static_cast<double>(values.size() - 1))];
}

void report(benchmark::State& state, const std::vector<double>& millis) {
    state.counters["p50_ms"] = percentile(millis, 0.50);
    state.counters["p99_ms"] = percentile(millis, 0.99);
}

double since_ms(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// Until the Kitchen worker has stored order `n`'s dispatch event, read from the set's own notices. A slip reaches the
// printer before its event is written, and every worker's pass for an order comes a debounce after it; an order
// written right after the previous slip would be measured while the previous order's work still runs (its event
// write, the passes that write wakes, the other workers' passes), or while a debounce that write started already
// counts down, and neither happens to a till's orders seconds apart.
boost::asio::awaitable<bool> kitchen_done(pw::NoticeReceiver& notices, int n) {
    const std::string event = fmt::format("kitchen-event:kitchen-ticket:pos-O{}@", n);
    for (;;) {
        auto notice = co_await notices.recv();
        if (!notice) {
            if (notice.error().code == common::async::RecvErrc::lagged) continue;
            co_return false;
        }
        if (notice->id.starts_with(event)) co_return true;
    }
}

// When each job was complete at the printer, taken on the printer's own thread as it completes: how late this
// thread wakes after that is no part of the way to the printer.
class Arrivals {
public:
    void record(size_t number) {
        {
            std::lock_guard lock(m_);
            at_.emplace(number, std::chrono::steady_clock::now());
        }
        arrived_.notify_all();
    }
    std::optional<std::chrono::steady_clock::time_point> wait(size_t number) {
        std::unique_lock lock(m_);
        if (!arrived_.wait_for(lock, std::chrono::seconds(30), [&] { return at_.contains(number); }))
            return std::nullopt;
        return at_.at(number);
    }

private:
    std::mutex m_;
    std::condition_variable arrived_;
    std::map<size_t, std::chrono::steady_clock::time_point> at_;  // guarded by m_
};

// Writes order `n` and gives the time its write began.
std::chrono::steady_clock::time_point write_order(tezgaro::testing::Alldata& alldata, int n) {
    auto batch = order_batch(n);
    const auto start = std::chrono::steady_clock::now();
    if (!bench::run(alldata.io, alldata.database.bulk_docs(std::move(batch), {})))
        throw std::runtime_error("order refused");
    return start;
}

void BM_EventToPrinterBytes(benchmark::State& state) {
    tezgaro::testing::Alldata alldata;
    alldata.open_day();
    Arrivals arrivals;
    auto printer = tezgaro::testing::FakePrinter::start(
        {.on_job = [&arrivals](size_t number, size_t) { arrivals.record(number); }});
    if (!printer) throw std::runtime_error(printer.error());
    alldata.write(R"({"_id":"t1","db_name":"tables","name":"Masa 1"})");
    alldata.write(fmt::format(R"({{"_id":"settings-Printers","db_name":"settings","key":"Printers",)"
                              R"("value":[{{"name":"Mutfak","device_port":"127.0.0.1:{}"}}],)"
                              R"("updatedAt":"2026-12-17T10:00:00.000Z"}})",
                              (*printer)->port()));
    alldata.write(
        R"({"_id":"settings-PrintAutomation","db_name":"settings","key":"PrintAutomation",)"
        R"("value":{"autoPrintOrders":true,"autoPrintPayments":false},"updatedAt":"2026-12-17T10:00:00.000Z"})");

    common::async::BlockingPool pool;
    boost::asio::io_context io;
    auto work = boost::asio::make_work_guard(io);
    std::thread runner([&] { io.run(); });
    auto set = pw::start_primary_workers({.runtime = {.executor = io.get_executor()},
                                          .options = alldata.options(),
                                          .printer_allowlist = std::make_shared<tezgaro::commands::PrinterAllowlist>(),
                                          .blocking_pool = &pool},
                                         alldata.update_seq());
    auto notices = set.subscribe_notices();
    std::vector<double> millis;
    int n = 0;
    for (auto _ : state) {
        const auto start = write_order(alldata, ++n);
        const auto arrived = arrivals.wait(static_cast<size_t>(n));
        if (!arrived) {
            state.SkipWithError("no slip");
            break;
        }
        millis.push_back(std::chrono::duration<double, std::milli>(*arrived - start).count());
        state.PauseTiming();
        const bool done = boost::asio::co_spawn(io, kitchen_done(notices, n), boost::asio::use_future).get();
        std::this_thread::sleep_for(SETTLE);
        state.ResumeTiming();
        if (!done) {
            state.SkipWithError("no dispatch event");
            break;
        }
    }
    set.shutdown();
    boost::asio::co_spawn(io, set.join(), boost::asio::use_future).get();
    work.reset();
    runner.join();
    if (millis.empty()) return;
    report(state, millis);
    // The target is the debounce plus ten times the bare write's p99: this counter beside that p99.
    state.counters["p99_less_debounce_ms"] = percentile(millis, 0.99) - DEBOUNCE_MS;
}

void BM_BareOrderWrite(benchmark::State& state) {
    tezgaro::testing::Alldata alldata;
    alldata.open_day();
    std::vector<double> millis;
    int n = 0;
    for (auto _ : state) {
        millis.push_back(since_ms(write_order(alldata, ++n)));
        // Each order after the same quiet time as above, so that the two rows differ by the workers alone: written
        // back to back, a write finds the store, its threads and the core warm and takes half the time.
        state.PauseTiming();
        std::this_thread::sleep_for(SETTLE);
        state.ResumeTiming();
    }
    report(state, millis);
}

BENCHMARK(BM_EventToPrinterBytes)->Iterations(ORDERS)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareOrderWrite)->Iterations(ORDERS)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
