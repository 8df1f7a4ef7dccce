// inpos_get_order_by_id against tzg-fake-https on loopback (an order with 20 payments), beside the same GET sent
// through a fresh common::http::Client per call and read with the record reader, in the same run. Both pay for a
// new client, its TLS handshake and the reply's reading; the command's address checks, headers, text decoding,
// log lines and the reply written back should add no more than a fifth.
#include "support.hpp"

#include "common/record.hpp"
#include "inpos/address.hpp"
#include "inpos/commands.hpp"
#include "inpos/records.hpp"
#include "testing/fake_https/fake_https_peer.hpp"

#include <benchmark/benchmark.h>
#include <boost/asio/this_coro.hpp>

#include <cstdio>
#include <memory>
#include <string>

namespace {

using namespace tezgaro;
using tezgaro::testing::FakeHttps;
using tezgaro::testing::FakeReply;

constexpr int CALLS = 200;

std::string order_with_payments() {
    std::string body = R"({"id":"o-1","name":"Masa 4","no":7,"status":"PAID","totalAmount":400.0,"payments":[)";
    for (int i = 0; i < 20; ++i) {
        if (i > 0) body += ",";
        body += R"({"type":"CreditCardPayment","amount":20.0,"details":{"acquirer":{"name":"Banka )" +
            std::to_string(i) + R"(","id":)" + std::to_string(i) + "}}}";
    }
    return body + R"(],"matchId":"m-1","csn":["PAX1"]})";
}

const std::string HOST(inpos::inpos_hosts()[0]);

struct Bed {
    FakeHttps fake{{FakeReply{.method = "GET", .path = "/api/getOrderById", .body = order_with_payments()}}};
    inpos::OutsideServiceOptions options;
    boost::asio::io_context io;

    Bed() {
        options.client = fake.client_options({inpos::inpos_hosts()[0]});
        options.log.out = [](std::string_view) {};
        options.log.err = [](std::string_view) {};
    }
};

void BM_GetOrderById_ours(benchmark::State& state) {
    Bed bed;
    for (auto _ : state) {
        auto result = bench::run(bed.io, inpos::inpos_get_order_by_id(bed.options, "https://" + HOST, "token", "o-1"));
        if (!result) state.SkipWithError(result.error().detail.c_str());
    }
}

boost::asio::awaitable<bool> plain_get(const common::http::ClientOptions& options, const std::string& url) {
    auto client = common::http::Client::create(co_await boost::asio::this_coro::executor, options);
    if (!client) co_return false;
    common::http::Request request{.url = url, .headers = {{"Authorization", "Bearer token"}}};
    auto reply = co_await (*client)->async_send(std::move(request));
    if (!reply || reply->status != 200) co_return false;
    auto parsed = common::json::parse(reply->body);
    co_return parsed&& common::json::decode_value<inpos::InposOrderDetail>(*parsed).has_value();
}

void BM_GetOrderById_plainClient(benchmark::State& state) {
    Bed bed;
    const std::string url = "https://" + HOST + "/api/getOrderById?id=o-1";
    for (auto _ : state) {
        if (!bench::run(bed.io, plain_get(bed.options.client, url))) state.SkipWithError("the plain GET failed");
    }
}

BENCHMARK(BM_GetOrderById_ours)->Unit(benchmark::kMicrosecond)->UseRealTime()->Iterations(CALLS);
BENCHMARK(BM_GetOrderById_plainClient)->Unit(benchmark::kMicrosecond)->UseRealTime()->Iterations(CALLS);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    bench::TimesReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\nratio (inpos_get_order_by_id / plain client GET): %.2f  (target <= 1.2)\n",
                reporter.ratio("BM_GetOrderById_ours/iterations:200/real_time",
                               "BM_GetOrderById_plainClient/iterations:200/real_time"));
    benchmark::Shutdown();
    return 0;
}
