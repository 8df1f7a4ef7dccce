// The changes machinery on a real store file: live-stream latency, a paged _changes reply and idle feeds.
#include "support.hpp"

#include "dorvikdb/adapter_tlvd/adapter.hpp"
#include "dorvikdb/changes/feed.hpp"
#include "dorvikdb/changes/stream.hpp"

#include <benchmark/benchmark.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace asio = boost::asio;
using namespace dorvikdb;
using namespace std::chrono_literals;

using bench::run;

// Builds a path inside a folder named after the process id, so two runs at the same time don't
// open each other's store. A file left under the same name is removed first, which makes each open
// start from an empty store.
std::filesystem::path scratch(const std::string& name) {
    auto dir = std::filesystem::temp_directory_path() / ("tz-changes-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    auto path = dir / name;
    std::filesystem::remove(path);
    return path;
}

// Turns a failed open into an exception, so no benchmark goes on without a store. The adapter is
// moved into a shared_ptr because the stream and the Database handles hold it along with the
// benchmark.
std::shared_ptr<TlvdAdapter> open_store(const std::string& name) {
    auto adapter = TlvdAdapter::open_with(scratch(name), "bench");
    if (!adapter) throw std::runtime_error(adapter.error().message());
    return std::make_shared<TlvdAdapter>(std::move(*adapter));
}

// The number is padded to eight digits, so ids sort as text in the order they were made: 42
// becomes doc-00000042. The 200-byte pad gives each body a steady size.
Document make_doc(int i) {
    char id[32];
    std::snprintf(id, sizeof id, "doc-%08d", i);
    Document d;
    d.id = id;
    d.body = boost::json::object{{"type", "order"}, {"n", i}, {"pad", std::string(200, 'p')}};
    return d;
}

// Writes in batches of 1,000, with std::min cutting the last one short: a count of 100,000 makes
// 100 bulk writes, and 2,500 would make batches of 1,000, 1,000 and 500.
void fill(asio::io_context& io, Adapter& adapter, int count) {
    for (int first = 0; first < count; first += 1000) {
        std::vector<Document> docs;
        for (int i = first; i < std::min(first + 1000, count); ++i) docs.push_back(make_doc(i));
        auto written = run(io, adapter.bulk_docs(std::move(docs), BulkDocsOptions{}));
        if (!written) throw std::runtime_error(written.error().message());
    }
}

// Takes the samples by value, so sorting leaves the caller's order alone. The rank is cut down to
// a whole index: for 2,000 samples, p = 0.99 gives 0.99 * 1999 = 1979.01, so index 1979. There
// must be at least one sample, because size() - 1 wraps around on an empty vector.
double percentile(std::vector<double> samples, double p) {
    std::sort(samples.begin(), samples.end());
    return samples[static_cast<std::size_t>(p * static_cast<double>(samples.size() - 1))];
}

// One document committed, then timed until the live stream's consumer holds its row.
void BM_CommitToLiveRow(benchmark::State& state) {
    auto store = open_store("live.tlvd");
    asio::io_context feeds;
    // Keeps feeds.run() from returning on the runner thread whenever the stream has nothing
    // queued. It has to be reset before the join below, or the thread would not end.
    auto guard = asio::make_work_guard(feeds);
    std::thread runner([&] { feeds.run(); });
    // Guards `received`, which the runner thread raises and the benchmark thread reads in its
    // wait.
    std::mutex m;
    std::condition_variable cv;
    std::uint64_t received = 0;
    auto stream = changes::start_stream(feeds.get_executor(), store, changes::ChangesOptions{.include_docs = true});
    // The coroutine uses the mutex, the condition variable, the counter and the stream by
    // reference, so the runner must be joined before this function returns and those locals go
    // away.
    asio::co_spawn(
        feeds,
        [&]() -> asio::awaitable<void> {
            while (co_await stream.receiver.recv()) {
                std::lock_guard lk(m);
                ++received;
                cv.notify_all();
            }
        },
        asio::detached);

    // The writes run on their own context in the benchmark's thread, so a commit doesn't take
    // turns with the stream's work on the runner.
    asio::io_context writer;
    std::vector<double> with_commit;
    std::vector<double> after_commit;
    int n = 0;
    for (auto _ : state) {
        // Taken before the document is built, so the figure with the commit also holds the cost of
        // make_doc.
        const auto start = std::chrono::steady_clock::now();
        std::vector<Document> one;
        one.push_back(make_doc(n++));
        auto written = run(writer, store->bulk_docs(std::move(one), BulkDocsOptions{}));
        if (!written) throw std::runtime_error(written.error().message());
        const auto committed = std::chrono::steady_clock::now();
        std::unique_lock lk(m);
        // n was already raised by make_doc(n++), so the first pass waits for one row, the second
        // for two. The predicate also covers a row that arrived before the wait began; a
        // notification sent earlier is not lost.
        cv.wait(lk, [&] { return received >= static_cast<std::uint64_t>(n); });
        const auto row = std::chrono::steady_clock::now();
        with_commit.push_back(std::chrono::duration<double, std::milli>(row - start).count());
        after_commit.push_back(std::chrono::duration<double, std::milli>(row - committed).count());
    }
    // From the end of the durable commit to the consumer's row, and from the start of the write.
    state.counters["p50_ms"] = percentile(after_commit, 0.50);
    state.counters["p99_ms"] = percentile(after_commit, 0.99);
    state.counters["p99_with_commit_ms"] = percentile(with_commit, 0.99);
    // The order matters: cancelling lets the receiving loop finish, resetting the guard lets run()
    // return once no work is left, and only then can the join complete.
    stream.token.cancel();
    guard.reset();
    runner.join();
}
// One sample comes from each iteration, so 2,000 of them leave 20 samples above the p99 index.
// Real time is used because the wait is for another thread, whose work the benchmark thread's CPU
// time would not show.
BENCHMARK(BM_CommitToLiveRow)->Iterations(2000)->Unit(benchmark::kMillisecond)->UseRealTime();

// Filled once, on the first call, and then shared by both paging benchmarks. The library may enter
// a benchmark function several times while it settles the iteration count, and the static keeps
// those entries from writing 100,000 documents again.
std::shared_ptr<TlvdAdapter> paged_store() {
    static auto store = [] {
        auto s = open_store("paged.tlvd");
        asio::io_context io;
        fill(io, *s, 100000);
        return s;
    }();
    return store;
}

// The first batch alone, without "pending": one adapter read of 100 rows out of 100,000.
void BM_ChangesBatchSince0Limit100(benchmark::State& state) {
    auto store = paged_store();
    asio::io_context io;
    changes::ChangesContext context{"bench", Database(store), nullptr, std::make_shared<changes::UpdateNotifier>(0)};
    changes::ChangesRequest request;
    request.limit = 100;
    for (auto _ : state) {
        auto batch = run(io, changes::fetch_changes_batch(context, request));
        // The store holds far more than 100 documents, so anything but a full page means the
        // timing covers some other work.
        if (!batch || batch->results.size() != 100) throw std::runtime_error("short batch");
    }
}
BENCHMARK(BM_ChangesBatchSince0Limit100)->Unit(benchmark::kMillisecond)->UseRealTime();

// GET /_changes?since=0&limit=100 on 100,000 documents: parsing, the batch, "pending" and the reply bytes.
void BM_ChangesSince0Limit100(benchmark::State& state) {
    auto store = paged_store();
    asio::io_context io;
    auto notifier = std::make_shared<changes::UpdateNotifier>(0);
    changes::ChangesContext context{"bench", Database(store), nullptr, notifier};
    std::size_t bytes = 0;
    for (auto _ : state) {
        // The closure is a temporary holding references, and it lives until the end of this full
        // expression. That is long enough because run() finishes the coroutine before it returns;
        // the awaitable must not be kept for later.
        auto answer = run(io, [&]() -> DbResult<changes::ChangesAnswer> {
            changes::ChangesParams params{.since = "0", .limit = 100};
            auto request = co_await changes::parse_changes_request(std::move(params), context, nullptr);
            if (!request) co_return std::unexpected(request.error());
            co_return co_await changes::respond_changes(std::move(*request), context);
        }());
        if (!answer) throw std::runtime_error(answer.error().message());
        // std::get throws if the answer is not a direct reply, so a streamed one can't be timed by
        // mistake. The size kept is that of the last iteration.
        bytes = std::get<changes::DirectReply>(*answer).body.size();
    }
    state.counters["reply_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_ChangesSince0Limit100)->Unit(benchmark::kMillisecond)->UseRealTime();

// Pulls a feed and drops its pieces, the way a session with a fast client would.
asio::awaitable<void> drain(changes::ChangesFeed feed) {
    // The feed is a by-value parameter, so it lives in the coroutine's frame for as long as the
    // loop runs, even though the caller's variable is gone by then.
    for (;;) {
        const auto piece = co_await feed.next();
        if (!piece) co_return;
    }
}

// Adds user and system time of the whole process, all threads included, counted since it started.
// Only the difference of two calls means anything for a measured window; 2 s and 500,000 µs read
// as 2.5.
double cpu_seconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    auto seconds = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
    };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// 200 continuous feeds on a quiet database of 1,000 documents, each reading again after 500 ms of quiet.
void BM_IdleFeedsCpu(benchmark::State& state) {
    constexpr int FEEDS = 200;
    auto store = open_store("idle.tlvd");
    asio::io_context setup;
    fill(setup, *store, 1000);
    // Holds only the drains, and nothing runs on it until run_for below. The requests are answered
    // on `setup`, so their cost stays out of the CPU window.
    asio::io_context io;
    auto notifier = std::make_shared<changes::UpdateNotifier>(0);
    changes::ChangesContext context{"bench", Database(store), nullptr, notifier};
    std::vector<common::async::CancelToken> clients;
    double cpu_share = 0;
    for (auto _ : state) {
        clients.clear();
        for (int i = 0; i < FEEDS; ++i) {
            changes::ChangesRequest request;
            request.feed = changes::FeedMode::continuous;
            // Equal to the number of documents filled above, so the feeds start with no backlog to
            // send.
            request.since = Seq(1000);
            // Far longer than the ten-second window, so no feed reaches its timeout while it is
            // being measured.
            request.timeout = std::chrono::hours(1);
            auto answer = run(setup, changes::respond_changes(request, context));
            auto feed = std::move(std::get<changes::StreamedReply>(*answer).feed);
            // The token has to be taken before the feed is moved into its drain; afterwards it is
            // the only way left here to end that feed.
            clients.push_back(feed.gone());
            asio::co_spawn(io, drain(std::move(feed)), asio::detached);
        }
        const double cpu_before = cpu_seconds();
        const auto wall_before = std::chrono::steady_clock::now();
        io.restart();
        io.run_for(10s);
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_before).count();
        // A share of one core: 0.05 s of CPU over 10 s of wall time gives 0.005, reported as 0.5
        // percent.
        cpu_share = (cpu_seconds() - cpu_before) / wall;
        for (auto& client : clients) client.cancel();
        // The second run gives the cancelled drains time to wake and finish before the next round,
        // or before the context and the store are destroyed. restart() is needed in case the
        // context had stopped, since a stopped one would return at once.
        io.restart();
        io.run_for(1s);
    }
    state.counters["cpu_percent"] = cpu_share * 100.0;
}
// One iteration already lasts over eleven seconds. Its time also holds the setup of the feeds and
// the final second, so the figure to read is cpu_percent.
BENCHMARK(BM_IdleFeedsCpu)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
