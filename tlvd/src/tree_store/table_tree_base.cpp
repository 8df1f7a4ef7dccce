/*
 * Rejects an insert whose key, value or pair is too long, judging by the lengths alone.
 */
#include "tree_store/table_tree_base.hpp"

namespace tlvd {

StorageResult<void> check_insert_limits(uint64_t key_length, uint64_t value_length) {
    if (value_length > MAX_VALUE_LENGTH) return std::unexpected(StorageError::value_too_large(value_length));
    if (key_length > MAX_KEY_LENGTH) return std::unexpected(StorageError::value_too_large(key_length));
    // Both terms are at most 3 GiB here, so the sum cannot wrap.
    if (key_length + value_length > MAX_PAIR_LENGTH)
        return std::unexpected(StorageError::value_too_large(key_length + value_length));
    return {};
}

}  // namespace tlvd
