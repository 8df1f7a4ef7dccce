/*
 * Checks a presented key against a single secret, or against the paired terminals under their
 * lock.
 */
#include "backend/security/terminal_key.hpp"

#include "common/time.hpp"

namespace tezgaro::backend::security {

bool secrets_equal(std::string_view presented, std::string_view secret) {
    // Also keeps presented[i] in range below.
    if (presented.size() != secret.size()) return false;
    unsigned char difference = 0;
    for (std::size_t i = 0; i < secret.size(); ++i) {
        // OR keeps every differing bit: 'a' against 'b' leaves 0x03, and later equal bytes add 0.
        difference |= static_cast<unsigned char>(presented[i] ^ secret[i]);
    }
    // Keeps the compiler from turning the loop into an early-exit comparison.
    asm volatile("" : "+r"(difference));
    return difference == 0;
}

bool check_terminal_key(TerminalRegistrySlot& slot, std::string_view key) {
    const int64_t now = common::now_ms();
    const std::lock_guard lock(slot.mutex);
    return slot.registry.authenticate(key, now);
}

}  // namespace tezgaro::backend::security
