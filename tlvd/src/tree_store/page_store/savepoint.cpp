#include "tree_store/page_store/savepoint.hpp"

namespace tlvd {

namespace {

constexpr size_t V3_LEN = 50;
constexpr size_t V2_FIXED_LEN = 124;

// Presence byte and 32-byte root at `at`; the bytes are there whether or not the root is.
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
    rec.version = b[0];
    if (rec.version != FILE_FORMAT_VERSION2 && rec.version != FILE_FORMAT_VERSION3) {
        return corrupted("Savepoint record has unknown version " + std::to_string(rec.version));
    }
    if (b.size() < V3_LEN) return corrupted("Savepoint record is too short");
    rec.id = read_u64(b, 1);
    rec.transaction_id = read_u64(b, 9);
    auto user = read_optional_root(b, 17);
    if (!user) return std::unexpected(std::move(user.error()));
    rec.user_root = *user;
    if (rec.version == FILE_FORMAT_VERSION3) {
        if (b.size() != V3_LEN) return corrupted("Savepoint record has trailing bytes");
        return rec;
    }
    if (b.size() < V2_FIXED_LEN) return corrupted("Savepoint record is too short");
    auto system = read_optional_root(b, 50);
    if (!system) return std::unexpected(std::move(system.error()));
    auto freed = read_optional_root(b, 83);
    if (!freed) return std::unexpected(std::move(freed.error()));
    rec.system_root = *system;
    rec.freed_root = *freed;
    const uint64_t n = read_u32(b, 116);
    const uint64_t s = read_u32(b, 120);
    if (V2_FIXED_LEN + n * s != b.size()) return corrupted("Savepoint record length does not match its states");
    for (uint64_t i = 0; i < n; ++i) {
        auto part = b.subspan(V2_FIXED_LEN + i * s, s);
        rec.regional_allocators.emplace_back(part.begin(), part.end());
    }
    return rec;
}

std::vector<uint8_t> SerializedSavepoint::to_bytes(const SavepointRecord& record) {
    std::vector<uint8_t> out(V3_LEN);
    std::span<uint8_t> b(out);
    b[0] = FILE_FORMAT_VERSION3;
    write_u64(b, 1, record.id);
    write_u64(b, 9, record.transaction_id);
    if (record.user_root) {
        b[17] = 1;
        record.user_root->to_bytes(b.subspan(18).first<TreeRoot::SERIALIZED_SIZE>());
    }
    return out;
}

}  // namespace tlvd
