/*
 * Converts savepoint records between their stored bytes and SavepointRecord. Reading accepts
 * versions 2 and 3, which share their first 50 bytes, and continues past these only for version 2.
 * Writing drops what only version 2 has, so a version 2 record that is read and written again
 * comes back as version 3.
 */
#include "tree_store/page_store/savepoint.hpp"

#include "tree_store/page_store/savepoint_format.hpp"

#include <common/try.hpp>

namespace tlvd {

namespace sf = savepoint_format;

namespace {

// The later offsets (50, 83, 116) are built from this size, so a change to TreeRoot must stop the
// build here.
static_assert(sf::ROOT_RECORD_SIZE == TreeRoot::SERIALIZED_SIZE);

// Presence byte and root record at `at`; the bytes are there whether or not the root is.
StorageResult<std::optional<TreeRoot>> read_optional_root(std::span<const uint8_t> b, size_t at) {
    const uint8_t present = b[at];
    if (present > 1) return corrupted("Savepoint record has a bad presence byte");
    if (present == 0) return std::optional<TreeRoot>{};
    return std::optional<TreeRoot>(TreeRoot::from_bytes(b.subspan(at + 1).first<TreeRoot::SERIALIZED_SIZE>()));
}

}  // namespace

StorageResult<SavepointRecord> SerializedSavepoint::from_bytes(std::span<const uint8_t> b) {
    if (b.empty()) return corrupted("Savepoint record is empty");
    SavepointRecord rec;
    rec.version = b[sf::VERSION_OFFSET];
    if (rec.version != FILE_FORMAT_VERSION2 && rec.version != FILE_FORMAT_VERSION3) {
        return corrupted("Savepoint record has unknown version " + std::to_string(rec.version));
    }
    // The shared part has to be complete before any field is read; version 2 gets a second check
    // for its longer header.
    if (b.size() < sf::V3_SIZE) return corrupted("Savepoint record is too short");
    rec.id = read_u64(b, sf::ID_OFFSET);
    rec.transaction_id = read_u64(b, sf::TRANSACTION_ID_OFFSET);
    TRY_ASSIGN(user, read_optional_root(b, sf::USER_ROOT_OFFSET));
    rec.user_root = user;
    if (rec.version == FILE_FORMAT_VERSION3) {
        if (b.size() != sf::V3_SIZE) return corrupted("Savepoint record has trailing bytes");
        return rec;
    }
    if (b.size() < sf::V2_STATES_OFFSET) return corrupted("Savepoint record is too short");
    TRY_ASSIGN(system, read_optional_root(b, sf::V2_SYSTEM_ROOT_OFFSET));
    TRY_ASSIGN(freed, read_optional_root(b, sf::V2_FREED_ROOT_OFFSET));
    rec.system_root = system;
    rec.freed_root = freed;
    const uint64_t n = read_u32(b, sf::V2_STATE_COUNT_OFFSET);
    const uint64_t s = read_u32(b, sf::V2_STATE_LENGTH_OFFSET);
    // Two 32-bit factors plus 124 cannot wrap in 64 bits. With n = 2 and s = 100 the record must
    // have exactly 324 bytes.
    if (sf::V2_STATES_OFFSET + n * s != b.size()) return corrupted("Savepoint record length does not match its states");
    for (uint64_t i = 0; i < n; ++i) {
        auto part = b.subspan(sf::V2_STATES_OFFSET + i * s, s);
        rec.regional_allocators.emplace_back(part.begin(), part.end());
    }
    return rec;
}

std::vector<uint8_t> SerializedSavepoint::to_bytes(const SavepointRecord& record) {
    // The buffer starts zeroed, so a missing root leaves a presence byte of 0 and 32 zero bytes.
    std::vector<uint8_t> out(sf::V3_SIZE);
    std::span<uint8_t> b(out);
    b[sf::VERSION_OFFSET] = FILE_FORMAT_VERSION3;
    write_u64(b, sf::ID_OFFSET, record.id);
    write_u64(b, sf::TRANSACTION_ID_OFFSET, record.transaction_id);
    if (record.user_root) {
        b[sf::USER_ROOT_OFFSET] = 1;
        record.user_root->to_bytes(b.subspan(sf::USER_ROOT_OFFSET + 1).first<TreeRoot::SERIALIZED_SIZE>());
    }
    return out;
}

}  // namespace tlvd
