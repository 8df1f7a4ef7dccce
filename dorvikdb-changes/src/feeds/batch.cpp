/*
 * Answers one changes request with a batch of rows and the position to read on from, and counts
 * what lies beyond such a batch. A forward request with a selector and a numeric start goes to the
 * selector index first, which names candidate positions; each candidate is read again with its
 * document and matched in full. When the index cannot settle the answer, the plain database read
 * starts over from the request's own position. Requests for design documents filter the rows after
 * the read instead.
 */
#include "dorvikdb/changes/batch.hpp"

#include "dorvikdb/changes/selector_index.hpp"
#include "dorvikdb/changes/shared_reads.hpp"

#include <dorvikdb/query/match.hpp>
#include <dorvikdb/query/selector.hpp>

#include <common/try.hpp>

#include <algorithm>

namespace dorvikdb::changes {

namespace {

DbResult<ChangesBatch> design_batch(const ChangesContext& context, const ChangesRequest& request) {
    auto options = read_options(request);
    // The limit counts design rows, which are known after the read; left in place, it would be
    // used up by the other rows.
    options.limit.reset();
    CO_TRY_ASSIGN(batch, co_await context.db.changes(std::move(options)));
    std::erase_if(batch.results, [](const ChangeRow& row) { return !row.id.starts_with(DESIGN_PREFIX); });
    if (request.limit && batch.results.size() > *request.limit) {
        batch.results.resize(*request.limit);
        // Rows were cut, so the position falls back to the last one kept: with limit 2 and design
        // rows at 3, 7 and 9 it becomes 7, and a later read still finds 9.
        batch.last_seq = batch.results.empty() ? request.since : batch.results.back().seq;
    }
    co_return batch;
}

bool index_serves(const ChangesContext& context, const ChangesRequest& request) {
    return context.selector_index && request.selector && request.since.is_number() && !request.descending &&
        !request.doc_ids && !request.design_only;
}

// The one change of a candidate, read with its document: none when the candidate's change has moved on.
DbResult<std::optional<ChangeRow>> candidate_change(const ChangesContext& context, const AdapterPtr& adapter,
                                                    const ChangesRequest& request, const IndexCandidate& entry) {
    ChangesQuery query;
    // Starting one below makes the entry's own change the first possible row: for seq 12 the read
    // starts after 11. If that document has since moved to 15, the row that comes back differs in
    // seq or id and the candidate counts as stale. Seq 0 is kept from wrapping.
    query.since = Seq(entry.seq > 0 ? entry.seq - 1 : 0);
    query.limit = 1;
    query.include_docs = true;
    query.conflicts = request.conflicts;
    query.all_leaves = request.style_all_docs;
    // Every feed whose selector the change matches asks for this same row.
    CO_TRY_ASSIGN(read, co_await shared_changes(context.shared_reads.get(), adapter, std::move(query)));
    if (read.results.empty()) co_return std::nullopt;
    auto& row = read.results.front();
    if (row.seq.as_number() != entry.seq || row.id != entry.id) co_return std::nullopt;
    co_return std::move(row);
}

// Rows from the candidates the index names; none when the plain source must answer instead.
DbResult<std::optional<ChangesBatch>> index_batch(const ChangesContext& context, const ChangesRequest& request) {
    CO_TRY_ASSIGN(selector, parse_selector(*request.selector));
    const auto since = request.since.as_number();
    // The limit is checked below after a row is added, so a limit of 0 would otherwise give one
    // row.
    if (request.limit == 0u) co_return ChangesBatch{{}, Seq(since)};
    auto& index = *context.selector_index;
    const auto adapter = context.db.adapter();
    // Everything up to the cursor is settled, matched or not; a new pass goes on from here and
    // keeps the rows already collected.
    std::uint64_t cursor = since;
    std::vector<ChangeRow> rows;
    std::optional<std::string> previous_id;
    for (int pass = 0; pass < SELECTOR_INDEX_ATTEMPTS; ++pass) {
        CO_TRY_ASSIGN(id, co_await selector_index::refresh(index, context.db, context.shared_reads.get()));
        if (!id) co_return std::nullopt;
        if (previous_id && *previous_id != *id) {
            // The database was replaced between passes: what was collected describes the old one.
            rows.clear();
            cursor = since;
        }
        previous_id = id;
        auto candidates = index.entries_after(cursor, *request.selector);
        if (candidates.below_floor) {
            // The feed starts before what the index holds: the older changes are read for their members.
            CO_TRY_ASSIGN(older,
                          co_await selector_index::older_candidates(index, context.db, cursor, candidates.floor,
                                                                    *request.selector));
            // Asked again from the floor because the index may have changed during the read of the
            // older changes; the two ranges then join at the floor in ascending order.
            auto newer = index.entries_after(candidates.floor, *request.selector);
            if (newer.below_floor) continue;  // the index let more go meanwhile: another pass
            older.insert(older.end(), std::make_move_iterator(newer.entries.begin()),
                         std::make_move_iterator(newer.entries.end()));
            candidates.entries = std::move(older);
            candidates.seq = newer.seq;
        }
        bool stale = false;
        for (const auto& entry : candidates.entries) {
            CO_TRY_ASSIGN(change, co_await candidate_change(context, adapter, request, entry));
            if (!change) {
                stale = true;
                break;
            }
            cursor = entry.seq;
            // The index only proposes; the whole selector is decided on the document just read.
            if (!change->doc || !selector_matches(selector, *change->doc)) continue;
            if (!request.include_docs) change->doc.reset();
            rows.push_back(std::move(*change));
            // Ends at this entry, not at the index's position, so the candidates not yet visited
            // are left for the next read.
            if (request.limit && rows.size() >= *request.limit) co_return ChangesBatch{std::move(rows), Seq(entry.seq)};
        }
        // With no match the position still moves to what the index has covered: cursor 40 and
        // index seq 55 give 55.
        if (!stale) co_return ChangesBatch{std::move(rows), Seq(std::max(cursor, candidates.seq))};
    }
    // Every pass met a change that had moved on or an index that had let entries go; the collected
    // rows are dropped.
    co_return std::nullopt;
}

}  // namespace

DbResult<ChangesBatch> fetch_changes_batch(const ChangesContext& context, const ChangesRequest& request) {
    if (index_serves(context, request)) {
        CO_TRY_ASSIGN(batch, co_await index_batch(context, request));
        if (batch) co_return std::move(*batch);
    } else if (request.design_only) {
        co_return co_await design_batch(context, request);
    }
    // Only the live feeds wait together for the same commit; a normal reply is read by its own request.
    if (context.shared_reads && request.feed != FeedMode::normal)
        co_return co_await context.shared_reads->database_changes(context.db, read_options(request));
    co_return co_await context.db.changes(read_options(request));
}

boost::asio::awaitable<std::uint64_t> count_pending(const Database& db, const ChangesRequest& request,
                                                    const ChangesBatch& batch) {
    // Fewer rows than the limit means the read ran out of changes, so nothing is pending.
    if (!request.limit || batch.results.size() < *request.limit) co_return 0;
    const Seq& position = batch.results.empty() ? batch.last_seq : batch.results.back().seq;
    co_return co_await count_beyond(db, request.descending, position);
}

boost::asio::awaitable<std::uint64_t> count_beyond(const Database& db, bool descending, const Seq& position) {
    ChangesCountQuery beyond;
    if (descending) {
        beyond.before = position.as_number();
    } else {
        beyond.since = position;
    }
    const auto adapter = db.adapter();
    const auto counted = co_await adapter->count_changes(std::move(beyond));
    // A failed count becomes 0 rather than an error, so the rows already read can still be sent.
    co_return counted.value_or(0);
}

}  // namespace dorvikdb::changes
