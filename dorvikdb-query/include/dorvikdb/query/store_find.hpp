// A find on a local store: the candidates come from every document, or from the id range of a registered
// index whose rows are first brought up to date from the store's changes.
#pragma once

#include "dorvikdb/adapter.hpp"
#include "dorvikdb/find.hpp"
#include "dorvikdb/query/index_rows.hpp"

#include <boost/json/value.hpp>

#include <vector>

namespace dorvikdb {

// The adapter and the registry must outlive the awaited call.
DbResult<std::vector<boost::json::value>> find_local(Adapter& adapter, IndexRegistry& registry,
                                                     const FindOptions& options);

// The explain reply: the index a find would start from, named from the registry; nothing is read or refreshed
// but the store's name (empty when its information cannot be read).
boost::asio::awaitable<boost::json::value> explain_local(Adapter& adapter, IndexRegistry& registry,
                                                         const FindOptions& options);

// A complete registry entry: rows of every current document, the store id and sequence they reflect.
// Starts over when the store was recreated while its changes were read. Takes no registry lock.
DbResult<RegisteredIndex> snapshot_index_rows(Adapter& adapter, IndexDefinition definition);

}  // namespace dorvikdb
