// The check of a 64 MiB update artifact signed "ED" (key id, global signature, comment, Ed25519 over the
// BLAKE2b-512 of the file read from disk), beside OpenSSL's BLAKE2b-512 of the same bytes in memory, in the same
// run: the check should cost little beyond the digest it cannot avoid.
#include "lib/updater/signature.hpp"
#include "lib/updater/signing.hpp"

#include "common/file.hpp"

#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

namespace {

namespace fs = std::filesystem;
using namespace tezgaro::lib::updater;

constexpr size_t ARTIFACT_BYTES = size_t{64} << 20;

struct Fixture {
    fs::path file;
    std::string bytes;
    PublicKey key;
    std::string signature;

    Fixture() {
        std::string pattern = (fs::temp_directory_path() / "tezgaro-bench-updater-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) std::abort();
        file = fs::path(pattern) / "tezgaro-pos";
        bytes.resize(ARTIFACT_BYTES);
        uint64_t x = 88172645463325252ull;
        for (size_t i = 0; i < bytes.size(); i += 8) {
            x ^= x << 13, x ^= x >> 7, x ^= x << 17;
            std::memcpy(bytes.data() + i, &x, 8);
        }
        if (!common::write_file_atomic(file, bytes)) std::abort();
        const auto signing = testing::generate_key();
        key = *parse_public_key_setting(testing::public_key_setting(signing));
        signature = testing::sign(signing, bytes, "version:0.1.20");
    }
    ~Fixture() { fs::remove_all(file.parent_path()); }
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

void BM_VerifyArtifact(benchmark::State& state) {
    auto& f = fixture();
    for (auto _ : state) {
        if (!verify_file(f.file, f.key, f.signature, "0.1.20")) state.SkipWithError("refused");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * ARTIFACT_BYTES));
}

void BM_Blake2b512Alone(benchmark::State& state) {
    auto& f = fixture();
    unsigned char digest[64];
    for (auto _ : state) {
        unsigned int length = 0;
        EVP_Digest(f.bytes.data(), f.bytes.size(), digest, &length, EVP_blake2b512(), nullptr);
        benchmark::DoNotOptimize(digest);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * ARTIFACT_BYTES));
}

BENCHMARK(BM_VerifyArtifact)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_Blake2b512Alone)->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace

BENCHMARK_MAIN();
