// The stores stopped hubs left behind, by the canonical path of their file: a weak handle each, so the next
// start on the same folder can wait until the last connection of the old server has let go of the file.
// Process-wide; every start and stop of the process sees the same map.
#pragma once

#include <dorvikdb/adapter.hpp>

#include <filesystem>
#include <memory>
#include <optional>

namespace tezgaro::backend {

// Expires once the store's file is closed: the adapter's own handle for stores opened without a closing mark.
using StoreHandle = std::weak_ptr<const void>;

// The deleter of the hub's store adapter: deletes it (closing the file), then lets go of its mark.
struct ClosingDeleter {
    std::shared_ptr<const void> mark = std::make_shared<const char>('\0');
    template <class T>
    void operator()(T* adapter) {
        delete adapter;
        mark.reset();
    }
};

// What a stopped hub leaves behind for its store: the mark that outlives the adapter's destructor (so the file is
// closed when it expires), or the adapter itself when it has none.
StoreHandle released_handle(const dorvikdb::AdapterPtr& adapter);

// Takes the entry out of the map (none when there is none).
std::optional<StoreHandle> take_released_database(const std::filesystem::path& key_path);
// Inserts the entry, replacing whatever the key held.
void put_released_database(const std::filesystem::path& key_path, StoreHandle store);

// The folder's canonical form (links resolved) joined with the store's file name; the folder itself when it
// cannot be resolved.
std::filesystem::path store_key_path(const std::filesystem::path& folder);

}  // namespace tezgaro::backend
