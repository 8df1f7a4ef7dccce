// The batches of the _changes route: one read of rows from the plain or the design-document source, and the
// count of the changes beyond a full batch.
#pragma once

#include "dorvikdb/changes/context.hpp"
#include "dorvikdb/changes/request.hpp"

#include <boost/asio/awaitable.hpp>

#include <cstdint>

namespace dorvikdb::changes {

inline constexpr std::string_view DESIGN_PREFIX = "_design/";
inline constexpr int SELECTOR_INDEX_ATTEMPTS = 8;

DbResult<ChangesBatch> fetch_changes_batch(const ChangesContext& context, const ChangesRequest& request);

// Every change beyond the batch in the feed's direction, whatever the request's filter; 0 when the batch is
// not full and when the count cannot be read.
boost::asio::awaitable<std::uint64_t> count_pending(const Database& db, const ChangesRequest& request,
                                                    const ChangesBatch& batch);
// What comes before the rows of a normal reply, and how many rows follow.
struct ReplyHead {
    Seq last_seq;
    std::uint64_t pending = 0;
    std::uint64_t rows = 0;
};
// Whether a reply of the request can be read page by page.
bool reads_in_pages(const ChangesRequest& request);
// The head a read of every row at once would give, found by counting the rows page by page without documents.
DbResult<ReplyHead> read_head(const ChangesContext& context, const ChangesRequest& request);

// Every change beyond `position` in the feed's direction; 0 when the count cannot be read.
boost::asio::awaitable<std::uint64_t> count_beyond(const Database& db, bool descending, const Seq& position);

}  // namespace dorvikdb::changes
