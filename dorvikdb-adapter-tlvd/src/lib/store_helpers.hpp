// Small pieces the operation bodies share: beginning transactions with the store's error already turned into
// DbError, revision texts, and the special members several reads add to a document's JSON.
#pragma once

#include "readers.hpp"
#include "records.hpp"
#include "shared.hpp"
#include "tables.hpp"
#include "dorvikdb/error.hpp"
#include "dorvikdb/rev_tree.hpp"
#include "dorvikdb/revision.hpp"

#include <common/try.hpp>

#include <tlvd/db.hpp>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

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
boost::json::object revisions_json(uint64_t start, const std::vector<std::string>& ids);
// The texts of the tree's live conflicting leaves, in leaf order.
std::vector<std::string> conflict_texts(const RevTree& tree);
boost::json::array text_array(const std::vector<std::string>& texts);

}  // namespace dorvikdb::ops
