// The hub's memory of paired kitchen displays (`lan-kitchen.json`) and of the one live pairing code. One object
// per hub; every caller holds the hub's lock of it, a file save included.
#pragma once

#include "common/file.hpp"
#include "common/random.hpp"
#include "lan_hub/pairing_attempts.hpp"
#include "lan_hub/registry_file.hpp"
#include "lan_kitchen/pairing_code.hpp"
#include "lan_kitchen/records.hpp"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string_view>

namespace tezgaro::lan_kitchen {

// A device's `lastSeen` reaches the file only when more than this has passed since the last save.
inline constexpr int64_t SEEN_SAVE_QUIET_MS = 59'999;

class KitchenRegistry {
public:
    // An empty registry that saves nothing.
    KitchenRegistry() = default;

    // The devices held in the file; none when there is no path or the file is missing or does not read as a
    // whole. `fs` stands in for the system calls in tests.
    static KitchenRegistry load(std::optional<std::filesystem::path> path, common::FileSystem* fs = nullptr);

    // Replaces the file with every device. The save time moves to `now` even when nothing can be written; a
    // failure is logged and changes nothing in memory.
    void save(int64_t now);
    // From now on the file is written on `saver`'s thread, so nobody holding this registry's lock waits for it.
    void save_in_background(std::shared_ptr<lan_hub::RegistrySaver> saver);

    // Replaces the pairing code with a fresh one; the old one stops working at once. When the random source
    // fails, the old code stays as it was.
    std::expected<KitchenPairingCode, common::RandomError> issue_pairing_code(int64_t now);
    const std::optional<KitchenPairingCode>& pairing_code() const { return pairing_code_; }
    // A code is single-use: pairing clears it.
    void clear_pairing_code() { pairing_code_.reset(); }

    // A device authenticated: its `lastSeen` becomes `now`, and the file is saved when it is due (at most one
    // save a minute for the whole registry). False when there is no such device.
    bool mark_seen(std::string_view device_id, int64_t now);

    // Pairing calls per client within the last minute; memory only.
    lan_hub::PairingAttempts& pairing_attempts() { return attempts_; }

    Devices& devices() { return devices_; }
    const Devices& devices() const { return devices_; }
    int64_t last_saved_at() const { return last_saved_at_; }

private:
    std::optional<KitchenPairingCode> pairing_code_;
    Devices devices_;
    lan_hub::PairingAttempts attempts_;
    std::optional<lan_hub::RegistryFile> file_;  // absent: nothing is saved
    int64_t last_saved_at_ = 0;
};

}  // namespace tezgaro::lan_kitchen
