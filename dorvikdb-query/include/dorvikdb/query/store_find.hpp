// A find on a local store: the candidates come from every document, or from the id range of a registered
// index whose rows are first brought up to date from the store's changes.
#pragma once

#include "dorvikdb/adapter.hpp"
#include "dorvikdb/find.hpp"
#include "dorvikdb/query/index_rows.hpp"

#include <boost/json/value.hpp>

#include <memory>
#include <optional>
#include <vector>

namespace dorvikdb {

// A find read a page of candidates at a time. Without a sort each page's matches are the reply's next documents,
// so a find holds one page of candidates whatever it matches; with one, the matches that sort first wait for
// the last page. The adapter and the registry must outlive the cursor.
class FindCursor {
public:
    // Chooses the index and, with one, reads the ids of its range.
    static DbResult<FindCursor> open(Adapter& adapter, IndexRegistry& registry, FindOptions options);

    // The next documents of the reply, in order (maybe none); none once every one was given.
    DbResult<std::optional<std::vector<boost::json::value>>> next();

private:
    struct State;
    explicit FindCursor(std::unique_ptr<State> state);
    std::shared_ptr<State> state_;
};

// Every document of the find at once. The adapter and the registry must outlive the awaited call.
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
