#include "backend/alldata_store.hpp"

#include "primary_workers/mod.hpp"

#include <common/log.hpp>
#include <dorvikdb/adapter_tlvd/adapter.hpp>
#include <pos_guard/guard.hpp>

namespace tezgaro::backend {

std::expected<dorvikdb::Database, std::string> open_alldata_store(const std::filesystem::path& file,
                                                                  const std::optional<std::string>& tenant_id,
                                                                  const common::async::Clock& clock) {
    std::string last_error;
    for (int attempt = 0; attempt < STORE_OPEN_ATTEMPTS; ++attempt) {
        if (attempt > 0) sleep_blocking(clock, STORE_OPEN_RETRY);
        auto opened = dorvikdb::TlvdAdapter::open_with(
            file, DB_NAME, {.upgrade = dorvikdb::UpgradePolicy::with_backup(), .cache_bytes = ALLDATA_CACHE_BYTES});
        if (opened) {
            // Staff PINs and tokens live here: the owner's alone, as the registries and the secret are. Set
            // before anything is written, and mended on a file an older start left readable to all.
            std::error_code ignored;
            std::filesystem::permissions(file, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write,
                                         std::filesystem::perm_options::replace, ignored);
            auto adapter = std::make_shared<dorvikdb::TlvdAdapter>(std::move(*opened));
            auto store = primary_workers::open_guarded_store(std::move(adapter), tenant_id);
            // Built while the hub starts, so the first check-event write after a start does not build it.
            if (auto guard = pos_guard::registered_guard(store)) {
                guard->warm_check_index_in_background([](const dorvikdb::DbError& error) {
                    common::log_line(common::LogLevel::warn, "[LAN]",
                                     "Hesap günü dizini başlangıçta kurulamadı: " + error.message());
                });
            }
            return store;
        }
        last_error = opened.error().message();
    }
    return std::unexpected(std::move(last_error));
}

}  // namespace tezgaro::backend
