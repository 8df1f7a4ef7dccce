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
// The hub's allocator arenas: one for the runtime and the store's and the pool's threads, and one for each of its
// connection loops. With one arena for all, the loops took turns at its lock for every request's allocations
// (a 1 KB document GET under 64 connections: 32,000 requests a second against 43,000 with arenas beside the
// loops). A second arena for the start's threads had left holes among what its walks freed (at a year some 6 MB
// in 20 MB), which the loops' arenas do not: the walks run on the pool, not on the loops.
inline int hub_malloc_arenas(std::size_t connection_loops) { return 1 + static_cast<int>(connection_loops); }

// The error is the store's text of the last attempt.
std::expected<dorvikdb::Database, std::string> open_alldata_store(const std::filesystem::path& file,
                                                                  const std::optional<std::string>& tenant_id,
                                                                  const common::async::Clock& clock);

}  // namespace tezgaro::backend
