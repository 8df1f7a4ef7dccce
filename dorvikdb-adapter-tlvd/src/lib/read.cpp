/*
 * Reads single documents and batches of stored records, with each call that opens a transaction
 * doing its lookups in that one, so that a tree and the bodies it names come from the same state.
 * A read by id goes from the `docs` record to its revision tree, from the tree to one revision
 * text, and with id and text to the stored body. What the options ask for is added last, since it
 * needs both the tree and the body. Local documents take a path of their own with no tree. The
 * batch read pairs each id with its tree and winning document for later use.
 */
#include "read.hpp"

#include "store_helpers.hpp"

#include "replies.hpp"
#include "dorvikdb/write.hpp"

namespace dorvikdb::ops {

namespace {

// A held one is looked up before the transaction begins: a commit that writes it and lets go of it between
// the two would leave the read with neither.
std::expected<Document, DbError> read_local(const TlvdShared& shared, std::string_view name) {
    // A held value is decoded straight from its text, with no transaction and no table opened.
    if (auto held = shared.held_locals.find(name)) {
        TRY_ASSIGN(value, decode_body_value(*held));
        return LocalDoc::from_json(name, value);
    }
    TRY_ASSIGN(txn, begin_read(shared));
    TRY_ASSIGN(local_docs, open_read_str(txn, LOCAL_DOCS_TABLE));
    TRY_ASSIGN(found, stored(local_docs.get(tlvd::Key(name))));
    if (!found) return std::unexpected(DbError::not_found("missing"));
    TRY_ASSIGN(value, decode_body_value(as_text(found->value_bytes())));
    return LocalDoc::from_json(name, value);
}

// The revision to read: the winner, or the named one (moved to its latest leaf with `latest`).
std::expected<std::string, DbError> chosen_rev(const RevTree& tree, std::string_view id,
                                               const std::optional<std::string>& rev, bool latest) {
    if (!rev) {
        auto winner = tree.winner();
        if (!winner) return std::unexpected(DbError::not_found(std::string(id)));
        return rev_to_string(*winner);
    }
    // A text that does not parse, or a revision for which the tree finds no leaf, falls through
    // and is returned as it came. Whether the tree holds it is for the caller to check.
    if (latest) {
        if (auto parsed = parse_rev(*rev)) {
            if (auto leaf = tree.latest_descendant(parsed->pos, parsed->hash)) return rev_to_string(*leaf);
        }
    }
    return *rev;
}

// An attachment whose bytes are not stored under its digest is no error: it is passed over and
// keeps the `data` and `stub` it came with.
std::expected<void, DbError> fill_attachment_data(const tlvd::ReadTransaction& txn, Attachments& attachments) {
    TRY_ASSIGN(table, open_read_str(txn, ATTACHMENTS_TABLE));
    for (auto& [name, attachment] : attachments) {
        TRY_ASSIGN(data, read_attachment_data(table, attachment.digest));
        if (!data) continue;
        attachment.data = std::move(*data);
        attachment.stub = false;
    }
    return {};
}

void add_special_members(boost::json::object& body, const RevTree& tree, const Revision& rev,
                         const GetOptions& options) {
    // "_conflicts" appears only when there are some. "_revisions" and "_revs_info" appear whenever
    // asked for, with an empty list where the tree does not find the revision.
    if (options.conflicts) {
        auto conflicts = conflict_texts(tree);
        if (!conflicts.empty()) body["_conflicts"] = text_array(conflicts);
    }
    if (options.revs) {
        auto ids = tree.find_rev(rev.pos, rev.hash).value_or(std::vector<std::string>{});
        body["_revisions"] = revisions_json(rev.pos, ids);
    }
    if (options.revs_info) {
        body["_revs_info"] = revs_info_json(tree.revs_info(rev.pos, rev.hash).value_or(std::vector<RevsInfoEntry>{}));
    }
}

// The document a read of the winning revision by its text gives; none when its body is not stored.
std::expected<std::optional<Document>, DbError> winner_doc(const tlvd::ReadOnlyTable& rev_data, std::string_view id,
                                                           const RevTree& tree) {
    const auto winner = tree.winner();
    if (!winner) return std::optional<Document>();
    TRY_ASSIGN(body, read_rev_data(rev_data, id, rev_to_string(*winner)));
    if (!body) return std::optional<Document>();
    Document doc;
    doc.id = std::string(id);
    doc.rev = *winner;
    doc.body = std::move(body->data.value);
    doc.deleted = body->deleted;
    doc.attachments = attachments_from_records(body->attachments);
    return std::optional<Document>(std::move(doc));
}

}  // namespace

std::expected<std::shared_ptr<const RecordBatch>, DbError> read_records_body(const TlvdShared& shared,
                                                                             const std::vector<std::string>& ids) {
    TRY_ASSIGN(txn, begin_read(shared));
    TRY_ASSIGN(docs, open_read_str(txn, DOCS_TABLE));
    // Opened at the first stored document: a batch of new documents reads no revision.
    std::optional<tlvd::ReadOnlyTable> rev_data;
    auto batch = std::make_shared<RecordBatch>();
    batch->store = &shared;
    // Taken from the same transaction that reads the records, so the number names the state they
    // were read in.
    batch->snapshot = txn.transaction_id();
    batch->records.reserve(ids.size());
    for (const auto& id : ids) {
        // An id without a record still gets its place in the batch, with an empty entry, so the
        // batch has one item per id in the order given.
        TRY_ASSIGN(record, read_doc_record(docs, id));
        std::optional<StoredRecord> entry;
        if (record) {
            if (!rev_data) {
                TRY_ASSIGN(opened, open_read_str(txn, REV_DATA_TABLE));
                rev_data.emplace(std::move(opened));
            }
            TRY_ASSIGN(winner, winner_doc(*rev_data, id, record->tree));
            // The tree is moved out of the record here, so the winner's document has to be read
            // from it first.
            entry = StoredRecord{std::move(record->tree), record->seq, std::move(winner)};
        }
        batch->records.emplace_back(id, std::move(entry));
    }
    return std::shared_ptr<const RecordBatch>(std::move(batch));
}

std::expected<Document, DbError> get_body(const TlvdShared& shared, std::string_view id, const GetOptions& options) {
    if (options.open_revs)
        return std::unexpected(DbError::bad_request("open_revs is not supported by get(); use bulk_get"));
    std::optional<std::string> rev;
    // Bodies are keyed by the exact revision text, so the caller's spelling is made canonical
    // before any lookup. This also comes before the local branch: a malformed `rev` is refused
    // even for a local document, which otherwise ignores it.
    if (options.rev) {
        TRY_ASSIGN(canonical, canonical_rev(*options.rev));
        rev = std::move(canonical);
    }
    if (auto name = strip_local_prefix(id)) return read_local(shared, *name);
    TRY_ASSIGN(txn, begin_read(shared));

    TRY_ASSIGN(docs, open_read_str(txn, DOCS_TABLE));
    TRY_ASSIGN(rev_data, open_read_str(txn, REV_DATA_TABLE));
    TRY_ASSIGN(record, read_doc_record(docs, id));
    if (!record) return std::unexpected(DbError::not_found(std::string(id)));
    const RevTree& tree = record->tree;

    TRY_ASSIGN(text, chosen_rev(tree, id, rev, options.latest));
    if (!contains_rev(tree, text)) return std::unexpected(DbError::not_found("missing"));
    TRY_ASSIGN(body, read_rev_data(rev_data, id, text));
    // The tree can know a revision whose body is not stored, such as an inner one after
    // compaction. It is answered like a revision the tree does not hold.
    if (!body) return std::unexpected(DbError::not_found("missing"));
    // A deleted winner makes the document not found, but only when no revision was named. Asking
    // for the deletion by its revision returns it with `deleted` set.
    if (!rev && body->deleted) return std::unexpected(DbError::not_found(std::string(id)));

    TRY_ASSIGN(parsed, parse_rev(text));
    Document doc;
    doc.id = std::string(id);
    doc.rev = parsed;
    doc.body = std::move(body->data.value);
    doc.deleted = body->deleted;
    doc.attachments = attachments_from_records(body->attachments);
    if (options.attachments && !doc.attachments.empty()) TRY(fill_attachment_data(txn, doc.attachments));
    // The extra members can only be set on an object; a body of another kind is returned without
    // them.
    if (auto* object = doc.body.if_object()) add_special_members(*object, tree, parsed, options);
    return doc;
}

}  // namespace dorvikdb::ops
