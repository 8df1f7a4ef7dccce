/*
 * Holds the paired displays and the live pairing code in memory and mirrors only the displays to a
 * file. Loading fills the device map, pairing and removal save at once, and sightings save only
 * after a quiet period. Without a file the same calls work in memory alone.
 */
#include "lan_kitchen/kitchen_registry.hpp"

#include "common/log.hpp"
#include "common/time.hpp"
#include "lan_kitchen/selections_private.hpp"

namespace tezgaro::lan_kitchen {

namespace {

constexpr std::string_view LAN_TAG = "[LAN]";

}  // namespace

KitchenRegistry KitchenRegistry::load(std::optional<std::filesystem::path> path, common::FileSystem* fs) {
    KitchenRegistry registry;
    if (!path) return registry;
    // Set before reading, so a registry whose file could not be read still writes to that path on
    // its next save.
    registry.file_.emplace(std::move(*path), fs);
    std::optional<Persisted> content = registry.file_->load<Persisted>();
    if (!content) return registry;
    registry.devices_ = retain_valid_kitchen_devices(std::move(content->devices));
    return registry;
}

void KitchenRegistry::save(int64_t now) {
    last_saved_at_ = now;
    if (!file_) return;
    auto written = file_->save(Persisted{.devices = devices_});
    if (!written) common::log_error(LAN_TAG, "Mutfak ekranı kayıtları yazılamadı: {}", written.error().text());
}

void KitchenRegistry::save_in_background(std::shared_ptr<lan_hub::RegistrySaver> saver) {
    if (file_) file_->save_through(std::move(saver), std::string(LAN_TAG), "Mutfak ekranı kayıtları yazılamadı");
}

std::expected<KitchenPairingCode, common::RandomError> KitchenRegistry::issue_pairing_code(int64_t now) {
    auto drawn = draw_pairing_code(now);
    if (drawn) pairing_code_ = *drawn;
    return drawn;
}

bool KitchenRegistry::mark_seen(std::string_view device_id, int64_t now) {
    const auto device = devices_.find(device_id);
    if (device == devices_.end()) return false;
    device->second.lastSeen = now;
    // `save` moves `last_saved_at_`, which restarts the wait: 59,999 ms after a save nothing is
    // written, at 60,000 ms it is.
    if (common::elapsed_ms(now, last_saved_at_) > SEEN_SAVE_QUIET_MS) save(now);
    return true;
}

}  // namespace tezgaro::lan_kitchen
