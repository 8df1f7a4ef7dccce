// A paired satellite's check-in (POST /_tezgaro/terminals) over loopback HTTP, one keep-alive connection, with
// and without 50 pairing calls from 50 other addresses waiting for a fresh registered list. The waiting calls
// hold neither the registry lock nor a thread, so they should leave the check-in's p99 at most twice its p99
// with none waiting.
#include "common/hex.hpp"
#include "lan_terminals/terminal_routes.hpp"

#include <dorvikdb/server/server.hpp>

#include <benchmark/benchmark.h>
#include <boost/asio/connect.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace tezgaro::lan_terminals;
using boost::asio::ip::make_address;
using boost::asio::ip::tcp;

constexpr int WAITING = 50;
constexpr int ITERATIONS = 2'000;  // well inside the pairing calls' 8 s wait
constexpr std::string_view KEY = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

std::string post(std::string_view path, std::string_view body, std::string_view key = {}) {
    std::string request = "POST " + std::string(path) + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    if (!key.empty()) request += "X-Pairing-Key: " + std::string(key) + "\r\n";
    request += "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n";
    return request + std::string(body);
}

// The hub's terminal routes on a loopback port, served by two threads; one paired terminal "t1" and a
// registration listener that only counts (the list it asks for never comes).
class Hub {
public:
    Hub() : app_(50 * 1024 * 1024) {
        shared_->registry.set_registered({});
        shared_->registry.terminals()["t1"] = {.keyHash = common::sha256_hex(KEY),
                                               .lastSeen = common::now_ms(),
                                               .pairedAt = common::now_ms(),
                                               .name = "Kasa 2",
                                               .deviceId = "device-2"};
        shared_->registry.set_registration_listener(
            std::make_shared<const std::function<bool()>>([this] {
                asked_.fetch_add(1);
                return true;
            }));
        app_.routes().add(terminal_routes(shared_));
        server_ = std::move(*dorvikdb::server::HttpServer::start(io_, app_, "127.0.0.1", 0));
        for (int i = 0; i < 2; ++i) threads_.emplace_back([this] { io_.run(); });
    }
    ~Hub() {
        server_->stop();
        work_.reset();
        io_.stop();
        for (auto& thread : threads_) thread.join();
    }

    uint16_t port() const { return server_->port(); }
    int asked() const { return asked_.load(); }

private:
    boost::asio::io_context io_;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_{io_.get_executor()};
    std::shared_ptr<TerminalRegistrySlot> shared_ = std::make_shared<TerminalRegistrySlot>();
    dorvikdb::server::App app_;
    std::unique_ptr<dorvikdb::server::HttpServer> server_;
    std::vector<std::thread> threads_;
    std::atomic<int> asked_{0};
};

tcp::socket connect_from(boost::asio::io_context& io, std::string_view source, uint16_t port) {
    tcp::socket socket(io, tcp::endpoint(make_address(source), 0));
    socket.connect(tcp::endpoint(make_address("127.0.0.1"), port));
    return socket;
}

double percentile(std::vector<double> values, double p) {
    std::sort(values.begin(), values.end());
    return values[static_cast<size_t>(p * static_cast<double>(values.size() - 1))];
}

void check_ins(benchmark::State& state, int waiting) {
    Hub hub;
    boost::asio::io_context io;
    // Each waiting call has an address of its own, so the attempt limit per address does not refuse it.
    std::vector<tcp::socket> pairing;
    for (int i = 0; i < waiting; ++i) {
        pairing.push_back(connect_from(io, "127.0.1." + std::to_string(i + 1), hub.port()));
        const std::string body =
            R"({"terminalId":"w)" + std::to_string(i) + R"(","deviceToken":"t)" + std::to_string(i) + R"("})";
        boost::asio::write(pairing.back(), boost::asio::buffer(post("/_tezgaro/pair", body)));
    }
    while (hub.asked() < waiting) std::this_thread::yield();

    tcp::socket satellite = connect_from(io, "127.0.0.1", hub.port());
    const std::string request = post("/_tezgaro/terminals", R"({"terminalId":"t1","appVersion":"2.0"})", KEY);
    boost::beast::flat_buffer buffer;
    std::vector<double> micros;
    micros.reserve(ITERATIONS);
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        boost::asio::write(satellite, boost::asio::buffer(request));
        boost::beast::http::response<boost::beast::http::string_body> reply;
        boost::beast::http::read(satellite, buffer, reply);
        micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
        if (reply.result_int() != 200) state.SkipWithError("check-in refused");
    }
    state.counters["p50_us"] = percentile(micros, 0.50);
    state.counters["p99_us"] = percentile(micros, 0.99);
}

void BM_CheckInIdle(benchmark::State& state) { check_ins(state, 0); }
void BM_CheckInWhilePairingsWait(benchmark::State& state) { check_ins(state, WAITING); }

BENCHMARK(BM_CheckInIdle)->Iterations(ITERATIONS)->UseRealTime();
BENCHMARK(BM_CheckInWhilePairingsWait)->Iterations(ITERATIONS)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
