/*
 * Answers two kinds of read, each within a single read transaction, so that all the items of a
 * request see the same state of the store. A bulk get opens its three tables once and takes each
 * item from the document's record to its revision tree, then to the stored body and the
 * attachments' data. A revs diff needs only the document records and compares the asked revisions
 * with each tree. Something not found becomes part of the answer, while a failed read ends the
 * call with its error.
 */
#include "bulk_get.hpp"

#include "store_helpers.hpp"

#include "replies.hpp"

namespace dorvikdb::ops {

namespace {

struct BulkGetTables {
    tlvd::ReadOnlyTable docs;
    tlvd::ReadOnlyTable rev_data;
    tlvd::ReadOnlyTable attachments;
};

BulkGetDoc not_found_row(const std::string& id, std::string rev) {
    return BulkGetDoc{std::nullopt, bulk_get_missing(id, std::move(rev))};
}

std::expected<boost::json::object, DbError> attachments_json(const BulkGetTables& tables,
                                                             const AttachmentRecords& records) {
    boost::json::object out;
    for (const auto& [name, record] : records) {
        TRY_ASSIGN(data, read_attachment_data(tables.attachments, record.digest));
        // A record whose data is not found is still listed, with a null pointer in place of the
        // data.
        out[name] = attachment_stub_json(record.to_attachment(), data ? &*data : nullptr);
    }
    return out;
}

std::expected<BulkGetDoc, DbError> bulk_get_one(const BulkGetTables& tables, const BulkGetItem& item) {
    TRY_ASSIGN(record, read_doc_record(tables.docs, item.id));
    std::optional<std::string> text;
    if (item.rev) {
        auto canonical = canonical_rev(*item.rev);
        // A revision with no canonical form is kept as asked, so a not-found row gives the caller
        // back its own text.
        text = canonical ? std::move(*canonical) : *item.rev;
    } else if (record) {
        if (auto winner = record->tree.winner()) text = rev_to_string(*winner);
    }
    // The revision is empty here only when the item named none and the document is absent or has
    // no winner.
    if (!record || !text) return not_found_row(item.id, text.value_or(""));
    if (!contains_rev(record->tree, *text)) return not_found_row(item.id, *text);
    TRY_ASSIGN(body, read_revision_doc(tables.rev_data, item.id, *text));
    // The tree can hold a revision whose body is not stored; it is answered like an unknown one.
    if (!body) return not_found_row(item.id, *text);

    boost::json::object& doc = body->doc;
    // Held in the tree, so it parses.
    const Revision rev = *parse_rev(*text);
    doc["_revisions"] =
        revisions_json(rev.pos, record->tree.find_rev(rev.pos, rev.hash).value_or(std::vector<std::string>{}));
    if (!body->attachments.empty()) {
        TRY_ASSIGN(attachments, attachments_json(tables, body->attachments));
        doc["_attachments"] = std::move(attachments);
    }
    return BulkGetDoc{boost::json::value(std::move(doc)), std::nullopt};
}

// A peer mostly asks about revisions the store already holds (the echo of what it just pulled): those need no
// tree, which for a document updated all day is a thousand revisions long.
std::expected<std::optional<RevsDiffResult>, DbError> doc_revs_diff(const tlvd::ReadOnlyTable& docs,
                                                                    const std::string& id,
                                                                    const std::vector<std::string>& revs,
                                                                    DocWinnerRecord& scratch) {
    TRY_ASSIGN(found, stored(docs.get(tlvd::Key(id))));
    if (!found) return RevTree::revs_diff(nullptr, revs);
    const std::string_view bytes = as_text(found->value_bytes());
    // Anything but a definite true falls through to decoding the whole record, which settles the
    // answer. The empty optional means nothing is missing.
    if (doc_holds_revs(bytes, revs, scratch) == true) return std::optional<RevsDiffResult>();
    TRY_ASSIGN(record, decode_doc_record(bytes));
    return RevTree::revs_diff(&record.tree, revs);
}

}  // namespace

std::expected<BulkGetResponse, DbError> bulk_get_body(const TlvdShared& shared, const std::vector<BulkGetItem>& items) {
    TRY_ASSIGN(txn, begin_read(shared));
    TRY_ASSIGN(docs, open_read_str(txn, DOCS_TABLE));
    TRY_ASSIGN(rev_data, open_read_str(txn, REV_DATA_TABLE));
    TRY_ASSIGN(attachments, open_read_str(txn, ATTACHMENTS_TABLE));
    const BulkGetTables tables{std::move(docs), std::move(rev_data), std::move(attachments)};
    BulkGetResponse response;
    response.results.reserve(items.size());
    // One result per item in request order, each with exactly one doc; an id asked twice gets two
    // results.
    for (const auto& item : items) {
        TRY_ASSIGN(doc, bulk_get_one(tables, item));
        BulkGetResult result{item.id, {}};
        result.docs.push_back(std::move(doc));
        response.results.push_back(std::move(result));
    }
    return response;
}

std::expected<RevsDiffResponse, DbError> revs_diff_body(const TlvdShared& shared, const RevsDiffRequest& request) {
    TRY_ASSIGN(txn, begin_read(shared));
    TRY_ASSIGN(docs, open_read_str(txn, DOCS_TABLE));
    RevsDiffResponse response;
    DocWinnerRecord scratch;
    for (const auto& [id, revs] : request) {
        TRY_ASSIGN(diff, doc_revs_diff(docs, id, revs, scratch));
        // Ids with nothing to report are left out, so an absent id means no difference was found.
        if (diff) response.emplace(id, std::move(*diff));
    }
    return response;
}

}  // namespace dorvikdb::ops
