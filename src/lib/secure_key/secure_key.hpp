// The secure-storage key of the front end: one key for good, kept in the credential store when it works and in
// the data folder's key file when it does not, and moved from the file into the store as soon as it works again.
// The store's copy always wins; a key file goes only after the store holds a valid key.
#pragma once

#include "commands/dispatch.hpp"
#include "lib/secure_key/key_file.hpp"
#include "lib/secure_key/secure_key_store.hpp"

#include <array>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace tezgaro::lib::secure_key {

enum class SecureKeyFailure { data_dir, file, random, keyring };

struct SecureKeyCodeRow {
    SecureKeyFailure kind;
    std::string_view code;
};

// `keyring` is the store's own failure; the key logic answers it from the file, so it never reaches the front end.
inline constexpr std::array<SecureKeyCodeRow, 4> SECURE_KEY_CODES = {{
    {SecureKeyFailure::data_dir, "secure_key_data_dir"},
    {SecureKeyFailure::file, "secure_key_file"},
    {SecureKeyFailure::random, "secure_key_random"},
    {SecureKeyFailure::keyring, "secure_key_keyring"},
}};

commands::CommandError secure_key_error(SecureKeyFailure kind, std::string detail);

using KeyResult = std::expected<std::string, commands::CommandError>;

// 32 bytes of the system's secure random source as 64 lower-case hex digits.
KeyResult new_secure_key();

// The file road: the file's key, else a new key written to the file.
KeyResult key_from_file_or_new(const std::filesystem::path& folder, const KeyFileIo& io = {});

// One call's whole decision between the store and the file (the file is read first). Not serialised: see
// `secure_storage_key`.
KeyResult load_or_create_secure_key(SecureKeyStore& store, const std::filesystem::path& folder,
                                    const KeyFileIo& io = {});

// load_or_create_secure_key under the process's one key mutex, so that two first calls cannot hand out two keys.
KeyResult secure_storage_key(SecureKeyStore& store, const std::filesystem::path& folder, const KeyFileIo& io = {});

// get_secure_storage_key on the application data folder and the system's credential store.
void attach_secure_key_body(commands::CommandBodies& bodies);

}  // namespace tezgaro::lib::secure_key
