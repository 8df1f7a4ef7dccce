// The stores stopped hubs left behind, by the canonical path of their file: a weak handle each, so the next
// start on the same folder can wait until the last connection of the old server has let go of the file.
// Process-wide; every start and stop of the process sees the same map.
#pragma once

#include <dorvikdb/adapter.hpp>

#include <filesystem>
#include <memory>
#include <optional>

namespace tezgaro::backend {

using StoreHandle = std::weak_ptr<dorvikdb::Adapter>;

// Takes the entry out of the map (none when there is none).
std::optional<StoreHandle> take_released_database(const std::filesystem::path& key_path);
// Inserts the entry, replacing whatever the key held.
void put_released_database(const std::filesystem::path& key_path, StoreHandle store);

// The folder's canonical form (links resolved) joined with the store's file name; the folder itself when it
// cannot be resolved.
std::filesystem::path store_key_path(const std::filesystem::path& folder);

}  // namespace tezgaro::backend
