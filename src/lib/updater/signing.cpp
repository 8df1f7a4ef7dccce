/*
 * Makes Ed25519 key pairs and writes them, and signatures made with them, in the text forms of
 * signature_layout.hpp. A SigningKey's seed is the root: the public half is worked out from it
 * both when a key is generated and when one is read back, so the stored secret is just key id and
 * seed. Signing goes through one Ed25519 helper twice, first over the content, then over that
 * signature and the trusted comment. No state is kept between calls.
 */
#include "lib/updater/signing.hpp"

#include "common/base64.hpp"
#include "common/hex.hpp"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <charconv>
#include <cstring>
#include <optional>
#include <memory>
#include <stdexcept>

namespace tezgaro::lib::updater::testing {

namespace {

using namespace layout;

// Builds OpenSSL's key object from the seed; the caller owns it. The pointer is null when OpenSSL
// refuses, so callers test it before use.
std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> private_key(const SigningKey& key) {
    return {EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, key.seed.data(), key.seed.size()),
            EVP_PKEY_free};
}

std::string ed25519_sign(const SigningKey& key, std::string_view message) {
    auto pkey = private_key(key);
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    std::string signature(SIGNATURE_SIZE, '\0');
    size_t length = signature.size();
    // Ed25519 hashes internally, so no digest is named and the message goes in with one call. On
    // entry `length` tells OpenSSL the room in the buffer.
    if (!pkey || !ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1 ||
        EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(signature.data()), &length,
                       reinterpret_cast<const unsigned char*>(message.data()), message.size()) != 1) {
        throw std::runtime_error("Ed25519 signing failed");
    }
    return signature;
}

std::string blake2b512(std::string_view bytes) {
    std::string digest(PREHASH_SIZE, '\0');
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), reinterpret_cast<unsigned char*>(digest.data()), &length, EVP_blake2b512(),
               nullptr);
    return digest;
}

std::string_view chars(const auto& array) {
    return std::string_view(reinterpret_cast<const char*>(array.data()), array.size());
}

std::string key_id_hex(const KeyId& id) { return common::to_hex(chars(id), common::HexCase::upper); }

std::optional<std::string> from_hex(std::string_view text) {
    if (text.size() % 2 != 0) return std::nullopt;
    std::string out;
    for (size_t i = 0; i < text.size(); i += 2) {
        unsigned value = 0;
        const auto [end, ec] = std::from_chars(text.data() + i, text.data() + i + 2, value, 16);
        // from_chars stops at the first character that is no digit without reporting an error:
        // "4g" yields 4 with `end` one short, which the second test catches.
        if (ec != std::errc() || end != text.data() + i + 2) return std::nullopt;
        out.push_back(static_cast<char>(value));
    }
    return out;
}

// Fills in the public key from the seed, so the two halves can't disagree.
SigningKey with_public_key(SigningKey key) {
    auto pkey = private_key(key);
    size_t length = key.public_key.size();
    if (!pkey || EVP_PKEY_get_raw_public_key(pkey.get(), key.public_key.data(), &length) != 1)
        throw std::runtime_error("Ed25519 key failed");
    return key;
}

}  // namespace

SigningKey generate_key() {
    SigningKey key;
    if (RAND_bytes(key.seed.data(), static_cast<int>(key.seed.size())) != 1 ||
        RAND_bytes(key.key_id.data(), static_cast<int>(key.key_id.size())) != 1) {
        throw std::runtime_error("no random bytes");
    }
    return with_public_key(key);
}

std::string public_key_file(const SigningKey& key) {
    const std::string line = std::string(KEY_ALGORITHM) + std::string(chars(key.key_id)) + std::string(chars(key.public_key));
    return std::string(UNTRUSTED_PREFIX) + "update signing key " + key_id_hex(key.key_id) + "\n" +
        common::base64_encode(line) + "\n";
}

std::string public_key_setting(const SigningKey& key) { return common::base64_encode(public_key_file(key)); }

std::string secret_key_text(const SigningKey& key) {
    return common::to_hex(std::string(chars(key.key_id)) + std::string(chars(key.seed))) + "\n";
}

std::expected<SigningKey, std::string> read_secret_key_text(std::string_view text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
    auto bytes = from_hex(text);
    // 8 + 32 = 40 bytes, that is 80 hexadecimal digits; the copies below rely on this exact size.
    if (!bytes || bytes->size() != KEY_ID_SIZE + 32) return std::unexpected(std::string("not a secret key"));
    SigningKey key;
    std::memcpy(key.key_id.data(), bytes->data(), KEY_ID_SIZE);
    std::memcpy(key.seed.data(), bytes->data() + KEY_ID_SIZE, 32);
    return with_public_key(key);
}

std::string sign(const SigningKey& key, std::string_view bytes, std::string_view trusted_comment, bool prehashed) {
    // When prehashed, the 64-byte digest is itself the message given to plain Ed25519.
    const std::string signature = prehashed ? ed25519_sign(key, blake2b512(bytes)) : ed25519_sign(key, bytes);
    const std::string line = std::string(prehashed ? PREHASHED_ALGORITHM : PLAIN_ALGORITHM) +
        std::string(chars(key.key_id)) + signature;
    // Covers the 64 raw signature bytes and the comment without its prefix, but not the algorithm
    // or key id.
    const std::string global = ed25519_sign(key, signature + std::string(trusted_comment));
    return std::string(UNTRUSTED_PREFIX) + "signature from update signing key " + key_id_hex(key.key_id) + "\n" +
        common::base64_encode(line) + "\n" + std::string(TRUSTED_PREFIX) + std::string(trusted_comment) + "\n" +
        common::base64_encode(global) + "\n";
}

}  // namespace tezgaro::lib::updater::testing
