/*
 * Reads a changes feed through an adapter and keeps the rows whose document matches the selector.
 * Without a selector the query goes straight to the adapter; otherwise batches are read until the
 * limit is met or the feed runs short.
 */
#include "dorvikdb/query/selector_changes.hpp"

#include "dorvikdb/query/match.hpp"
#include "dorvikdb/query/selector.hpp"

#include <common/try.hpp>

#include <algorithm>

namespace dorvikdb {

DbResult<ChangesResponse> selector_changes(Adapter& adapter, ChangesQuery query) {
    if (!query.selector) co_return co_await adapter.changes(std::move(query));
    CO_TRY_ASSIGN(selector, parse_selector(*query.selector));
    // These values must be taken before the query is moved from below.
    const bool include_docs = query.include_docs;
    const std::optional<uint64_t> limit = query.limit;
    const Seq since = query.since;

    ChangesQuery batch_query = std::move(query);
    // Matching needs the documents, so they are requested regardless and removed at the end if the
    // caller did not ask for them.
    batch_query.include_docs = true;
    batch_query.selector.reset();
    // Descending reads, and reads without a limit, take everything after `since` in one call.
    batch_query.limit.reset();
    if (!batch_query.descending && limit) batch_query.limit = std::max(*limit, CHANGES_FILTER_BATCH);

    ChangesResponse result;
    for (;;) {
        CO_TRY_ASSIGN(batch, co_await adapter.changes(batch_query));
        const std::size_t read = batch.results.size();
        for (auto& row : batch.results) {
            if (limit && result.results.size() >= *limit) break;
            if (row.doc && selector_matches(selector, *row.doc)) result.results.push_back(std::move(row));
        }
        if (limit && result.results.size() >= *limit) {
            // Resuming after the last returned row keeps later matches in this batch from being
            // skipped. With a limit of 0 the position stays at since.
            result.last_seq = result.results.empty() ? since : result.results.back().seq;
            break;
        }
        // A full batch means more rows may follow; a short one ends the feed.
        if (batch_query.limit && read >= *batch_query.limit) {
            batch_query.since = std::move(batch.last_seq);
            continue;
        }
        result.last_seq = std::move(batch.last_seq);
        break;
    }
    if (!include_docs) {
        for (auto& row : result.results) row.doc.reset();
    }
    co_return result;
}

}  // namespace dorvikdb
