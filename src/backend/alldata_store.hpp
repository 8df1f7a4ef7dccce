// Opening `alldata.tlvd` for the hub: the tlvd adapter (an old-format file is upgraded after a backup at the
// adapter's default place), wrapped with the business-day guard of the tenant; the file is left mode 0600.
#pragma once

#include "backend/blocking_wait.hpp"

#include <dorvikdb/facade/database.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tezgaro::backend {

inline constexpr std::string_view STORE_FILE = "alldata.tlvd";
inline constexpr std::string_view DB_NAME = "alldata";
// The first try and 20 retries, 100 ms apart: a file the previous holder is closing gets about two seconds.
inline constexpr int STORE_OPEN_ATTEMPTS = 21;
// The page cache of the hub's store: a year of history is far larger than what a business day reads, and the
// kernel keeps the file's pages cached beside it, so a small budget keeps the hub's memory flat as history grows.
// A day's store is about this size, so a young store is still read from memory whole; the start's walks over a
// year fill no more than this.
inline constexpr uint64_t ALLDATA_CACHE_BYTES = uint64_t{4} << 20;
inline constexpr std::chrono::milliseconds STORE_OPEN_RETRY{100};
// The hub's allocator arenas: one. With a second, the blocks the store's and the pool's threads keep (pages,
// indexes built on them) sat among the holes of what the start's walks freed there, which no trim gives back:
// at a year some 6 MB of holes in 20 MB, beside those of the main arena. The hub's threads allocate little at
// once: slips and tickets measured beside two arenas showed no cost of the shared lock above the noise.
inline constexpr int HUB_MALLOC_ARENAS = 1;

// The error is the store's text of the last attempt.
std::expected<dorvikdb::Database, std::string> open_alldata_store(const std::filesystem::path& file,
                                                                  const std::optional<std::string>& tenant_id,
                                                                  const common::async::Clock& clock);

}  // namespace tezgaro::backend
