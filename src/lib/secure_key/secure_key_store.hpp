// Where the secure-storage key lives when the system has a credential store: read and written through this
// interface, so that the key logic runs the same on the real store and on a scripted one.
#pragma once

#include "commands/command_error.hpp"

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace tezgaro::lib::secure_key {

class SecureKeyStore {
public:
    virtual ~SecureKeyStore() = default;
    // The stored text as it stands (not checked, not trimmed); none when there is no entry. A failure is an error
    // with code `secure_key_keyring`.
    virtual std::expected<std::optional<std::string>, commands::CommandError> get() = 0;
    // Replaces the entry's secret with `key`.
    virtual std::expected<void, commands::CommandError> set(std::string_view key) = 0;
};

}  // namespace tezgaro::lib::secure_key
