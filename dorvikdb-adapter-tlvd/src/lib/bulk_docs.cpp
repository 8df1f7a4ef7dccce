#include "bulk_docs.hpp"

#include "local.hpp"
#include "store_helpers.hpp"

#include "revision_store.hpp"
#include "dorvikdb/write.hpp"

#include <common/random.hpp>

#include <algorithm>
#include <variant>

namespace dorvikdb::ops {

namespace {

struct Batch {
    WriteTables& tables;
    MetaRecord& meta;
    uint64_t revs_limit;
    TxnChanges& changes;
    RecordBuffers buffers{};
    // The records the current request's caller read before it judged the documents, when they still hold: read
    // by this store, with nothing committed since. Each serves its id's first write only; a second write of the
    // id in the request reads what the first one left.
    const RecordBatch* preread = nullptr;
    std::vector<char> served{};
    WriteQueue* counts = nullptr;
};

// Whether `records` show this store as this write transaction finds it.
bool still_current(const TlvdShared& shared, const tlvd::WriteTransaction& txn, const RecordBatch* records) {
    return records != nullptr && records->store == &shared && records->snapshot + 1 == txn.transaction_id();
}

// The document's record for its write: from the request's batch read where that holds it, else from the store.
std::expected<std::optional<StoredDoc>, DbError> record_for_write(Batch& batch, std::string_view id) {
    if (batch.preread != nullptr) {
        const auto& records = batch.preread->records;
        const auto at = std::ranges::lower_bound(records, id, std::less<>{},
                                                 [](const auto& entry) -> std::string_view { return entry.first; });
        const auto index = static_cast<std::size_t>(at - records.begin());
        if (at != records.end() && at->first == id && !batch.served[index]) {
            batch.served[index] = 1;
            if (!at->second) return std::optional<StoredDoc>();
            return std::optional<StoredDoc>(StoredDoc{at->second->tree, at->second->seq});
        }
    }
    if (batch.counts != nullptr) batch.counts->count_record_read();
    return read_doc_record_rw(batch.tables.docs(), id);
}

// A random version-4 UUID as 32 lower-case hex digits.
std::expected<std::string, DbError> new_doc_id() {
    auto id = common::random_uuid_hex();
    if (!id) return std::unexpected(DbError::database("cannot generate a document id: no random bytes"));
    return std::move(*id);
}

// A kept document is read where it is, and stays as it was.
std::expected<DocResult, DbError> write_local(Batch& batch, Document& doc, DocUse use) {
    LocalWrite local = use == DocUse::kept ? prepare_kept_local_write(doc) : prepare_local_write(std::move(doc));
    switch (local.kind) {
        case LocalWrite::Kind::Refused:
            return std::move(local.result);
        case LocalWrite::Kind::Delete:
            TRY(stored(batch.tables.local_docs().remove(tlvd::Key(local.name))));
            return std::move(local.result);
        case LocalWrite::Kind::Put:
            TRY(stored(batch.tables.local_docs().insert(tlvd::Key(local.name), local_doc_bytes(local.body))));
            return std::move(local.result);
    }
    return std::move(local.result);
}

// Only the attachment map of the base revision's body; the body itself is never built.
std::expected<std::optional<Attachments>, DbError> base_attachments(Batch& batch, const std::string& id,
                                                                    const Revision& base) {
    TRY_ASSIGN(found, stored(batch.tables.rev_data().get(tlvd::Key(rev_data_key(id, rev_to_string(base))))));
    if (!found) return std::optional<Attachments>();
    auto record = RevAttachmentsRecord::from_json(as_text(found->value_bytes()));
    if (!record) return std::unexpected(json_error(record.error()));
    return std::optional<Attachments>(attachments_from_records(record->attachments));
}

// The document's special members were read by its caller or when its request queued.
std::expected<DocResult, DbError> write_new_edit(Batch& batch, Document& doc, DocUse use) {
    if (doc.id.empty()) {
        // Kept in the document: a second attempt of the same request writes the same id.
        TRY_ASSIGN(id, new_doc_id());
        doc.id = std::move(id);
    }
    if (strip_local_prefix(doc.id)) return write_local(batch, doc, use);

    TRY_ASSIGN(record, record_for_write(batch, doc.id));
    const RevTree* tree = record ? &record->tree : nullptr;
    std::optional<Attachments> base;
    if (auto base_rev = base_rev_for_write(tree, doc)) {
        TRY_ASSIGN(found, base_attachments(batch, doc.id, *base_rev));
        base = std::move(found);
    }
    const NewEditOptions options{.inherit_attachments = true, .revs_limit = batch.revs_limit};
    const Attachments* base_map = base ? &*base : nullptr;
    auto prepared = use == DocUse::kept ? write_kept_doc_revision(tree, doc, base_map, options)
                                        : write_doc_revision(tree, std::move(doc), base_map, options);
    if (auto* refused = std::get_if<DocResult>(&prepared)) return std::move(*refused);
    return store_revision(batch.tables, batch.meta, tree, record ? record->seq : 0,
                          std::move(std::get<PreparedWrite>(prepared)), batch.changes, batch.buffers);
}

std::expected<bool, DbError> body_stored(Batch& batch, const Document& doc) {
    const Revision rev = *replicated_rev(doc);
    TRY_ASSIGN(found, stored(batch.tables.rev_data().get(tlvd::Key(rev_data_key(doc.id, rev_to_string(rev))))));
    return found.has_value();
}

std::expected<DocResult, DbError> write_replicated(Batch& batch, Document& doc, DocUse use) {
    if (strip_local_prefix(doc.id)) {
        DocResult skipped;
        skipped.id = use == DocUse::kept ? doc.id : std::move(doc.id);
        if (doc.rev) skipped.rev = rev_to_string(*doc.rev);
        skipped.ok = true;
        return skipped;
    }
    TRY_ASSIGN(record, record_for_write(batch, doc.id));
    const RevTree* tree = record ? &record->tree : nullptr;
    bool have_body = false;
    if (tree != nullptr && doc.rev) {
        TRY_ASSIGN(found, body_stored(batch, doc));
        have_body = found;
    }
    const ReplicatedEditOptions options{.body_stored = have_body, .revs_limit = batch.revs_limit};
    ReplicatedWriteResult outcome = use == DocUse::kept ? write_kept_replicated_revision(tree, doc, options)
                                                        : write_replicated_revision(tree, std::move(doc), options);
    if (outcome.kind != ReplicatedWriteResult::Kind::Write) return std::move(outcome.result);
    PreparedWrite& write = *outcome.write;
    for (const auto& digest : write.stub_digests) {
        TRY_ASSIGN(present, stored(batch.tables.attachments().get(tlvd::Key(digest))));
        if (!present) {
            return DocResult::failure(write.doc_id, DbErrorKind::MissingStub,
                                      "Invalid attachment stub in " + write.doc_id + " for " + digest);
        }
    }
    return store_revision(batch.tables, batch.meta, tree, record ? record->seq : 0, std::move(write), batch.changes,
                          batch.buffers);
}

// One document of a request: the refusal it met when it queued, or its write.
std::expected<DocResult, DbError> write_member_doc(Batch& batch, QueuedWrite& write, std::size_t i, DocUse use) {
    if (!write.refused.empty() && write.refused[i]) {
        return use == DocUse::kept ? *write.refused[i] : std::move(*write.refused[i]);
    }
    if (write.options.new_edits) return write_new_edit(batch, write.docs[i], use);
    return write_replicated(batch, write.docs[i], use);
}

}  // namespace

std::expected<std::vector<std::vector<DocResult>>, DbError> bulk_docs_group_body(TlvdShared& shared,
                                                                                 const std::vector<QueuedWrite*>& group,
                                                                                 DocUse use) {
    // Begun even when there is nothing to write, so a store that can no longer write still says so.
    TRY_ASSIGN(txn, begin_write(shared));
    // Nothing to write: a commit would only rewrite the metadata as it is and wait on a sync for it.
    if (std::all_of(group.begin(), group.end(), [](const QueuedWrite* write) { return write->docs.empty(); }))
        return std::vector<std::vector<DocResult>>(group.size());
    std::vector<std::vector<DocResult>> results(group.size());
    MetaRecord meta;
    {
        TRY_ASSIGN(meta_table, open_write_str(txn, META_TABLE));
        TRY_ASSIGN(read, read_meta_record_rw(meta_table));
        meta = std::move(read);
    }
    TxnChanges changes(meta.update_seq);
    // The held local documents ride along; a local document this batch writes comes after them.
    const HeldLocals::Taken held = shared.held_locals.take();
    {
        TRY_ASSIGN(tables, open_write_tables(txn));
        TRY(write_held(tables.local_docs(), held));
        Batch batch{tables, meta, group.front()->revs_limit, changes};
        batch.counts = &shared.writes;
        for (size_t r = 0; r < group.size(); ++r) {
            QueuedWrite& write = *group[r];
            const RecordBatch* records = write.options.records.get();
            batch.preread = still_current(shared, txn, records) ? records : nullptr;
            batch.served.assign(batch.preread ? records->records.size() : 0, 0);
            results[r].reserve(write.docs.size());
            for (size_t i = 0; i < write.docs.size(); ++i) {
                TRY_ASSIGN(result, write_member_doc(batch, write, i, use));
                results[r].push_back(std::move(result));
            }
        }
    }
    {
        TRY_ASSIGN(meta_table, open_write_str(txn, META_TABLE));
        TRY(write_meta_record(meta_table, meta));
    }
    TRY(commit_and_announce(shared.changes, std::move(txn), std::move(changes)));
    shared.held_locals.settle(held);
    return results;
}

std::expected<std::vector<DocResult>, DbError> bulk_docs_body(TlvdShared& shared, std::vector<Document> docs,
                                                              BulkDocsOptions options, uint64_t revs_limit) {
    QueuedWrite write(std::move(docs), options, revs_limit);
    TRY_ASSIGN(results, bulk_docs_group_body(shared, {&write}, DocUse::taken));
    return std::move(results.front());
}

}  // namespace dorvikdb::ops
