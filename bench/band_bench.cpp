// The key agreement's cost: one scalar multiplication of the base point on sect163r2, ours against
// OpenSSL's EC_POINT_mul on the same scalars. And the cost of one request through a band's session (queue,
// session loop, executor, the simulated band's write, the reply) against a ping-pong over two channels on the
// same one-thread executor. And GET /status with the token over one keep-alive connection through the
// gateway's router (CORS, the token check, the route) against one bare route on the same server frame.
#include "band/api.hpp"
#include "band/ecdh.hpp"
#include "band/session_handle.hpp"

#include "common/async/channel.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include <dorvikdb/server/server.hpp>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>

#include <benchmark/benchmark.h>
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/obj_mac.h>

#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

// Makes the 64 private keys a benchmark cycles through. Callers do this before their timed loop,
// so the cost of the random source stays out of the figures. A failed draw throws, since there
// would be no scalar to multiply.
std::vector<band::ecdh::PrivateKey> keys() {
    std::vector<band::ecdh::PrivateKey> out;
    for (int i = 0; i < 64; ++i) {
        auto k = band::ecdh::generate_private_key();
        if (!k) throw std::runtime_error("no random source");
        out.push_back(*k);
    }
    return out;
}

// The index wraps over the prepared keys, the 65th multiplication taking the first key again, so
// the figure averages over many scalars and does not hang on the bit pattern of one.
void BM_EcdhMul_ours(benchmark::State& state) {
    const auto scalars = keys();
    std::size_t i = 0;
    for (auto _ : state) {
        auto point = band::ecdh::public_key(scalars[i++ % scalars.size()]);
        benchmark::DoNotOptimize(point);
    }
}
BENCHMARK(BM_EcdhMul_ours);

// Group, point, scratch context and numbers are allocated once before the loop and reused, so the
// loop times arithmetic and not setup. The scalar goes in as the generator's factor; the null
// point and null second factor leave only the base point product.
void BM_EcdhMul_openssl(benchmark::State& state) {
    const auto scalars = keys();
    std::unique_ptr<EC_GROUP, decltype(&EC_GROUP_free)> group(EC_GROUP_new_by_curve_name(NID_sect163r2),
                                                              &EC_GROUP_free);
    std::unique_ptr<EC_POINT, decltype(&EC_POINT_free)> point(EC_POINT_new(group.get()), &EC_POINT_free);
    std::unique_ptr<BN_CTX, decltype(&BN_CTX_free)> ctx(BN_CTX_new(), &BN_CTX_free);
    std::vector<std::unique_ptr<BIGNUM, decltype(&BN_free)>> numbers;
    // The key bytes are read least significant first. The null last argument makes OpenSSL
    // allocate a new number, which the unique_ptr then owns and frees.
    for (const auto& k : scalars) numbers.emplace_back(BN_lebin2bn(k.data(), int(k.size()), nullptr), &BN_free);
    std::unique_ptr<BIGNUM, decltype(&BN_free)> x(BN_new(), &BN_free);
    std::unique_ptr<BIGNUM, decltype(&BN_free)> y(BN_new(), &BN_free);
    std::size_t i = 0;
    for (auto _ : state) {
        // The affine coordinates are part of the work, as ours gives them.
        EC_POINT_mul(group.get(), point.get(), numbers[i++ % numbers.size()].get(), nullptr, nullptr, ctx.get());
        EC_POINT_get_affine_coordinates(group.get(), point.get(), x.get(), y.get(), ctx.get());
        benchmark::DoNotOptimize(x.get());
    }
}
BENCHMARK(BM_EcdhMul_openssl);

// A band that answers at once and takes the legacy authentication on trust: the session's cost alone.
class IdleBand final : public band::ble::Peripheral {
public:
    // The same six bytes as the address text of the device in BM_RequestRoundTrip; change both
    // together, so that the configured device still names this band.
    band::ble::Address address() const override { return {0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF}; }
    band::ble::Awaitable<band::Result<std::optional<band::ble::PeripheralProperties>>> properties() override {
        co_return std::nullopt;
    }
    // The link is reported up from the start, and the calls below finish without suspending, so no
    // simulated radio delay enters the round trip.
    band::ble::Awaitable<band::Result<bool>> is_connected() override { co_return true; }
    band::ble::Awaitable<band::Result<void>> connect() override { co_return band::Result<void>{}; }
    band::ble::Awaitable<band::Result<void>> disconnect() override { co_return band::Result<void>{}; }
    band::ble::Awaitable<band::Result<void>> discover_services() override { co_return band::Result<void>{}; }
    // AUTH needs the notify property besides write because write() answers the authentication
    // steps through notifications; NEW_ALERT is only written to.
    band::ble::CharacteristicSet characteristics() const override {
        const auto service = band::gatt::sig(0xFEE1);
        return {{band::gatt::NEW_ALERT, service, band::gatt::PROP_WRITE, {}},
                {band::gatt::AUTH, service, band::gatt::PROP_WRITE | band::gatt::PROP_NOTIFY, {}}};
    }
    band::ble::Awaitable<band::Result<void>> subscribe(band::ble::Characteristic) override {
        co_return band::Result<void>{};
    }
    // Streams opened here carry what write() publishes to the same fanout, which is how the
    // authentication answers get back to the session.
    band::ble::Awaitable<band::Result<band::ble::NotificationStream>> notifications() override {
        co_return fanout_.open();
    }
    band::ble::Awaitable<band::Result<band::Bytes>> read(band::ble::Characteristic) override {
        co_return band::Bytes{};
    }
    // Only the first byte of an AUTH value is looked at, so any key passes. A first byte 0x02 or
    // 0x03 publishes an answer before the write itself completes; other values, empty ones and
    // writes to other characteristics just succeed.
    band::ble::Awaitable<band::Result<void>> write(band::ble::Characteristic c, band::Bytes value,
                                                   band::ble::WriteType) override {
        if (c.uuid == band::gatt::AUTH && !value.empty() && value[0] == 0x02) {
            band::Bytes number{0x10, 0x02, 0x01};
            // Grows the three header bytes to 19 with sixteen equal filler bytes, so each run sees
            // the same answer.
            number.resize(3 + 16, 0x5A);
            fanout_.publish({band::gatt::AUTH, number});
        } else if (c.uuid == band::gatt::AUTH && !value.empty() && value[0] == 0x03) {
            fanout_.publish({band::gatt::AUTH, band::Bytes{0x10, 0x03, 0x01}});
        }
        co_return band::Result<void>{};
    }

private:
    band::ble::NotificationFanout fanout_;
};

// Scanning does nothing, because the one band is there from construction. Each peripherals() call
// hands out the same shared object, so notification streams opened through one copy also get the
// answers to writes made through another.
class OneBandAdapter final : public band::ble::Adapter {
public:
    std::string name() const override { return "bench"; }
    band::ble::Awaitable<band::Result<void>> start_scan() override { co_return band::Result<void>{}; }
    band::ble::Awaitable<band::Result<void>> stop_scan() override { co_return band::Result<void>{}; }
    band::ble::Awaitable<band::Result<std::vector<std::shared_ptr<band::ble::Peripheral>>>> peripherals() override {
        co_return std::vector<std::shared_ptr<band::ble::Peripheral>>{band_};
    }

private:
    std::shared_ptr<IdleBand> band_ = std::make_shared<IdleBand>();
};

// Runs `work` on `io` to its end, leaving whatever else is pending (the session's timers) in place.
void run_one(boost::asio::io_context& io, boost::asio::awaitable<void> work) {
    // The completion handler holds a reference to this flag, so the function has to stay in its
    // loop until the handler has run. Stepping one handler at a time returns control as soon as
    // the flag is set, where run() would go on to wait for the session's timers.
    bool done = false;
    boost::asio::co_spawn(io, std::move(work), [&done](std::exception_ptr) { done = true; });
    while (!done) io.run_one();
}

// Session, band and caller share this one thread, so the session advances only while the benchmark
// steps the context. Connecting and authenticating are stepped through before the loop and are not
// timed.
void BM_RequestRoundTrip(benchmark::State& state) {
    boost::asio::io_context io;
    band::BandDevice device;
    device.id = "bench";
    device.address = "AA:BB:CC:DD:EE:FF";
    device.auth_key_hex = "009e604a6e419cd6a010ed980eea3d8a";
    // Must stay the legacy protocol, as that is the exchange IdleBand::write() answers.
    device.protocol = band::BandProtocol::legacy;
    auto handle = band::start_session(io.get_executor(), std::make_shared<OneBandAdapter>(), device);
    while (!handle->is_connected()) io.run_one();
    for (auto _ : state) {
        run_one(io, [](std::shared_ptr<band::SessionHandle> h) -> boost::asio::awaitable<void> {
            band::BandAction action = band::action::EndCall{};
            auto reply = co_await h->request(std::move(action));
            if (!reply) throw std::runtime_error(reply.error().text());
        }(handle));
    }
    // The handle goes first, then the context gets up to 10 ms to run what that wakes. The wait is
    // bounded because a timer still pending could hold a plain run() much longer.
    handle.reset();
    io.run_for(std::chrono::milliseconds(10));
}
BENCHMARK(BM_RequestRoundTrip);

// The floor for the request round trip: one value goes out and comes back before the next is sent,
// so at most one message is under way and neither channel fills.
void BM_ChannelPingPong(benchmark::State& state) {
    boost::asio::io_context io;
    auto ping = common::async::make_channel<int>(16);
    auto pong = common::async::make_channel<int>(1);
    // The channel ends are passed as parameters, not captured: the closure is destroyed at the end
    // of this statement while the coroutine lives on, and its frame keeps parameters but not
    // captures.
    boost::asio::co_spawn(
        io,
        [](common::async::Receiver<int>& in, common::async::Sender<int>& out) -> boost::asio::awaitable<void> {
            while (auto v = co_await in.recv()) (void)co_await out.send(*v);
        }(ping.receiver, pong.sender),
        boost::asio::detached);
    for (auto _ : state) {
        run_one(io,
                [](common::async::Sender<int>& out, common::async::Receiver<int>& in) -> boost::asio::awaitable<void> {
                    (void)co_await out.send_in_turn(1);
                    (void)co_await in.recv();
                }(ping.sender, pong.receiver));
    }
    // Closing makes the echo coroutine's recv() come back empty, which ends its loop. The run()
    // after it lets the coroutine finish while the channels it refers to still exist.
    ping.receiver.close();
    io.run();
}
BENCHMARK(BM_ChannelPingPong);

// Two idle bands, reported connected, behind the gateway's router or a bare route, served by one thread.
class StatusServer {
public:
    // Sessions, router and listener are all set up before the thread starts running the context,
    // so the constructor shares nothing with a running handler while it builds them.
    explicit StatusServer(bool gateway) {
        for (const char* id : {"b1", "b2"}) {
            auto requests = common::async::make_channel<band::SessionRequest>(band::REQUEST_QUEUE_CAPACITY);
            // Keeps the receiving end of each handle's request channel alive for the server's
            // lifetime; nothing here reads from it.
            receivers_.push_back(std::move(requests.receiver));
            (*sessions_)[id] = std::make_shared<band::SessionHandle>(
                band::SessionHandle::Ends{std::make_shared<band::RecentEvents>(), events_, std::move(requests.sender),
                                          connected_.subscribe(), common::async::Clock::steady(), band::Timings{}});
        }
        if (gateway) {
            // The environment lookup finds no variable whatever the name, so settings on the
            // machine cannot change what is measured.
            app_ = band::build_router(
                band::GatewayState{sessions_, band::make_call_registry()}, TOKEN,
                band::RouterOptions{.environment = [](std::string_view) { return std::optional<std::string>(); }});
        } else {
            app_ = std::make_unique<dorvikdb::server::App>(2 * 1024 * 1024);
            app_->routes().add(dorvikdb::server::Route{
                .method = "GET",
                .pattern = "/status",
                .handler = [](dorvikdb::server::Request&,
                              dorvikdb::server::Context&) -> boost::asio::awaitable<dorvikdb::server::Reply> {
                    // Must equal the gateway's answer for the two sessions byte for byte, since
                    // status_requests() checks both servers against one text.
                    co_return dorvikdb::server::json_text_reply(200, R"({"b1":true,"b2":true})");
                }});
        }
        // Port 0 lets the system choose a free port, which port() then reports to the client.
        server_ = std::move(*dorvikdb::server::HttpServer::start(io_, *app_, "127.0.0.1", 0));
        thread_ = std::thread([this] { io_.run(); });
    }
    // The thread is joined before any member is destroyed, as its handlers use them and destroying
    // a joinable std::thread ends the program. io_.stop() makes run() return even with connections
    // still open.
    ~StatusServer() {
        server_->stop();
        work_.reset();
        io_.stop();
        thread_.join();
    }
    uint16_t port() const { return server_->port(); }

    static constexpr std::string_view TOKEN = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";

private:
    boost::asio::io_context io_;
    // Keeps run() from returning while no handler is pending; the destructor releases it.
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_{io_.get_executor()};
    std::shared_ptr<band::SessionMap> sessions_ = std::make_shared<band::SessionMap>();
    std::vector<common::async::Receiver<band::SessionRequest>> receivers_;
    band::EventSender events_{band::EVENT_CHANNEL_CAPACITY};
    // One watch feeds both handles, so both bands show as connected.
    common::async::WatchSender<bool> connected_{true};
    // Declared before server_, which is started on this App, so that the server is destroyed
    // first.
    std::unique_ptr<dorvikdb::server::App> app_;
    std::unique_ptr<dorvikdb::server::HttpServer> server_;
    std::thread thread_;
};

// A blocking client on the benchmark's thread against the server on its own. Both variants send
// identical bytes, token and Origin included, so the difference lies in the server's handling.
void status_requests(benchmark::State& state, bool gateway) {
    StatusServer server(gateway);
    boost::asio::io_context io;
    boost::asio::ip::tcp::socket socket(io);
    socket.connect({boost::asio::ip::make_address("127.0.0.1"), server.port()});
    const std::string request =
        "GET /status HTTP/1.1\r\nHost: 127.0.0.1:8787\r\nx-band-token: " + std::string(StatusServer::TOKEN) +
        "\r\nOrigin: http://localhost:5173\r\n\r\n";
    // Kept across iterations because a read may take in bytes beyond the current reply, which
    // belong to the next.
    boost::beast::flat_buffer buffer;
    for (auto _ : state) {
        boost::asio::write(socket, boost::asio::buffer(request));
        boost::beast::http::response<boost::beast::http::string_body> reply;
        boost::beast::http::read(socket, buffer, reply);
        // The body is checked as well as the status, so a wrong answer cannot pass as a fast one.
        // The break is needed because SkipWithError() does not leave the loop.
        if (reply.result_int() != 200 || reply.body() != R"({"b1":true,"b2":true})") {
            state.SkipWithError("status refused");
            break;
        }
    }
}

void BM_StatusThroughGateway(benchmark::State& state) { status_requests(state, true); }
void BM_StatusBareFrame(benchmark::State& state) { status_requests(state, false); }
// Wall time, since the server's work runs on another thread and the client's CPU time would miss
// it.
BENCHMARK(BM_StatusThroughGateway)->UseRealTime();
BENCHMARK(BM_StatusBareFrame)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
