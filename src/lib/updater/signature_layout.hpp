// The layouts of the update-signing key and of a detached signature, as the feed's signing tool writes them.
//
// Public key: a comment line, then one Base64 line of  algorithm "Ed" | key id | Ed25519 public key.
// Signature:  "untrusted comment: ..." line, Base64 line of  algorithm | key id | Ed25519 signature,
//             "trusted comment: ..." line, Base64 line of the global signature: Ed25519 over the signature
//             bytes followed by the trusted comment's text. Algorithm "Ed" signs the file's bytes, "ED" their
//             BLAKE2b-512 digest.
#pragma once

#include <cstddef>
#include <string_view>

namespace tezgaro::lib::updater::layout {

inline constexpr size_t ALGORITHM_SIZE = 2;
inline constexpr size_t KEY_ID_SIZE = 8;
inline constexpr size_t PUBLIC_KEY_SIZE = 32;
inline constexpr size_t SIGNATURE_SIZE = 64;
inline constexpr size_t PREHASH_SIZE = 64;  // BLAKE2b-512

inline constexpr size_t KEY_LINE_BYTES = ALGORITHM_SIZE + KEY_ID_SIZE + PUBLIC_KEY_SIZE;
inline constexpr size_t SIGNATURE_LINE_BYTES = ALGORITHM_SIZE + KEY_ID_SIZE + SIGNATURE_SIZE;
inline constexpr size_t GLOBAL_SIGNATURE_BYTES = SIGNATURE_SIZE;

inline constexpr size_t KEY_ID_OFFSET = ALGORITHM_SIZE;
inline constexpr size_t PAYLOAD_OFFSET = ALGORITHM_SIZE + KEY_ID_SIZE;

static_assert(KEY_LINE_BYTES == 42);
static_assert(SIGNATURE_LINE_BYTES == 74);
// Base64 of the key line, without padding, is 56 characters; with its comment line the key file is the
// 152-character Base64 text of the build setting.
static_assert((KEY_LINE_BYTES + 2) / 3 * 4 == 56);

inline constexpr std::string_view KEY_ALGORITHM = "Ed";
inline constexpr std::string_view PLAIN_ALGORITHM = "Ed";      // over the bytes
inline constexpr std::string_view PREHASHED_ALGORITHM = "ED";  // over their BLAKE2b-512

inline constexpr std::string_view UNTRUSTED_PREFIX = "untrusted comment: ";
inline constexpr std::string_view TRUSTED_PREFIX = "trusted comment: ";
// The trusted comment the feed signs with: this prefix and the version, nothing else.
inline constexpr std::string_view VERSION_COMMENT_PREFIX = "version:";

}  // namespace tezgaro::lib::updater::layout
