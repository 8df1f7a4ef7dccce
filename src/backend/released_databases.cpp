#include "backend/released_databases.hpp"

#include "backend/alldata_store.hpp"

#include <map>
#include <mutex>

namespace tezgaro::backend {

namespace {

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
    std::error_code ec;
    auto canonical = std::filesystem::canonical(folder, ec);
    return (ec ? folder : canonical) / STORE_FILE;
}

StoreHandle released_handle(const dorvikdb::AdapterPtr& adapter) {
    // The adapter's count reaches zero before its destructor has closed the file; the mark goes after it.
    if (const auto* closing = std::get_deleter<ClosingDeleter>(adapter); closing && closing->mark) return closing->mark;
    return adapter;
}

}  // namespace tezgaro::backend
