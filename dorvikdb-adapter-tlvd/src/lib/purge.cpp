/*
 * Removes named leaf revisions from documents, the whole request in one write transaction.
 * purge_body loads the meta record and hands it, with a running sequence number, through
 * PurgeState to purge_document for each document, which adjusts both as it rewrites the rows. The
 * meta record is written back last, just before the commit, so any error on the way returns with
 * nothing committed.
 */
#include "purge.hpp"

#include "store_helpers.hpp"

#include "revision_store.hpp"

#include <set>

namespace dorvikdb::ops {

namespace {

struct PurgeState {
    WriteTables& tables;
    MetaRecord& meta;
    uint64_t seq;
    // Set only when a document survives its purge and gets a new change row; otherwise purge_body
    // itself moves the sequence on, say from 10 to 11.
    bool written = false;
};

uint64_t& counter(MetaRecord& meta, bool deleted) { return deleted ? meta.doc_del_count : meta.doc_count; }

void decrement(uint64_t& count) {
    // Stops at zero, where the unsigned count would wrap round to its maximum.
    if (count > 0) --count;
}

// Purges the named leaves of one document; none when the document is not stored.
std::expected<std::optional<std::vector<std::string>>, DbError> purge_document(PurgeState& state, const std::string& id,
                                                                               const std::vector<std::string>& revs) {
    TRY_ASSIGN(canonical, canonical_revs(revs));
    TRY_ASSIGN(record, read_doc_record_rw(state.tables.docs(), id));
    if (!record) return std::optional<std::vector<std::string>>();
    RevTree::Purged purged = record->tree.remove_leaves(canonical);
    // A stored document with no matching leaf yields an empty list and so appears in the response;
    // one not stored yields none and is left out.
    if (purged.removed.empty()) return std::optional<std::vector<std::string>>(std::vector<std::string>{});

    TRY(stored(state.tables.changes().remove(tlvd::Key(record->seq))));
    std::set<std::string> keep;
    // Bodies are removed by exclusion: whatever the remaining tree still names is kept, so
    // ancestors shared with another branch survive. An empty tree keeps nothing.
    rev_strings(purged.tree, keep);
    TRY(remove_rev_data_except(state.tables.rev_data(), id, keep));

    const bool was_deleted = record->tree.winner_deleted();
    // The document leaves its old count before joining the new one, as the winner may change kind.
    // If purging a live leaf leaves a deleted winner, doc_count drops by one and doc_del_count
    // rises by one.
    decrement(counter(state.meta, was_deleted));
    if (purged.tree.empty()) {
        TRY(stored(state.tables.docs().remove(tlvd::Key(id))));
    } else {
        const bool now_deleted = purged.tree.winner_deleted();
        ++counter(state.meta, now_deleted);
        // Each surviving document takes its own number: starting from 10, two of them get 11 and
        // 12, and update_seq ends at 12.
        state.meta.update_seq = ++state.seq;
        TRY_ASSIGN(doc_record, DocRecord::to_json(purged.tree, state.seq));
        TRY(stored(state.tables.docs().insert(tlvd::Key(id), std::string_view(doc_record))));
        TRY_ASSIGN(change, ChangeRecord::to_json(id, now_deleted));
        TRY(stored(state.tables.changes().insert(tlvd::Key(state.seq), std::string_view(change))));
        state.written = true;
    }
    return std::optional<std::vector<std::string>>(std::move(purged.removed));
}

}  // namespace

std::expected<PurgeResponse, DbError> purge_body(TlvdShared& shared, const PurgeRequest& request) {
    TRY_ASSIGN(txn, begin_write(shared));
    MetaRecord meta;
    {
        TRY_ASSIGN(meta_table, open_write_str(txn, META_TABLE));
        TRY_ASSIGN(read, read_meta_record_rw(meta_table));
        meta = std::move(read);
    }
    const uint64_t since = meta.update_seq;
    PurgeResponse response;
    {
        TRY_ASSIGN(tables, open_write_tables(txn));
        PurgeState state{tables, meta, since};
        for (const auto& [id, revs] : request) {
            TRY_ASSIGN(removed, purge_document(state, id, revs));
            if (removed) response.purged.emplace(id, std::move(*removed));
        }
        // A purge always moves the sequence on, so that readers of the change log notice it.
        if (!state.written) meta.update_seq = since + 1;
    }
    ++meta.purge_seq;
    {
        TRY_ASSIGN(meta_table, open_write_str(txn, META_TABLE));
        TRY(write_meta_record(meta_table, meta));
    }
    TRY(commit_and_announce(shared.changes, std::move(txn), since));
    response.purge_seq = meta.purge_seq;
    return response;
}

}  // namespace dorvikdb::ops
