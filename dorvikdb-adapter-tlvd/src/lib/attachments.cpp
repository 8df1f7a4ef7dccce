#include "dorvikdb/adapter_tlvd/bodies.hpp"

#include "dorvikdb/adapter_tlvd/readers.hpp"
#include "dorvikdb/adapter_tlvd/revision_store.hpp"
#include "dorvikdb/adapter_tlvd/tables.hpp"
#include "dorvikdb/write.hpp"

#include <utility>
#include <variant>

namespace dorvikdb {

namespace {

DbError attachment_not_found(std::string_view doc_id, std::string_view name) {
    return DbError::not_found("attachment " + std::string(doc_id) + "/" + std::string(name));
}

// What an attachment write starts from: the stored tree and the body of the named revision.
struct AttachmentBase {
    StoredDoc doc;
    Revision rev;
    RevDataRecord body;
};

std::expected<AttachmentBase, DbError> read_attachment_base(WriteTables& tables, std::string_view doc_id,
                                                            std::string_view rev_text) {
    auto doc = read_doc_record_rw(tables.docs(), doc_id);
    if (!doc) return std::unexpected(std::move(doc.error()));
    if (!*doc) return std::unexpected(DbError::not_found(std::string(doc_id)));
    auto rev = parse_rev(rev_text);
    if (!rev) return std::unexpected(std::move(rev.error()));
    // Bodies are keyed by the canonical text, which the parsed revision prints.
    auto body = read_rev_data_rw(tables.rev_data(), doc_id, rev->to_string());
    if (!body) return std::unexpected(std::move(body.error()));
    if (!*body) return std::unexpected(DbError::conflict());
    return AttachmentBase{std::move(**doc), std::move(*rev), std::move(**body)};
}

// One attachment write as a new revision: the frame of every writing operation (metadata read first, the five
// tables, the revision stored, the metadata written back, commit and announce). `change` builds the new
// revision's attachment map from the stored one.
template <class Change>
std::expected<DocResult, DbError> write_attachment_revision(TlvdShared& shared, std::string_view doc_id,
                                                            std::string_view rev_text, std::uint64_t revs_limit,
                                                            Change&& change) {
    auto txn = shared.db.begin_write();
    if (!txn) return std::unexpected(transaction_error(txn.error()));
    MetaRecord meta;
    {
        auto meta_table = open_write_str(*txn, META_TABLE);
        if (!meta_table) return std::unexpected(std::move(meta_table.error()));
        auto read = read_meta_record_rw(*meta_table);
        if (!read) return std::unexpected(std::move(read.error()));
        meta = std::move(*read);
    }
    const std::uint64_t since = meta.update_seq;
    auto tables = open_write_tables(*txn);
    if (!tables) return std::unexpected(std::move(tables.error()));

    auto base = read_attachment_base(*tables, doc_id, rev_text);
    if (!base) return std::unexpected(std::move(base.error()));
    auto attachments = change(base->body.attachments);
    if (!attachments) return std::unexpected(std::move(attachments.error()));

    Document doc;
    doc.id = std::string(doc_id);
    doc.rev = base->rev;
    doc.body = std::move(base->body.data.value);
    doc.attachments = std::move(*attachments);
    doc.deleted = false;
    const Attachments stored_attachments = attachments_from_records(base->body.attachments);
    auto prepared = write_doc_revision(&base->doc.tree, std::move(doc), &stored_attachments, false, revs_limit);
    if (auto* refused = std::get_if<DocResult>(&prepared)) return std::unexpected(into_db_error(*refused));

    auto result =
        store_revision(*tables, meta, &base->doc.tree, base->doc.seq, std::move(std::get<PreparedWrite>(prepared)));
    if (!result) return std::unexpected(std::move(result.error()));
    tables->close();
    {
        auto meta_table = open_write_str(*txn, META_TABLE);
        if (!meta_table) return std::unexpected(std::move(meta_table.error()));
        if (auto written = write_meta_record(*meta_table, meta); !written)
            return std::unexpected(std::move(written.error()));
    }
    if (auto announced = commit_and_announce(shared.changes, std::move(*txn), since); !announced) {
        return std::unexpected(std::move(announced.error()));
    }
    return std::move(*result);
}

}  // namespace

std::expected<std::string, DbError> get_attachment_body(const TlvdShared& shared, std::string_view doc_id,
                                                        std::string_view name, std::optional<std::string_view> rev) {
    auto txn = shared.db.begin_read();
    if (!txn) return std::unexpected(transaction_error(txn.error()));
    auto docs = open_read_str(*txn, DOCS_TABLE);
    if (!docs) return std::unexpected(std::move(docs.error()));
    auto rev_data = open_read_str(*txn, REV_DATA_TABLE);
    if (!rev_data) return std::unexpected(std::move(rev_data.error()));
    auto blobs = open_read_str(*txn, ATTACHMENTS_TABLE);
    if (!blobs) return std::unexpected(std::move(blobs.error()));

    auto doc = read_doc_record(*docs, doc_id);
    if (!doc) return std::unexpected(std::move(doc.error()));
    if (!*doc) return std::unexpected(DbError::not_found(std::string(doc_id)));
    std::string chosen;
    if (rev) {
        auto canonical = canonical_rev(*rev);
        if (!canonical) return std::unexpected(std::move(canonical.error()));
        chosen = std::move(*canonical);
    } else {
        auto winner = (*doc)->tree.winner();
        if (!winner) return std::unexpected(DbError::not_found(std::string(doc_id)));
        chosen = winner->to_string();
    }
    if (!(*doc)->tree.contains_rev(chosen)) return std::unexpected(attachment_not_found(doc_id, name));

    auto map = read_rev_attachments(*rev_data, doc_id, chosen);
    if (!map) return std::unexpected(std::move(map.error()));
    if (!*map) return std::unexpected(attachment_not_found(doc_id, name));
    const auto entry = (*map)->find(name);
    if (entry == (*map)->end()) return std::unexpected(attachment_not_found(doc_id, name));
    auto bytes = read_attachment_data(*blobs, entry->second.digest);
    if (!bytes) return std::unexpected(std::move(bytes.error()));
    if (!*bytes) return std::unexpected(attachment_not_found(doc_id, name));
    return std::move(**bytes);
}

std::expected<DocResult, DbError> put_attachment_body(TlvdShared& shared, std::string_view doc_id,
                                                      std::string_view name, std::string_view rev, std::string data,
                                                      std::string_view content_type, std::uint64_t revs_limit) {
    return write_attachment_revision(shared, doc_id, rev, revs_limit,
                                     [&](const AttachmentRecords& stored) -> std::expected<Attachments, DbError> {
                                         Attachments attachments = attachments_from_records(stored);
                                         Attachment added;
                                         added.content_type = std::string(content_type);
                                         added.length = data.size();
                                         added.data = std::move(data);
                                         added.stub = false;
                                         attachments.insert_or_assign(std::string(name), std::move(added));
                                         return attachments;
                                     });
}

std::expected<DocResult, DbError> remove_attachment_body(TlvdShared& shared, std::string_view doc_id,
                                                         std::string_view name, std::string_view rev,
                                                         std::uint64_t revs_limit) {
    return write_attachment_revision(shared, doc_id, rev, revs_limit,
                                     [&](const AttachmentRecords& stored) -> std::expected<Attachments, DbError> {
                                         if (!stored.contains(name))
                                             return std::unexpected(attachment_not_found(doc_id, name));
                                         Attachments attachments = attachments_from_records(stored);
                                         attachments.erase(std::string(name));
                                         return attachments;
                                     });
}

std::expected<void, DbError> remove_local_body(TlvdShared& shared, std::string_view name) {
    auto txn = shared.db.begin_write();
    if (!txn) return std::unexpected(transaction_error(txn.error()));
    {
        auto local_docs = open_write_str(*txn, LOCAL_DOCS_TABLE);
        if (!local_docs) return std::unexpected(std::move(local_docs.error()));
        auto removed = local_docs->remove(tlvd::Key(name));
        if (!removed) return std::unexpected(storage_error(removed.error()));
        if (!*removed) return std::unexpected(DbError::not_found("_local/" + std::string(name)));
    }
    if (auto committed = txn->commit(); !committed) return std::unexpected(commit_error(committed.error()));
    return {};
}

}  // namespace dorvikdb
