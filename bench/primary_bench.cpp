// check_remote_sync_url on 10,000 addresses of every kind it meets, beside boost::urls::parse_uri of the same
// texts in the same run: the check should cost little more than the parse it rests on.
#include "backend/remote/remote_sync_url.hpp"

#include <benchmark/benchmark.h>
#include <boost/url/parse.hpp>

#include <string>
#include <vector>

namespace {

constexpr int ADDRESSES = 10000;

const std::vector<std::string>& addresses() {
    static const std::vector<std::string> list = [] {
        std::vector<std::string> out;
        out.reserve(ADDRESSES);
        for (int i = 0; i < ADDRESSES; ++i) {
            const std::string n = std::to_string(i);
            switch (i % 8) {
                case 0:
                    out.push_back("https://bulut.tezgaro.example/db/sube-" + n);
                    break;
                case 1:
                    out.push_back("http://127.0.0.1:" + std::to_string(1024 + i % 60000) + "/relay");
                    break;
                case 2:
                    out.push_back("http://LocalHost:5984/alldata?x=" + n);
                    break;
                case 3:
                    out.push_back("http://[::1]:8080/t/" + n);
                    break;
                case 4:
                    out.push_back("http://192.168.1." + std::to_string(i % 250) + "/t");
                    break;
                case 5:
                    out.push_back("https://kullanici:sifre@bulut.example/" + n);
                    break;
                case 6:
                    out.push_back("ftp://dosya.example/" + n);
                    break;
                default:
                    out.push_back("bir adres değil " + n);
                    break;
            }
        }
        return out;
    }();
    return list;
}

void BM_CheckRemoteSyncUrl(benchmark::State& state) {
    const auto& list = addresses();
    for (auto _ : state) {
        int accepted = 0;
        for (const auto& url : list)
            accepted +=
                tezgaro::backend::check_remote_sync_url(url, tezgaro::backend::PlainHttp::loopback_only).has_value();
        benchmark::DoNotOptimize(accepted);
    }
    state.SetItemsProcessed(state.iterations() * ADDRESSES);
}

void BM_ParseUri(benchmark::State& state) {
    const auto& list = addresses();
    for (auto _ : state) {
        int parsed = 0;
        for (const auto& url : list) parsed += boost::urls::parse_uri(url).has_value();
        benchmark::DoNotOptimize(parsed);
    }
    state.SetItemsProcessed(state.iterations() * ADDRESSES);
}

}  // namespace

BENCHMARK(BM_CheckRemoteSyncUrl);
BENCHMARK(BM_ParseUri);
BENCHMARK_MAIN();
