// An in-memory index kept in a local document of the store, stamped with the store's id and update sequence:
// a start reads it and the changes after it instead of every document it was built from. A copy of another
// store, of another format or of a later state than the store's (a file put back from a backup) is not taken.
#pragma once

#include <dorvikdb/adapter.hpp>
#include <dorvikdb/revision.hpp>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pos_guard {

// The stamp a kept document begins with; the caller adds its own members.
boost::json::object kept_stamp(int64_t format, const std::string& database_id, uint64_t seq);

// The kept document `name` when it is of `format`, of the store `database_id` and not ahead of `seq` (the
// store's); none when there is none or it does not fit (the caller then builds the index afresh).
dorvikdb::DbResult<std::optional<boost::json::object>> read_kept(dorvikdb::Adapter& adapter, std::string_view name,
                                                                 int64_t format, std::string_view database_id,
                                                                 const dorvikdb::Seq& seq);
// The sequence a kept document is stamped with; none for a document without a stamp that is a number.
std::optional<uint64_t> kept_seq(const boost::json::object& kept);

// Whether an index at `seq` moved `every` changes past its kept copy at `kept` (or none is kept).
bool kept_far_behind(std::optional<uint64_t> kept, const dorvikdb::Seq& seq, uint64_t every);

// A list of texts as a kept document holds it.
boost::json::array kept_texts_of(const auto& items) {
    boost::json::array out;
    out.reserve(items.size());
    for (const auto& item : items) out.emplace_back(item);
    return out;
}
// The texts of a kept array; none when it is not an array of texts.
std::optional<std::vector<std::string>> read_kept_texts(const boost::json::value* list);

}  // namespace pos_guard
