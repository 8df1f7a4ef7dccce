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

template <class Visit>
std::expected<void, DbError> for_each_entry(const tlvd::Table& table, Visit visit) {
    OPS_TRY(range, stored(table.iter()));
    for (;;) {
        OPS_TRY(item, stored(range.next()));
        if (!item) return {};
        OPS_CHECK(visit(*item));
    }
}

// Read completely before any record is rewritten, so the walk never runs over a table it changes.
std::expected<std::vector<ListedDoc>, DbError> list_docs(const tlvd::Table& docs) {
    std::vector<ListedDoc> out;
    OPS_CHECK(for_each_entry(docs, [&](const tlvd::RangeItem& item) -> std::expected<void, DbError> {
        OPS_TRY(doc, decode_doc_record(as_text(item.value.value_bytes())));
        out.push_back(ListedDoc{std::string(as_text(item.key.value_bytes())), std::move(doc)});
        return {};
    }));
    return out;
}

std::expected<void, DbError> compact_document(tlvd::Table& docs, tlvd::Table& rev_data, ListedDoc& listed) {
    std::set<std::string> keep;
    for (const auto& leaf : listed.doc.tree.leaves()) keep.insert(Revision::to_string_at(leaf.hash, leaf.pos));
    OPS_CHECK(remove_rev_data_except(rev_data, listed.id, keep));
    bool changed = false;
    for (auto& path : listed.doc.tree.paths) mark_inner_missing(path.tree, changed);
    if (!changed) return {};
    OPS_TRY(record, DocRecord::to_json(listed.doc.tree, listed.doc.seq));
    OPS_CHECK(stored(docs.insert(tlvd::Key(listed.id), std::string_view(record))));
    return {};
}

std::expected<std::set<std::string>, DbError> referenced_digests(const tlvd::Table& rev_data) {
    std::set<std::string> digests;
    OPS_CHECK(for_each_entry(rev_data, [&](const tlvd::RangeItem& item) -> std::expected<void, DbError> {
        auto record = RevAttachmentsRecord::from_json(as_text(item.value.value_bytes()));
        if (!record) return std::unexpected(json_error(record.error()));
        for (const auto& [name, attachment] : record->attachments) digests.insert(attachment.digest);
        return {};
    }));
    return digests;
}

std::expected<void, DbError> drop_unreferenced(tlvd::Table& attachments, const std::set<std::string>& referenced) {
    std::vector<std::string> unreferenced;
    OPS_CHECK(for_each_entry(attachments, [&](const tlvd::RangeItem& item) -> std::expected<void, DbError> {
        std::string key(as_text(item.key.value_bytes()));
        if (!referenced.contains(key)) unreferenced.push_back(std::move(key));
        return {};
    }));
    for (const auto& key : unreferenced) OPS_CHECK(stored(attachments.remove(tlvd::Key(key))));
    return {};
}

}  // namespace

std::expected<void, DbError> compact_body(TlvdShared& shared) {
    OPS_TRY(txn, begin_write(shared));
    {
        OPS_TRY(docs, open_write_str(txn, DOCS_TABLE));
        OPS_TRY(rev_data, open_write_str(txn, REV_DATA_TABLE));
        OPS_TRY(attachments, open_write_str(txn, ATTACHMENTS_TABLE));
        OPS_TRY(listed, list_docs(docs));
        for (auto& doc : listed) OPS_CHECK(compact_document(docs, rev_data, doc));
        OPS_TRY(referenced, referenced_digests(rev_data));
        OPS_CHECK(drop_unreferenced(attachments, referenced));
    }
    if (auto committed = txn.commit(); !committed) return std::unexpected(commit_error(committed.error()));
    return {};
}

std::expected<void, DbError> destroy_body(TlvdShared& shared) {
    OPS_TRY(txn, begin_write(shared));
    for (const std::string_view name :
         {DOCS_TABLE, REV_DATA_TABLE, CHANGES_TABLE, LOCAL_DOCS_TABLE, ATTACHMENTS_TABLE, META_TABLE}) {
        if (auto deleted = txn.delete_table(name); !deleted) return std::unexpected(table_error(deleted.error()));
    }
    OPS_CHECK(create_tables(txn));
    {
        OPS_TRY(meta_table, open_write_str(txn, META_TABLE));
        OPS_CHECK(write_meta_record(meta_table, MetaRecord::fresh()));
    }
    if (auto committed = txn.commit(); !committed) return std::unexpected(commit_error(committed.error()));
    (void)shared.changes.send(ChangeEvent{std::string(), 0, true});
    return {};
}

}  // namespace dorvikdb::ops
