/*
 * Tracks stores that may still be open after their hub stopped, in one mutex-guarded map created
 * on first use. A handle made by released_handle is filed under the key from store_key_path and
 * taken out by that same key. released_databases_closed polls until the handles still in the map
 * have expired or its time is up.
 */
#include "backend/released_databases.hpp"

#include "backend/alldata_store.hpp"
#include "backend/blocking_wait.hpp"

#include <dorvikdb/adapter_tlvd/adapter.hpp>

#include <map>
#include <mutex>

namespace tezgaro::backend {

namespace {

constexpr std::chrono::milliseconds RELEASED_STORE_POLL{10};

struct Released {
    std::mutex mutex;
    std::map<std::filesystem::path, StoreHandle> stores;  // guarded by mutex
};

Released& released() {
    static Released instance;
    return instance;
}

}  // namespace

std::optional<StoreHandle> take_released_database(const std::filesystem::path& key_path) {
    Released& map = released();
    std::lock_guard lock(map.mutex);
    auto found = map.stores.find(key_path);
    if (found == map.stores.end()) return std::nullopt;
    StoreHandle store = std::move(found->second);
    map.stores.erase(found);
    return store;
}

void put_released_database(const std::filesystem::path& key_path, StoreHandle store) {
    Released& map = released();
    std::lock_guard lock(map.mutex);
    map.stores.insert_or_assign(key_path, std::move(store));
}

std::filesystem::path store_key_path(const std::filesystem::path& folder) {
    // The error_code overload keeps an unresolvable folder from throwing. Its key is then the path
    // as spelled, so put and take must use the same spelling.
    std::error_code ec;
    auto canonical = std::filesystem::canonical(folder, ec);
    return (ec ? folder : canonical) / STORE_FILE;
}

StoreHandle released_handle(const dorvikdb::AdapterPtr& adapter) {
    // The adapter goes before the file is closed: its bodies still on the pool hold the store, and the last of
    // them writes the close.
    if (const auto* tlvd = dynamic_cast<const dorvikdb::TlvdAdapter*>(adapter.get())) return tlvd->closed_watch();
    return adapter;
}

bool released_databases_closed(const common::async::Clock& clock, common::async::Clock::duration bound) {
    const auto deadline = clock.now() + bound;
    Released& map = released();
    for (;;) {
        {
            // This look comes before the deadline test, so a zero bound still gets one. The lock
            // ends with the block, which lets other threads take or put entries during the sleep.
            std::lock_guard lock(map.mutex);
            std::erase_if(map.stores, [](const auto& entry) { return entry.second.expired(); });
            if (map.stores.empty()) return true;
        }
        if (clock.now() >= deadline) return false;
        sleep_blocking(clock, RELEASED_STORE_POLL);
    }
}

}  // namespace tezgaro::backend
