// Signs update artifacts the way the feed does (the publishing side; the program itself only checks): an Ed25519 key pair with a key
// id, and detached signatures of either algorithm.
#pragma once

#include "lib/updater/signature.hpp"

#include <array>
#include <expected>
#include <string>
#include <string_view>

namespace tezgaro::lib::updater::testing {

struct SigningKey {
    KeyId key_id{};
    std::array<unsigned char, 32> seed{};
    std::array<unsigned char, layout::PUBLIC_KEY_SIZE> public_key{};
};

SigningKey generate_key();

// The key file (a comment line and the key line), and the build setting made of it.
std::string public_key_file(const SigningKey& key);
std::string public_key_setting(const SigningKey& key);

// The secret key as the signing tool stores it (one hexadecimal line: key id, then seed), and back.
std::string secret_key_text(const SigningKey& key);
std::expected<SigningKey, std::string> read_secret_key_text(std::string_view text);

// The detached signature's text over `bytes`: "ED" signs their BLAKE2b-512, "Ed" the bytes themselves.
std::string sign(const SigningKey& key, std::string_view bytes, std::string_view trusted_comment,
                 bool prehashed = true);

}  // namespace tezgaro::lib::updater::testing
