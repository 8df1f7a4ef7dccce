/*
 * Picks the key the front end gets and sees to it that the store or the file holds that key before
 * it is answered. The command body finds the data folder and enters through the function that
 * holds the mutex, which runs the decision between the two places. The file is read first, then
 * the store; a store that cannot be read sends the call down the file road, and a store without a
 * valid key is filled from the file or with a new key.
 */
#include "lib/secure_key/secure_key.hpp"

#include "lib/secure_key/secret_service_store_private.hpp"

#include "common/hex.hpp"
#include "common/random.hpp"

#include <boost/json/string.hpp>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace tezgaro::lib::secure_key {

namespace {

constexpr std::string_view STORE_UNREADABLE = "[secure_key] anahtarlık okunamadı, dosya yedeği kullanılıyor: ";
constexpr std::string_view KEYS_DIFFER =
    "[secure_key] anahtarlık ve dosya anahtarı farklı; anahtarlık kazandı, dosya silindi (kesinti sırasında "
    "yazılan kayıtlar çözülemeyebilir)";
constexpr std::string_view FILE_KEY_NOT_MOVED = "[secure_key] dosya anahtarı anahtarlığa taşınamadı, dosya korunuyor: ";
constexpr std::string_view STORE_UNWRITABLE = "[secure_key] anahtarlığa yazılamadı, dosya yedeği kullanılıyor: ";
constexpr std::string_view RANDOM_FAILED = "OS CSPRNG hatası: ";

// The key is answered only once it is on the disk; a failed write gives an error, since a key that
// was not kept would be lost with the process.
KeyResult write_new_key_file(const std::filesystem::path& folder, std::string key, const KeyFileIo& io) {
    if (auto written = write_key_file(folder, key, io); !written) {
        return std::unexpected(secure_key_error(SecureKeyFailure::file, std::move(written.error())));
    }
    return key;
}

}  // namespace

commands::CommandError secure_key_error(SecureKeyFailure kind, std::string detail) {
    // A kind without a row ends the program, so a new SecureKeyFailure value needs its row in
    // SECURE_KEY_CODES.
    for (const auto& row : SECURE_KEY_CODES) {
        if (row.kind == kind) return {std::string(commands::error_code(row.code)), std::move(detail)};
    }
    std::fprintf(stderr, "secure key failure %d is not in the code table\n", static_cast<int>(kind));
    std::abort();
}

KeyResult new_secure_key() {
    // Each byte becomes two hex digits, so 64 / 2 = 32 bytes fill the key text exactly.
    std::array<unsigned char, KEY_TEXT_LENGTH / 2> bytes{};
    auto filled = common::random_bytes(bytes);
    if (!filled) {
        return std::unexpected(
            secure_key_error(SecureKeyFailure::random, std::string(RANDOM_FAILED) + filled.error().message));
    }
    std::string key = common::to_hex(bytes);
    bytes.fill(0);
    return key;
}

KeyResult key_from_file_or_new(const std::filesystem::path& folder, const KeyFileIo& io) {
    if (auto file_key = read_key_file(folder)) return std::move(*file_key);
    auto key = new_secure_key();
    if (!key) return key;
    return write_new_key_file(folder, std::move(*key), io);
}

KeyResult load_or_create_secure_key(SecureKeyStore& store, const std::filesystem::path& folder, const KeyFileIo& io) {
    const auto file_key = read_key_file(folder);
    auto stored = store.get();
    if (!stored) {
        io.log(std::string(STORE_UNREADABLE) + stored.error().detail);
        // The store is not written on this road: its unread entry may be a valid key, which a new
        // one would destroy.
        return key_from_file_or_new(folder, io);
    }
    // A stored text of 63 characters or with upper-case digits fails this check and is treated
    // like a missing entry.
    if (*stored && is_key_text(**stored)) {
        if (file_key) {
            if (*file_key != **stored) io.log(KEYS_DIFFER);
            wipe_key_file(folder, io);
        } else if (key_file_is_wiped(folder)) {
            wipe_key_file(folder, io);  // an earlier unlink failed
        }
        return std::move(**stored);
    }
    // No entry, or a text that is no key: whichever key is answered now replaces it.
    if (file_key) {
        // The file may be the only copy, so it is wiped only after the store has accepted the key.
        if (auto moved = store.set(*file_key)) {
            wipe_key_file(folder, io);
        } else {
            io.log(std::string(FILE_KEY_NOT_MOVED) + moved.error().detail);
        }
        return *file_key;
    }
    auto key = new_secure_key();
    if (!key) return key;
    if (auto set = store.set(*key); !set) {
        io.log(std::string(STORE_UNWRITABLE) + set.error().detail);
        return write_new_key_file(folder, std::move(*key), io);
    }
    return key;
}

KeyResult secure_storage_key(SecureKeyStore& store, const std::filesystem::path& folder, const KeyFileIo& io) {
    // Shared by all stores and folders in the process, and held through the reads and the writes
    // alike.
    static std::mutex key_mutex;
    std::lock_guard serial(key_mutex);
    return load_or_create_secure_key(store, folder, io);
}

void attach_secure_key_body(commands::CommandBodies& bodies) {
    bodies.attach("get_secure_storage_key", [](commands::CommandCall& call) -> commands::CommandResult {
        auto folder = call.app.app_data_dir();
        if (!folder) return std::unexpected(secure_key_error(SecureKeyFailure::data_dir, folder.error().text));
        OsCredentialStore store;
        auto key = secure_storage_key(store, *folder);
        if (!key) return std::unexpected(std::move(key.error()));
        return boost::json::value(boost::json::string(*key));
    });
}

}  // namespace tezgaro::lib::secure_key
