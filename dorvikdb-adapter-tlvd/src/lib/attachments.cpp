/*
 * Reads, adds, replaces and removes attachments of stored documents, and removes local documents.
 * An attachment is changed by writing a new revision: the put and remove bodies each pass a
 * callback that edits the attachment map, and one shared function does the rest in a single write
 * transaction. A read goes from the document's tree to a revision, from that revision's attachment
 * map to a digest, and from the digest to the bytes. Removing a local document touches no revision
 * and goes through the local-document writer instead.
 */
#include "bodies.hpp"

#include "local.hpp"
#include "readers.hpp"
#include "revision_store.hpp"
#include "tables.hpp"
#include "dorvikdb/write.hpp"

#include <common/try.hpp>

#include <utility>
#include <variant>

namespace dorvikdb {

namespace {

// Used alike for a revision outside the tree, a name not in the map and absent bytes, so the
// caller can't tell these apart. For document "d1" and name "a.txt" the text is "attachment
// d1/a.txt".
DbError attachment_not_found(std::string_view doc_id, std::string_view name) {
    return DbError::not_found("attachment " + std::string(doc_id) + "/" + std::string(name));
}

// What an attachment write starts from: the stored tree and the body of the named revision.
struct AttachmentBase {
    StoredDoc doc;
    Revision rev;
    RevDataRecord body;
};

// The order of the checks decides the error: an unknown document is not_found even if the revision
// text is malformed, a malformed text gives parse_rev's error, and a well-formed revision with no
// stored body is a conflict.
std::expected<AttachmentBase, DbError> read_attachment_base(WriteTables& tables, std::string_view doc_id,
                                                            std::string_view rev_text) {
    TRY_ASSIGN(doc, read_doc_record_rw(tables.docs(), doc_id));
    if (!doc) return std::unexpected(DbError::not_found(std::string(doc_id)));
    TRY_ASSIGN(rev, parse_rev(rev_text));
    // Bodies are keyed by the canonical text, which the parsed revision prints.
    TRY_ASSIGN(body, read_rev_data_rw(tables.rev_data(), doc_id, rev.to_string()));
    if (!body) return std::unexpected(DbError::conflict());
    return AttachmentBase{std::move(*doc), std::move(rev), std::move(*body)};
}

// One attachment write as a new revision: the frame of every writing operation (metadata read first, the five
// tables, the revision stored, the metadata written back, commit and announce). `change` builds the new
// revision's attachment map from the stored one.
template <class Change>
std::expected<DocResult, DbError> write_attachment_revision(TlvdShared& shared, std::string_view doc_id,
                                                            std::string_view rev_text, uint64_t revs_limit,
                                                            Change&& change) {
    // Begun before the metadata is read, so the sequence that is read and the one written back
    // belong to the same write transaction.
    TRY_ASSIGN(txn, stored(shared.db.begin_write()));
    MetaRecord meta;
    {
        // This handle ends with its block, because the same table is opened again further down to
        // write the record back.
        TRY_ASSIGN(meta_table, open_write_str(txn, META_TABLE));
        TRY_ASSIGN(read, read_meta_record_rw(meta_table));
        meta = std::move(read);
    }
    // Copied before store_revision receives meta by reference; commit_and_announce needs the
    // sequence as it stood before this write.
    const uint64_t since = meta.update_seq;
    TRY_ASSIGN(tables, open_write_tables(txn));

    TRY_ASSIGN(base, read_attachment_base(tables, doc_id, rev_text));
    // Must run before the document body is moved out below, and exactly once, since the put
    // callback gives its data away.
    TRY_ASSIGN(attachments, change(base.body.attachments));

    Document doc;
    doc.id = std::string(doc_id);
    // Names the parent: the revision being written follows this one.
    doc.rev = base.rev;
    doc.body = std::move(base.body.data.value);
    doc.attachments = std::move(attachments);
    doc.deleted = false;
    // Moving data.value out above leaves the attachment records untouched, so they can still be
    // read here.
    const Attachments stored_attachments = attachments_from_records(base.body.attachments);
    // The map from the callback is already complete, with each kept attachment in it, so nothing
    // is inherited from the parent.
    auto prepared = write_doc_revision(&base.doc.tree, std::move(doc), &stored_attachments,
                                       {.inherit_attachments = false, .revs_limit = revs_limit});
    // Returns ahead of the commit, so a refused write stores nothing.
    if (auto* refused = std::get_if<DocResult>(&prepared)) return std::unexpected(into_db_error(*refused));

    TRY_ASSIGN(
        result,
        store_revision(tables, meta, &base.doc.tree, base.doc.seq, std::move(std::get<PreparedWrite>(prepared))));
    // The table handles are closed before the transaction is moved into the commit.
    tables.close();
    {
        TRY_ASSIGN(meta_table, open_write_str(txn, META_TABLE));
        TRY(write_meta_record(meta_table, meta));
    }
    TRY(commit_and_announce(shared.changes, std::move(txn), since));
    return result;
}

}  // namespace

std::expected<std::string, DbError> get_attachment_body(const TlvdShared& shared, std::string_view doc_id,
                                                        std::string_view name, std::optional<std::string_view> rev) {
    // The three tables are opened from one read transaction, so the tree, the map and the bytes
    // belong to the same state of the store.
    TRY_ASSIGN(txn, stored(shared.db.begin_read()));
    TRY_ASSIGN(docs, open_read_str(txn, DOCS_TABLE));
    TRY_ASSIGN(rev_data, open_read_str(txn, REV_DATA_TABLE));
    TRY_ASSIGN(blobs, open_read_str(txn, ATTACHMENTS_TABLE));

    TRY_ASSIGN(doc, read_doc_record(docs, doc_id));
    if (!doc) return std::unexpected(DbError::not_found(std::string(doc_id)));
    std::string chosen;
    if (rev) {
        // The tree and the body lookup below both take revision text, so the caller's spelling is
        // first brought to the canonical form.
        TRY_ASSIGN(canonical, canonical_rev(*rev));
        chosen = std::move(canonical);
    } else {
        // With no revision given the winning one is read; a tree without a winner counts as a
        // missing document, not a missing attachment.
        auto winner = doc->tree.winner();
        if (!winner) return std::unexpected(DbError::not_found(std::string(doc_id)));
        chosen = winner->to_string();
    }
    if (!doc->tree.contains_rev(chosen)) return std::unexpected(attachment_not_found(doc_id, name));

    TRY_ASSIGN(map, read_rev_attachments(rev_data, doc_id, chosen));
    if (!map) return std::unexpected(attachment_not_found(doc_id, name));
    const auto entry = map->find(name);
    if (entry == map->end()) return std::unexpected(attachment_not_found(doc_id, name));
    TRY_ASSIGN(bytes, read_attachment_data(blobs, entry->second.digest));
    if (!bytes) return std::unexpected(attachment_not_found(doc_id, name));
    return std::move(*bytes);
}

std::expected<DocResult, DbError> put_attachment_body(TlvdShared& shared, std::string_view doc_id,
                                                      std::string_view name, std::string_view rev, std::string data,
                                                      std::string_view content_type, uint64_t revs_limit) {
    // The callback captures by reference, which holds because write_attachment_revision calls it
    // before returning.
    return write_attachment_revision(shared, doc_id, rev, revs_limit,
                                     [&](const AttachmentRecords& stored) -> std::expected<Attachments, DbError> {
                                         Attachments attachments = attachments_from_records(stored);
                                         Attachment added;
                                         added.content_type = std::string(content_type);
                                         // Taken before data is moved on the next statement;
                                         // afterwards its size would no longer be reliable.
                                         added.length = data.size();
                                         added.data = std::move(data);
                                         added.stub = false;
                                         // Replaces an entry of the same name: putting "b" into a
                                         // map of "a" and "b" leaves "a" as it was and gives "b"
                                         // the new content.
                                         attachments.insert_or_assign(std::string(name), std::move(added));
                                         return attachments;
                                     });
}

std::expected<DocResult, DbError> remove_attachment_body(TlvdShared& shared, std::string_view doc_id,
                                                         std::string_view name, std::string_view rev,
                                                         uint64_t revs_limit) {
    return write_attachment_revision(shared, doc_id, rev, revs_limit,
                                     [&](const AttachmentRecords& stored) -> std::expected<Attachments, DbError> {
                                         // Erasing an absent name would succeed silently and yield
                                         // a new revision with an unchanged map, so it is refused
                                         // first.
                                         if (!stored.contains(name))
                                             return std::unexpected(attachment_not_found(doc_id, name));
                                         Attachments attachments = attachments_from_records(stored);
                                         attachments.erase(std::string(name));
                                         return attachments;
                                     });
}

std::expected<void, DbError> remove_local_body(TlvdShared& shared, std::string_view name) {
    // A document only held so far is written first, so that its removal finds it.
    return ops::write_local_docs(shared, [&](tlvd::Table& local_docs) -> std::expected<void, DbError> {
        // The key is the bare name, and the prefix is added only for the message: "cfg" is looked
        // up as "cfg" and reported as "_local/cfg".
        TRY_ASSIGN(removed, stored(local_docs.remove(tlvd::Key(name))));
        if (!removed) return std::unexpected(DbError::not_found("_local/" + std::string(name)));
        return {};
    });
}

}  // namespace dorvikdb
