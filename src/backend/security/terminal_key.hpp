// The key checks: the till's secret compared in constant time, a paired terminal's key through the registry.
#pragma once

#include "backend/security/security_state.hpp"

#include <string_view>

namespace tezgaro::backend::security {

// Equal lengths are compared byte for byte without stopping at the first difference, so the time tells
// nothing about where a guess goes wrong.
bool secrets_equal(std::string_view presented, std::string_view secret);

// Whether `key` is a paired terminal's key. The clock is read before the lock, so the lock is held for the
// registry call alone.
bool check_terminal_key(TerminalRegistrySlot& slot, std::string_view key);

}  // namespace tezgaro::backend::security
