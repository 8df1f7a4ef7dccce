// The stores stopped hubs left behind, by the canonical path of their file: a weak handle each, so the next
// start on the same folder can wait until the last connection of the old server has let go of the file.
// Process-wide; every start and stop of the process sees the same map.
#pragma once

#include <common/async/clock.hpp>
#include <dorvikdb/adapter.hpp>

#include <filesystem>
#include <memory>
#include <optional>

namespace tezgaro::backend {

// Expires once the store's file is closed (its close written, its lock let go).
using StoreHandle = std::weak_ptr<const void>;

// What a stopped hub leaves behind for its store: the file's own close watch for a tlvd store, which outlasts
// the adapter for as long as a body still running on the pool holds the store; the adapter itself otherwise.
StoreHandle released_handle(const dorvikdb::AdapterPtr& adapter);

// Takes the entry out of the map (none when there is none).
std::optional<StoreHandle> take_released_database(const std::filesystem::path& key_path);
// Inserts the entry, replacing whatever the key held.
void put_released_database(const std::filesystem::path& key_path, StoreHandle store);
// For the process's orderly end: waits until every store a stopped hub left behind is closed, at most `bound`
// in all (on `clock`). False when one is still open then; it stays in the map.
bool released_databases_closed(const common::async::Clock& clock, common::async::Clock::duration bound);

// The folder's canonical form (links resolved) joined with the store's file name; the folder itself when it
// cannot be resolved.
std::filesystem::path store_key_path(const std::filesystem::path& folder);

}  // namespace tezgaro::backend
