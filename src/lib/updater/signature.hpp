// The update-signing key and detached signatures (layouts in signature_layout.hpp), checked with OpenSSL's
// Ed25519 and BLAKE2b-512.
#pragma once

#include "lib/updater/signature_layout.hpp"
#include "lib/updater/texts.hpp"

#include <array>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace tezgaro::lib::updater {

using KeyId = std::array<unsigned char, layout::KEY_ID_SIZE>;

struct PublicKey {
    KeyId key_id{};
    std::array<unsigned char, layout::PUBLIC_KEY_SIZE> key{};
};

struct DetachedSignature {
    bool prehashed = false;  // "ED": over the BLAKE2b-512 of the bytes
    KeyId key_id{};
    std::array<unsigned char, layout::SIGNATURE_SIZE> signature{};
    std::string trusted_comment;  // without its prefix
    std::array<unsigned char, layout::GLOBAL_SIGNATURE_BYTES> global_signature{};
};

struct Failure {
    Refusal refusal;
    std::string detail;
    std::string text() const { return refusal_text(refusal, detail); }
};

// The key file's text: a comment line, then the key line.
std::expected<PublicKey, std::string> parse_public_key_file(std::string_view text);
// The build setting: the Base64 text of the whole key file.
std::expected<PublicKey, std::string> parse_public_key_setting(std::string_view setting);

std::expected<DetachedSignature, std::string> parse_signature(std::string_view text);

// Whether `file` is what `signature_text` signs with `key`, and its trusted comment names `version`. Checked
// cheapest first: the key id, the global signature over the comment, the comment, then the file's bytes.
std::expected<void, Failure> verify_file(const std::filesystem::path& file, const PublicKey& key,
                                         std::string_view signature_text, std::string_view version);

// Ed25519 over `message`; false for a bad signature or a key OpenSSL refuses.
bool ed25519_verify(const std::array<unsigned char, layout::PUBLIC_KEY_SIZE>& key, std::string_view message,
                    const unsigned char* signature);

}  // namespace tezgaro::lib::updater
