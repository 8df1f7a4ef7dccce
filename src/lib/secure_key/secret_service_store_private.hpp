// The system's credential store: the Secret Service on the session bus, reached through libsecret. The entry is
// the item with the attributes service = the application's identifier and account = "secure-storage-key", its
// secret the key text. No state is kept between calls.
#pragma once

#include "lib/secure_key/secure_key_store.hpp"

#include <chrono>

namespace tezgaro::lib::secure_key {

inline constexpr std::string_view KEY_ACCOUNT = "secure-storage-key";
// The caller waits on the GTK thread; a bus or keyring that has not answered by then counts as failed.
inline constexpr std::chrono::milliseconds STORE_CALL_LIMIT{2000};

class OsCredentialStore final : public SecureKeyStore {
public:
    explicit OsCredentialStore(std::chrono::milliseconds limit = STORE_CALL_LIMIT) : limit_(limit) {}

    // A missing bus, a time-out or a locked keyring that does not open: `secure_key_keyring` with its text.
    std::expected<std::optional<std::string>, commands::CommandError> get() override;
    std::expected<void, commands::CommandError> set(std::string_view key) override;

private:
    std::chrono::milliseconds limit_;
};

}  // namespace tezgaro::lib::secure_key
