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

}  // namespace dorvikdb::changes
