// The key agreement's cost: one scalar multiplication of the base point on sect163r2, ours against
// OpenSSL's EC_POINT_mul on the same scalars.
#include "band/ecdh.hpp"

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

}  // namespace

BENCHMARK_MAIN();
