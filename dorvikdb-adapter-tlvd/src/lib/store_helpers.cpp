/*
 * Wraps the start of store transactions and turns revision data into text lists and JSON for
 * replies, keeping no state between calls.
 */
#include "store_helpers.hpp"

namespace dorvikdb::ops {

std::expected<tlvd::ReadTransaction, DbError> begin_read(const tlvd::KvDatabase& db) { return stored(db.begin_read()); }

std::expected<tlvd::WriteTransaction, DbError> begin_write(const tlvd::KvDatabase& db) {
    return stored(db.begin_write());
}

// For start 3 and ids c, b, a the result is {"start": 3, "ids": ["c", "b", "a"]}; the order is the
// caller's.
boost::json::object revisions_json(uint64_t start, const std::vector<std::string>& ids) {
    boost::json::object out;
    out["start"] = start;
    out["ids"] = text_array(ids);
    return out;
}

// A tree without conflicts gives an empty vector.
std::vector<std::string> conflict_texts(const RevTree& tree) {
    std::vector<std::string> out;
    for (const auto& rev : tree.conflicts()) out.push_back(rev_to_string(rev));
    return out;
}

boost::json::array text_array(const std::vector<std::string>& texts) {
    boost::json::array out;
    out.reserve(texts.size());
    for (const auto& text : texts) out.emplace_back(text);
    return out;
}

}  // namespace dorvikdb::ops
