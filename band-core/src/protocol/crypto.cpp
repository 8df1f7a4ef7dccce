#include "band/crypto.hpp"

#include <openssl/evp.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace band {

Block aes128_encrypt_block(const Block& key, const Block& block) {
    // One ECB block without padding cannot fail but for an OpenSSL without AES: the process stops rather
    // than send a wrong proof.
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    Block out{};
    int written = 0;
    if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_128_ecb(), nullptr, key.data(), nullptr) != 1 ||
        EVP_CIPHER_CTX_set_padding(ctx.get(), 0) != 1 ||
        EVP_EncryptUpdate(ctx.get(), out.data(), &written, block.data(), static_cast<int>(block.size())) != 1 ||
        written != static_cast<int>(out.size())) {
        std::fprintf(stderr, "band: AES-128 is not available\n");
        std::abort();
    }
    return out;
}

}  // namespace band
