#include "digest.hpp"

#include <openssl/evp.h>

#include <cstdlib>
#include <cstdio>

namespace dorvikdb::detail {

Md5::Md5() : ctx_(EVP_MD_CTX_new()) {
    if (ctx_ == nullptr || EVP_DigestInit_ex(static_cast<EVP_MD_CTX*>(ctx_), EVP_md5(), nullptr) != 1) {
        std::fputs("dorvikdb: MD5 digest unavailable\n", stderr);
        std::abort();
    }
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

std::string to_hex(const std::array<unsigned char, 16>& digest) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(32);
    for (unsigned char byte : digest) {
        out += digits[byte >> 4];
        out += digits[byte & 15];
    }
    return out;
}

}  // namespace dorvikdb::detail
