/*
 * Applies a prepared revision to the attachment, document, body and change tables inside the
 * caller's write transaction, then commits and sends the change events. The three store_revision
 * overloads all run store_revision_in and differ only in whether events are tracked and whose
 * buffers are used. The events to send come either from a TxnChanges filled during the writes or
 * from changes_since, which reads the change table back before the commit. Counts and `update_seq`
 * change only in the `meta` held in memory; storing that record is left to the caller.
 */
#include "revision_store.hpp"

#include "readers.hpp"
#include "rev_data_key.hpp"

#include <common/try.hpp>
#include "store_helpers.hpp"

#include <algorithm>
#include <utility>

namespace dorvikdb {

namespace {

// Stops at zero, since an unsigned count would otherwise wrap round to its largest value.
void decrement(uint64_t& count) {
    if (count > 0) --count;
}

// Bytes are stored once per digest. The same digest over other bytes is refused rather than silently taking
// the stored bytes for the new attachment.
std::expected<void, DbError> store_blob(tlvd::Table& attachments, const Blob& blob) {
    TRY_ASSIGN(present, read_attachment_data_rw(attachments, blob.digest));
    if (present) {
        if (*present != blob.data) {
            return std::unexpected(
                DbError::database("attachment digest " + blob.digest + " is already stored with different content"));
        }
        return {};
    }
    TRY(stored(attachments.insert(tlvd::Key(blob.digest), std::string_view(blob.data))));
    return {};
}

AttachmentRecords attachment_records(const Attachments& attachments) {
    AttachmentRecords out;
    for (const auto& [name, attachment] : attachments) out.emplace(name, AttachmentRecord::from_attachment(attachment));
    return out;
}

// Takes the body: the write needs it no more once it is encoded. A body the revision hash has written is
// not written again.
void rev_data_json(PreparedWrite& write, std::string& out) {
    // Non-empty `body_json` is the body already encoded, so it goes into the record as it stands;
    // otherwise `body` is moved out and encoded below.
    if (!write.body_json.empty()) {
        WrittenRevDataRecord{{write.body_json}, write.deleted, attachment_records(write.attachments)}.write_json(out);
        return;
    }
    RevDataRecord record;
    record.data.value = std::move(write.body);
    record.deleted = write.deleted;
    record.attachments = attachment_records(write.attachments);
    // The buffer still holds the document record that store_revision_in encoded just before.
    out.clear();
    common::json::encode(out, record);
}

// An error can return after `meta` and some tables have already changed, so the caller must then
// drop both the transaction and this `meta`.
std::expected<DocResult, DbError> store_revision_in(WriteTables& tables, MetaRecord& meta, const RevTree* previous,
                                                    uint64_t previous_seq, PreparedWrite write, TxnChanges* changes,
                                                    RecordBuffers& buffers) {
    // A stored tree with no revision left (an emptied record) is no document and has no count to give back.
    if (previous != nullptr && !previous->empty())
        decrement(previous->winner_deleted() ? meta.doc_del_count : meta.doc_count);
    // Together with the decrement above, an update moves the document between the counts: deleting
    // a live one takes 1 from `doc_count` and adds 1 to `doc_del_count`, while a live-to-live edit
    // leaves both as they were.
    ++(write.winner_deleted ? meta.doc_del_count : meta.doc_count);

    for (const auto& blob : write.new_blobs) TRY(store_blob(tables.attachments(), blob));

    // With `update_seq` 7 and the document's last change at 5, the new entry gets 8 and entry 5 is
    // removed, which keeps one entry per document.
    const uint64_t seq = ++meta.update_seq;
    // Unlike the count above, this tests only for null: an emptied tree still has a change entry
    // to remove.
    if (previous != nullptr) {
        TRY(stored(tables.changes().remove(tlvd::Key(previous_seq))));
        if (changes != nullptr) changes->removed(previous_seq);
    }

    TRY(DocRecord::write_json(buffers.record, write.tree, seq));
    TRY(stored(tables.docs().insert(tlvd::Key(write.doc_id), std::string_view(buffers.record))));

    // Bodies of revisions cut from the tree go in the same transaction, or they would stay under
    // keys that the stored tree no longer names.
    for (const auto& pruned : write.pruned) {
        assign_rev_data_key(buffers.key, write.doc_id, pruned.to_string());
        TRY(stored(tables.rev_data().remove(tlvd::Key(buffers.key))));
    }

    // Kept apart from `buffers.key` because the result needs the text as well.
    std::string rev = write.rev.to_string();
    assign_rev_data_key(buffers.key, write.doc_id, rev);
    rev_data_json(write, buffers.record);
    TRY(stored(tables.rev_data().insert(tlvd::Key(buffers.key), std::string_view(buffers.record))));

    ChangeRecord::write_json(buffers.record, write.doc_id, write.winner_deleted);
    TRY(stored(tables.changes().insert(tlvd::Key(seq), std::string_view(buffers.record))));
    if (changes != nullptr) changes->added(write.doc_id, seq);

    // `doc_id` is moved only here, after the keys, the change record and the tracker have read it.
    return DocResult::success(std::move(write.doc_id), std::move(rev));
}

}  // namespace

// Appending keeps `events_` ascending because store_revision_in hands out rising sequences; the
// binary search in removed() relies on that order.
void TxnChanges::added(std::string_view doc_id, uint64_t seq) {
    if (seq > since_) events_.push_back(ChangeEvent{std::string(doc_id), seq, false});
}

// With `since_` 10, writing A at 11, B at 12 and A again at 13 drops event 11 and leaves 12 and
// 13. Sequences up to `since_` were never recorded, so they need no search.
void TxnChanges::removed(uint64_t seq) {
    if (seq <= since_) return;
    const auto at = std::lower_bound(events_.begin(), events_.end(), seq,
                                     [](const ChangeEvent& event, uint64_t wanted) { return event.seq < wanted; });
    // lower_bound may stop at a later event when `seq` is absent, hence the equality check.
    if (at != events_.end() && at->seq == seq) events_.erase(at);
}

std::expected<DocResult, DbError> store_revision(WriteTables& tables, MetaRecord& meta, const RevTree* previous,
                                                 uint64_t previous_seq, PreparedWrite write) {
    RecordBuffers buffers;
    // With no tracker passed, the events have to be found by changes_since at commit.
    return store_revision_in(tables, meta, previous, previous_seq, std::move(write), nullptr, buffers);
}

std::expected<DocResult, DbError> store_revision(WriteTables& tables, MetaRecord& meta, const RevTree* previous,
                                                 uint64_t previous_seq, PreparedWrite write, TxnChanges& changes) {
    RecordBuffers buffers;
    return store_revision_in(tables, meta, previous, previous_seq, std::move(write), &changes, buffers);
}

std::expected<DocResult, DbError> store_revision(WriteTables& tables, MetaRecord& meta, const RevTree* previous,
                                                 uint64_t previous_seq, PreparedWrite write, TxnChanges& changes,
                                                 RecordBuffers& buffers) {
    return store_revision_in(tables, meta, previous, previous_seq, std::move(write), &changes, buffers);
}

std::expected<std::vector<ChangeEvent>, DbError> changes_since(tlvd::WriteTransaction& txn, uint64_t since) {
    TRY_ASSIGN(changes, open_write_seq(txn, CHANGES_TABLE));
    // Starts one past `since`, so for 10 the first entry read is 11.
    TRY_ASSIGN(range, stored(changes.range(tlvd::Bound::included(tlvd::Key(since + 1)), tlvd::Bound::unbounded())));
    std::vector<ChangeEvent> events;
    for (;;) {
        TRY_ASSIGN(item, stored(range.next()));
        if (!item) break;
        const auto seq = item->key.value_u64();
        if (!seq) return std::unexpected(DbError::database("corrupt change key: not 8 bytes"));
        auto record = ChangeRecord::from_json(as_text(item->value.value_bytes()));
        if (!record) return std::unexpected(json_error(record.error()));
        events.push_back(ChangeEvent{std::move(record->doc_id), *seq, false});
    }
    return events;
}

namespace {

std::expected<void, DbError> commit_then_send(ChangeSender& sender, tlvd::WriteTransaction txn,
                                              std::vector<ChangeEvent> events) {
    TRY(stored(txn.commit()));
    // A send that finds nobody listening any more drops the event; that is no error.
    for (auto& event : events) (void)sender.send(std::move(event));
    return {};
}

}  // namespace

std::expected<void, DbError> commit_and_announce(ChangeSender& sender, tlvd::WriteTransaction txn, uint64_t since) {
    // Must run before the transaction is moved into the commit; an error here returns without
    // committing or sending.
    TRY_ASSIGN(events, changes_since(txn, since));
    return commit_then_send(sender, std::move(txn), std::move(events));
}

std::expected<void, DbError> commit_and_announce(ChangeSender& sender, tlvd::WriteTransaction txn, TxnChanges changes) {
    return commit_then_send(sender, std::move(txn), std::move(changes).take());
}

}  // namespace dorvikdb
