#include "digest.hpp"

#include <openssl/evp.h>

#include <cstdlib>
#include <cstdio>

namespace dorvikdb::detail {

namespace {

[[noreturn]] void unavailable() {
    std::fputs("dorvikdb: MD5 digest unavailable\n", stderr);
    std::abort();
}

// An initialised context per thread that new digests copy: initialising one from scratch looks the engine
// table up under a process-wide lock, for every revision hash.
struct Prototype {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    Prototype() {
        EVP_MD* algorithm = EVP_MD_fetch(nullptr, "MD5", nullptr);
        const bool ready = ctx != nullptr && algorithm != nullptr && EVP_DigestInit_ex(ctx, algorithm, nullptr) == 1;
        EVP_MD_free(algorithm);  // the context holds its own reference
        if (!ready) unavailable();
    }
    ~Prototype() { EVP_MD_CTX_free(ctx); }
    Prototype(const Prototype&) = delete;
    Prototype& operator=(const Prototype&) = delete;
};

}  // namespace

Md5::Md5() : ctx_(EVP_MD_CTX_new()) {
    thread_local const Prototype prototype;
    if (ctx_ == nullptr || EVP_MD_CTX_copy_ex(static_cast<EVP_MD_CTX*>(ctx_), prototype.ctx) != 1) unavailable();
}

Md5::~Md5() { EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(ctx_)); }

void Md5::update(std::string_view bytes) {
    EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(ctx_), bytes.data(), bytes.size());
}

std::array<unsigned char, 16> Md5::finish() {
    std::array<unsigned char, 16> out{};
    unsigned int length = 0;
    EVP_DigestFinal_ex(static_cast<EVP_MD_CTX*>(ctx_), out.data(), &length);
    return out;
}

}  // namespace dorvikdb::detail
