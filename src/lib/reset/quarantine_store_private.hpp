// Moves the store file aside into `role-quarantine` under the reset's time, where the purge keeps it for thirty
// days. By rename when the folder allows it, else by a copy that is on the disk before the reset deletes the
// original: a crash in between leaves the original or a whole copy, never neither.
#pragma once

#include "lib/reset/reset_error_private.hpp"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>

namespace tezgaro::lib::reset {

struct QuarantineOptions {
    bool store_held = false;  // as in RemoveOptions: the move fails and the store stays
};

// The quarantined file's path; none when there is no store file (no quarantine folder is made then).
std::expected<std::optional<std::filesystem::path>, ResetError> quarantine_store(const std::filesystem::path& folder,
                                                                                 int64_t now_ms,
                                                                                 const QuarantineOptions& options = {});

}  // namespace tezgaro::lib::reset
