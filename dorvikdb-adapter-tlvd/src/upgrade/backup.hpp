// The verified backup of a file under upgrade: written under a temporary name, copied and verified, flushed,
// and only then given its final name, which it never takes from a file that appeared meanwhile.
#pragma once

#include "dorvikdb/error.hpp"

#include <tlvd/db.hpp>

#include <expected>
#include <filesystem>

namespace dorvikdb::upgrade {

// On success `backup_path` holds a complete, verified copy of `source`; on failure no temporary file is
// left behind (one left over from an earlier attempt is refused and kept as it was).
std::expected<void, DbError> write_backup(const tlvd::KvDatabase& source, const std::filesystem::path& backup_path);

}  // namespace dorvikdb::upgrade
