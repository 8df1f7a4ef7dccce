/*
 * Walks whole tables inside one write transaction per operation and commits at the end, so an
 * error on the way returns before the commit. Compaction lists the documents, trims each one's
 * stored bodies to its leaf revisions, then gathers the digests the remaining bodies name and
 * removes every attachment whose key is not among them. That order matters, because the digests
 * must be read after the trimming. Destroying deletes and recreates the tables, then updates the
 * shared state once the commit has succeeded.
 */
#include "compact.hpp"

#include "store_helpers.hpp"

#include <set>
#include <utility>
#include <vector>

namespace dorvikdb::ops {

namespace {

struct ListedDoc {
    std::string id;
    StoredDoc doc;
};

// Stops at the first error, whether from the table or from `visit`, and hands it to the caller.
template <class Visit>
std::expected<void, DbError> for_each_entry(const tlvd::Table& table, Visit visit) {
    TRY_ASSIGN(range, stored(table.iter()));
    for (;;) {
        TRY_ASSIGN(item, stored(range.next()));
        if (!item) return {};
        TRY(visit(*item));
    }
}

// Read completely before any record is rewritten, so the walk never runs over a table it changes.
std::expected<std::vector<ListedDoc>, DbError> list_docs(const tlvd::Table& docs) {
    std::vector<ListedDoc> out;
    TRY(for_each_entry(docs, [&](const tlvd::RangeItem& item) -> std::expected<void, DbError> {
        TRY_ASSIGN(doc, decode_doc_record(as_text(item.value.value_bytes())));
        out.push_back(ListedDoc{std::string(as_text(item.key.value_bytes())), std::move(doc)});
        return {};
    }));
    return out;
}

// Keeps bodies for leaves only: on a single branch of three revisions the third stays, while a
// document with two conflicting leaves keeps both.
std::expected<void, DbError> compact_document(tlvd::Table& docs, tlvd::Table& rev_data, ListedDoc& listed) {
    std::set<std::string> keep;
    for (const auto& leaf : listed.doc.tree.leaves()) keep.insert(Revision::to_string_at(leaf.hash, leaf.pos));
    TRY(remove_rev_data_except(rev_data, listed.id, keep));
    bool changed = false;
    for (auto& path : listed.doc.tree.paths) mark_inner_missing(path.tree, changed);
    // Bodies are already trimmed by now; an unchanged tree only spares rewriting the document's
    // record.
    if (!changed) return {};
    // The record keeps its old sequence, so compaction does not count as a change to the document.
    TRY_ASSIGN(record, DocRecord::to_json(listed.doc.tree, listed.doc.seq));
    TRY(stored(docs.insert(tlvd::Key(listed.id), std::string_view(record))));
    return {};
}

std::expected<std::set<std::string>, DbError> referenced_digests(const tlvd::Table& rev_data) {
    std::set<std::string> digests;
    TRY(for_each_entry(rev_data, [&](const tlvd::RangeItem& item) -> std::expected<void, DbError> {
        auto record = RevAttachmentsRecord::from_json(as_text(item.value.value_bytes()));
        // An unreadable record must end the compaction: skipping it would leave its digests out,
        // and its attachments would be dropped as unreferenced.
        if (!record) return std::unexpected(json_error(record.error()));
        for (const auto& [name, attachment] : record->attachments) digests.insert(attachment.digest);
        return {};
    }));
    return digests;
}

std::expected<void, DbError> drop_unreferenced(tlvd::Table& attachments, const std::set<std::string>& referenced) {
    std::vector<std::string> unreferenced;
    TRY(for_each_entry(attachments, [&](const tlvd::RangeItem& item) -> std::expected<void, DbError> {
        std::string key(as_text(item.key.value_bytes()));
        if (!referenced.contains(key)) unreferenced.push_back(std::move(key));
        return {};
    }));
    // Keys are removed only after the walk has ended, so it never runs over a table being changed.
    for (const auto& key : unreferenced) TRY(stored(attachments.remove(tlvd::Key(key))));
    return {};
}

}  // namespace

std::expected<void, DbError> compact_body(TlvdShared& shared) {
    TRY_ASSIGN(txn, begin_write(shared));
    {
        TRY_ASSIGN(docs, open_write_str(txn, DOCS_TABLE));
        TRY_ASSIGN(rev_data, open_write_str(txn, REV_DATA_TABLE));
        TRY_ASSIGN(attachments, open_write_str(txn, ATTACHMENTS_TABLE));
        TRY_ASSIGN(listed, list_docs(docs));
        for (auto& doc : listed) TRY(compact_document(docs, rev_data, doc));
        TRY_ASSIGN(referenced, referenced_digests(rev_data));
        TRY(drop_unreferenced(attachments, referenced));
    }
    TRY(stored(txn.commit()));
    return {};
}

std::expected<void, DbError> destroy_body(TlvdShared& shared) {
    TRY_ASSIGN(txn, begin_write(shared));
    for (const std::string_view name :
         {DOCS_TABLE, REV_DATA_TABLE, CHANGES_TABLE, LOCAL_DOCS_TABLE, ATTACHMENTS_TABLE, META_TABLE}) {
        TRY(stored(txn.delete_table(name)));
    }
    // Recreated in the same transaction, so the commit never leaves the store without its tables.
    TRY(create_tables(txn));
    {
        TRY_ASSIGN(meta_table, open_write_str(txn, META_TABLE));
        TRY(write_fresh_meta(meta_table));
    }
    TRY(stored(txn.commit()));
    // Memory follows the store: a failed commit returns above, leaving the held locals in place
    // and subscribers untold.
    shared.held_locals.clear();
    (void)shared.changes.send(ChangeEvent{std::string(), 0, true});
    return {};
}

}  // namespace dorvikdb::ops
