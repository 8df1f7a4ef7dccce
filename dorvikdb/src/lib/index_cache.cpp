// The handle's Mango operations: each runs on the inner adapter and the index cache that every copy shares.
#include "dorvikdb/facade/database.hpp"

#include <dorvikdb/query/store_find.hpp>

namespace dorvikdb {

DbResult<std::vector<boost::json::value>> Database::find(FindOptions options) const {
    // Held by the frame: the handle may be a temporary of the caller's expression.
    const auto adapter = adapter_;
    const auto cache = index_cache_;
    co_return co_await find_local(*adapter, *cache, options);
}

DbResult<RegisteredIndex> Database::snapshot_index_rows(IndexDefinition index) const {
    const auto adapter = adapter_;
    co_return co_await dorvikdb::snapshot_index_rows(*adapter, std::move(index));
}

DbResult<CreateIndexResult> Database::create_index(std::string name, std::vector<SortEntry> fields,
                                                   std::optional<std::string> ddoc) const {
    const auto adapter = adapter_;
    const auto cache = index_cache_;
    co_return co_await dorvikdb::create_index(*adapter, *cache, std::move(name), std::move(fields), std::move(ddoc));
}

DbResult<void> Database::delete_index(std::string_view ddoc, std::string_view name) const {
    const auto cache = index_cache_;
    co_return co_await dorvikdb::delete_index(*cache, ddoc, name);
}

}  // namespace dorvikdb
