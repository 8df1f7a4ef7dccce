// The key agreement's cost: one scalar multiplication of the base point on sect163r2, ours against
// OpenSSL's EC_POINT_mul on the same scalars. And the cost of one request through a band's session (queue,
// session loop, executor, the simulated band's write, the reply) against a ping-pong over two channels on the
// same one-thread executor.
#include "band/ecdh.hpp"
#include "band/session_handle.hpp"

#include "common/async/channel.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include <benchmark/benchmark.h>
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/obj_mac.h>

#include <memory>
#include <stdexcept>
#include <vector>

namespace {

std::vector<band::ecdh::PrivateKey> keys() {
    std::vector<band::ecdh::PrivateKey> out;
    for (int i = 0; i < 64; ++i) {
        auto k = band::ecdh::generate_private_key();
        if (!k) throw std::runtime_error("no random source");
        out.push_back(*k);
    }
    return out;
}

void BM_EcdhMul_ours(benchmark::State& state) {
    const auto scalars = keys();
    std::size_t i = 0;
    for (auto _ : state) {
        auto point = band::ecdh::public_key(scalars[i++ % scalars.size()]);
        benchmark::DoNotOptimize(point);
    }
}
BENCHMARK(BM_EcdhMul_ours);

void BM_EcdhMul_openssl(benchmark::State& state) {
    const auto scalars = keys();
    std::unique_ptr<EC_GROUP, decltype(&EC_GROUP_free)> group(EC_GROUP_new_by_curve_name(NID_sect163r2),
                                                              &EC_GROUP_free);
    std::unique_ptr<EC_POINT, decltype(&EC_POINT_free)> point(EC_POINT_new(group.get()), &EC_POINT_free);
    std::unique_ptr<BN_CTX, decltype(&BN_CTX_free)> ctx(BN_CTX_new(), &BN_CTX_free);
    std::vector<std::unique_ptr<BIGNUM, decltype(&BN_free)>> numbers;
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
    band::ble::Address address() const override { return {0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF}; }
    band::ble::Awaitable<band::Result<std::optional<band::ble::PeripheralProperties>>> properties() override {
        co_return std::nullopt;
    }
    band::ble::Awaitable<band::Result<bool>> is_connected() override { co_return true; }
    band::ble::Awaitable<band::Result<void>> connect() override { co_return band::Result<void>{}; }
    band::ble::Awaitable<band::Result<void>> disconnect() override { co_return band::Result<void>{}; }
    band::ble::Awaitable<band::Result<void>> discover_services() override { co_return band::Result<void>{}; }
    band::ble::CharacteristicSet characteristics() const override {
        const auto service = band::gatt::sig(0xFEE1);
        return {{band::gatt::NEW_ALERT, service, band::gatt::PROP_WRITE, {}},
                {band::gatt::AUTH, service, band::gatt::PROP_WRITE | band::gatt::PROP_NOTIFY, {}}};
    }
    band::ble::Awaitable<band::Result<void>> subscribe(band::ble::Characteristic) override {
        co_return band::Result<void>{};
    }
    band::ble::Awaitable<band::Result<band::ble::NotificationStream>> notifications() override {
        co_return fanout_.open();
    }
    band::ble::Awaitable<band::Result<band::Bytes>> read(band::ble::Characteristic) override {
        co_return band::Bytes{};
    }
    band::ble::Awaitable<band::Result<void>> write(band::ble::Characteristic c, band::Bytes value,
                                                   band::ble::WriteType) override {
        if (c.uuid == band::gatt::AUTH && !value.empty() && value[0] == 0x02) {
            band::Bytes number{0x10, 0x02, 0x01};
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
    bool done = false;
    boost::asio::co_spawn(io, std::move(work), [&done](std::exception_ptr) { done = true; });
    while (!done) io.run_one();
}

void BM_RequestRoundTrip(benchmark::State& state) {
    boost::asio::io_context io;
    band::BandDevice device;
    device.id = "bench";
    device.address = "AA:BB:CC:DD:EE:FF";
    device.auth_key_hex = "000102030405060708090a0b0c0d0e0f";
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
    handle.reset();
    io.run_for(std::chrono::milliseconds(10));
}
BENCHMARK(BM_RequestRoundTrip);

void BM_ChannelPingPong(benchmark::State& state) {
    boost::asio::io_context io;
    auto ping = common::async::make_channel<int>(16);
    auto pong = common::async::make_channel<int>(1);
    boost::asio::co_spawn(
        io,
        [](common::async::Receiver<int>& in, common::async::Sender<int>& out) -> boost::asio::awaitable<void> {
            while (auto v = co_await in.recv()) (void)co_await out.send(*v);
        }(ping.receiver, pong.sender),
        boost::asio::detached);
    for (auto _ : state) {
        run_one(io, [](common::async::Sender<int>& out, common::async::Receiver<int>& in) -> boost::asio::awaitable<void> {
            (void)co_await out.send_in_turn(1);
            (void)co_await in.recv();
        }(ping.sender, pong.receiver));
    }
    ping.receiver.close();
    io.run();
}
BENCHMARK(BM_ChannelPingPong);

}  // namespace

BENCHMARK_MAIN();
