#include "common/hex.hpp"

#include <openssl/evp.h>

#include <cstdio>
#include <cstdlib>

namespace common {

namespace {

// A digest cannot fail but for an OpenSSL without the method, which would name every store, revision and
// checkpoint wrongly: the process stops at once.
std::string digest_hex(const EVP_MD* method, const char* name, std::string_view bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (method == nullptr || EVP_Digest(bytes.data(), bytes.size(), digest, &length, method, nullptr) != 1) {
        std::fprintf(stderr, "common: the %s digest is not available\n", name);
        std::abort();
    }
    return to_hex(std::span<const unsigned char>(digest, length));
}

}  // namespace

void append_hex(std::string& out, std::span<const unsigned char> bytes, HexCase letters) {
    for (const unsigned char byte : bytes) {
        out.push_back(hex_digit(byte >> 4, letters));
        out.push_back(hex_digit(byte, letters));
    }
}

std::string to_hex(std::span<const unsigned char> bytes, HexCase letters) {
    std::string out;
    out.reserve(2 * bytes.size());
    append_hex(out, bytes, letters);
    return out;
}

std::string to_hex(std::string_view bytes, HexCase letters) {
    return to_hex(std::span(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()), letters);
}

// The methods are fetched once: an implicit fetch on every call searches the providers under a lock.
std::string sha256_hex(std::string_view bytes) {
    static EVP_MD* const SHA256 = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    return digest_hex(SHA256, "SHA-256", bytes);
}

std::string md5_hex(std::string_view bytes) {
    static EVP_MD* const MD5 = EVP_MD_fetch(nullptr, "MD5", nullptr);
    return digest_hex(MD5, "MD5", bytes);
}

}  // namespace common
