// Savepoint record of the "persistent_savepoints" table; its bytes are laid out in
// savepoint_format.hpp.
#pragma once

#include "error.hpp"
#include "tree_store/page_store/base.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace tlvd {

struct SavepointRecord {
    uint8_t version = FILE_FORMAT_VERSION3;
    SavepointId id = 0;
    TransactionId transaction_id = 0;
    std::optional<TreeRoot> user_root;
    std::optional<TreeRoot> system_root;                    // version 2 only
    std::optional<TreeRoot> freed_root;                     // version 2 only
    std::vector<std::vector<uint8_t>> regional_allocators;  // version 2 only, kept as read

    bool operator==(const SavepointRecord&) const = default;
};

struct SerializedSavepoint {
    // The record comes from the file, so a malformed one is reported as corruption.
    static StorageResult<SavepointRecord> from_bytes(std::span<const uint8_t> bytes);
    // Writes the version-3 form (the only one this store writes).
    static std::vector<uint8_t> to_bytes(const SavepointRecord& record);
};

}  // namespace tlvd
