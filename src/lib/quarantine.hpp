// Stores moved aside by the application-data reset wait in `role-quarantine` for thirty days, then go.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

namespace tezgaro::lib {

inline constexpr std::string_view QUARANTINE_FOLDER = "role-quarantine";
inline constexpr int64_t QUARANTINE_KEEP_MS = 2'592'000'000;  // 30 days of 86,400,000 ms

// The stamp of a name "alldata-" + optional sign + decimal digits fitting a signed 64-bit number + ".tlvd".
std::optional<int64_t> quarantine_stamp(std::string_view name);

// Removes the quarantined files older than the keep time at `now_ms`; answers how many went. Never fails: an
// unlistable folder answers 0, an entry that cannot be read or removed is skipped and not counted.
size_t purge_quarantine(const std::filesystem::path& data_folder, int64_t now_ms);

}  // namespace tezgaro::lib
