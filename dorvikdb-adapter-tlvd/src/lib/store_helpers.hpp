// Small pieces the operation bodies share: beginning transactions with the store's error already turned into
// DbError, revision texts, and the special members several reads add to a document's JSON.
#pragma once

#include "dorvikdb/adapter_tlvd/readers.hpp"
#include "dorvikdb/adapter_tlvd/records.hpp"
#include "dorvikdb/adapter_tlvd/shared.hpp"
#include "dorvikdb/adapter_tlvd/tables.hpp"
#include "dorvikdb/error.hpp"
#include "dorvikdb/rev_tree.hpp"
#include "dorvikdb/revision.hpp"

#include <tlvd/db.hpp>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

// Evaluates an expected; on failure returns its error from the enclosing function.
#define OPS_TRY(var, ...)                                                         \
    auto var##_result_ = (__VA_ARGS__);                                           \
    if (!var##_result_) return std::unexpected(std::move(var##_result_.error())); \
    auto var = std::move(*var##_result_)

#define OPS_CHECK(...)                                                                                  \
    do {                                                                                                \
        if (auto status_ = (__VA_ARGS__); !status_) return std::unexpected(std::move(status_.error())); \
    } while (false)

namespace dorvikdb::ops {

std::expected<tlvd::ReadTransaction, DbError> begin_read(const tlvd::KvDatabase& db);
std::expected<tlvd::WriteTransaction, DbError> begin_write(const tlvd::KvDatabase& db);
inline std::expected<tlvd::ReadTransaction, DbError> begin_read(const TlvdShared& shared) {
    return begin_read(shared.db);
}
inline std::expected<tlvd::WriteTransaction, DbError> begin_write(const TlvdShared& shared) {
    return begin_write(shared.db);
}

inline std::string rev_to_string(const Revision& rev) { return rev.to_string(); }

// {"start": generation, "ids": hashes newest first}.
boost::json::object revisions_json(std::uint64_t start, const std::vector<std::string>& ids);
// The texts of the tree's live conflicting leaves, in leaf order.
std::vector<std::string> conflict_texts(const RevTree& tree);
boost::json::array text_array(const std::vector<std::string>& texts);

// Store results with the store's own text as DbError.
template <class T>
std::expected<T, DbError> stored(tlvd::StorageResult<T> result) {
    if (!result) return std::unexpected(storage_error(result.error()));
    return std::move(*result);
}

}  // namespace dorvikdb::ops
