// The records in which a CouchDB-compatible server answers, read strictly through the record codec: members
// by exact name, unknown ones skipped, a member given twice refused, unsigned numbers only as plain digits.
#pragma once

#include <dorvikdb/adapter.hpp>

#include <common/record.hpp>

#include <boost/json/value.hpp>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace dorvikdb {

// The body of a reply whose status is outside 200 to 299.
struct CouchDbError {
    // Status 412 is the only one for which decode_response looks at this name: "file_exists" there
    // selects the database-exists error.
    std::string error;
    // Becomes the message of the mapped errors that carry one; under status 400 the exact text
    // "Invalid rev format" selects the invalid-revision error instead of a bad request.
    std::string reason;
    static constexpr auto json_record() {
        using namespace common::json::fields;
        // Both members are required, so a body such as {"error":"x"} does not decode at all, and
        // decode_response then falls back to the body text or to its fixed wording.
        return common::json::record<CouchDbError>("CouchDbError", required("error", &CouchDbError::error),
                                                  required("reason", &CouchDbError::reason))
            .with(common::json::Form::object);
    }
};

// An attachment write or removal.
struct CouchDbPutResponse {
    // Optional, so a reply that gives only the id and the new revision still decodes, with this
    // left empty.
    std::optional<bool> ok;
    std::string id;
    std::string rev;
    static constexpr auto json_record() {
        using namespace common::json::fields;
        return common::json::record<CouchDbPutResponse>("CouchDbPutResponse", optional("ok", &CouchDbPutResponse::ok),
                                                        required("id", &CouchDbPutResponse::id),
                                                        required("rev", &CouchDbPutResponse::rev))
            .with(common::json::Form::object);
    }
};

// One document's result of _bulk_docs; whether it failed is the operation's decision.
struct CouchDbBulkDocsResult {
    // All five members are optional because one record has to take both shapes of an entry:
    // {"ok":true,"id":"a","rev":"1-x"} for a stored document and
    // {"id":"a","error":"conflict","reason":"..."} for a refused one. Even {} decodes, so a reader
    // must test a member before using it.
    std::optional<bool> ok;
    std::optional<std::string> id;
    std::optional<std::string> rev;
    std::optional<std::string> error;
    std::optional<std::string> reason;
    static constexpr auto json_record() {
        using namespace common::json::fields;
        return common::json::record<CouchDbBulkDocsResult>(
                   "CouchDbBulkDocsResult", optional("ok", &CouchDbBulkDocsResult::ok),
                   optional("id", &CouchDbBulkDocsResult::id), optional("rev", &CouchDbBulkDocsResult::rev),
                   optional("error", &CouchDbBulkDocsResult::error), optional("reason", &CouchDbBulkDocsResult::reason))
            .with(common::json::Form::object);
    }
};

// The error side of a bulk-get entry. Unlike the _bulk_docs result, it has four required members,
// so an error object without its rev or reason is refused by the decoder.
struct CouchDbBulkGetErrorResult {
    std::string id;
    std::string rev;
    std::string error;
    std::string reason;
    static constexpr auto json_record() {
        using namespace common::json::fields;
        return common::json::record<CouchDbBulkGetErrorResult>("CouchDbBulkGetErrorResult",
                                                               required("id", &CouchDbBulkGetErrorResult::id),
                                                               required("rev", &CouchDbBulkGetErrorResult::rev),
                                                               required("error", &CouchDbBulkGetErrorResult::error),
                                                               required("reason", &CouchDbBulkGetErrorResult::reason))
            .with(common::json::Form::object);
    }
};

// Neither member is required: an entry may hold a document, an error, both or neither.
struct CouchDbBulkGetDocResult {
    // Kept as a JSON value because the members of a document are its author's choice; a record
    // with fixed members would skip the ones it does not know.
    std::optional<boost::json::value> ok;
    // Filled when the server reports a failure for the revision; since both members may be absent,
    // a reader tests each one by itself.
    std::optional<CouchDbBulkGetErrorResult> error;
    static constexpr auto json_record() {
        using namespace common::json::fields;
        return common::json::record<CouchDbBulkGetDocResult>("CouchDbBulkGetDocResult",
                                                             optional("ok", &CouchDbBulkGetDocResult::ok),
                                                             optional("error", &CouchDbBulkGetDocResult::error))
            .with(common::json::Form::object);
    }
};

// The outcome for one requested id. The docs array must be present, and it is a list because one
// id can bring back several revisions, each as a document or an error of its own.
struct CouchDbBulkGetResult {
    std::string id;
    std::vector<CouchDbBulkGetDocResult> docs;
    static constexpr auto json_record() {
        using namespace common::json::fields;
        return common::json::record<CouchDbBulkGetResult>("CouchDbBulkGetResult",
                                                          required("id", &CouchDbBulkGetResult::id),
                                                          required("docs", &CouchDbBulkGetResult::docs))
            .with(common::json::Form::object);
    }
};

// The outer object of the reply. Results nest as results, then docs, then ok or error, so the
// first document sits at results[0].docs[0].ok.
struct CouchDbBulkGetResponse {
    std::vector<CouchDbBulkGetResult> results;
    static constexpr auto json_record() {
        using namespace common::json::fields;
        return common::json::record<CouchDbBulkGetResponse>("CouchDbBulkGetResponse",
                                                            required("results", &CouchDbBulkGetResponse::results))
            .with(common::json::Form::object);
    }
};

// One document's entry of the _revs_diff reply.
struct CouchDbRevsDiffResult {
    // Required: without this list the reply would not say which of the offered revisions the
    // server lacks.
    std::vector<std::string> missing;
    // Defaulted, so a reply without the member gives an empty list, and a reader cannot tell an
    // absent list from an empty one.
    std::vector<std::string> possible_ancestors;
    static constexpr auto json_record() {
        using namespace common::json::fields;
        return common::json::record<CouchDbRevsDiffResult>(
                   "RevsDiffResult", required("missing", &CouchDbRevsDiffResult::missing),
                   defaulted("possible_ancestors", &CouchDbRevsDiffResult::possible_ancestors))
            .with(common::json::Form::object);
    }
};

// The _purge reply: the purge sequence only as a plain unsigned number.
struct CouchDbPurgeResponse {
    // Empty when the reply has no such member, which keeps "not reported" apart from a sequence of
    // 0.
    std::optional<uint64_t> purge_seq;
    // Document id to the revisions removed for it, the same shape that revision_lists builds for
    // the request body.
    std::map<std::string, std::vector<std::string>> purged;
    static constexpr auto json_record() {
        using namespace common::json::fields;
        return common::json::record<CouchDbPurgeResponse>("PurgeResponse",
                                                          optional("purge_seq", &CouchDbPurgeResponse::purge_seq),
                                                          required("purged", &CouchDbPurgeResponse::purged))
            .with(common::json::Form::object);
    }
};

// The database information; the two sequences stay JSON values until seq_from_value reads them.
struct CouchDbInfo {
    std::string db_name;
    uint64_t doc_count = 0;
    // The initial 0 is what remains when the server leaves out this defaulted member.
    uint64_t doc_del_count = 0;
    // A server may send 5, "5" or a longer opaque text. Holding the raw value lets all of them
    // decode, and seq_from_value then makes the first two numeric and keeps the third as text.
    boost::json::value update_seq;
    // Stays JSON null when absent, which seq_from_value turns into a sequence of 0.
    boost::json::value purge_seq;
    static constexpr auto json_record() {
        using namespace common::json::fields;
        // The smallest accepted body has three members:
        // {"db_name":"db","doc_count":1,"update_seq":5} decodes with doc_del_count 0 and a null
        // purge_seq.
        return common::json::record<CouchDbInfo>("CouchDbInfo", required("db_name", &CouchDbInfo::db_name),
                                                 required("doc_count", &CouchDbInfo::doc_count),
                                                 defaulted("doc_del_count", &CouchDbInfo::doc_del_count),
                                                 required("update_seq", &CouchDbInfo::update_seq),
                                                 defaulted("purge_seq", &CouchDbInfo::purge_seq))
            .with(common::json::Form::object);
    }
};

// The reply to a document listing. Its rows are the interface's AllDocsRow, whose JSON members are
// described by the free json_record function further down, not by a member function as in the
// records here.
struct CouchDbAllDocsResponse {
    uint64_t total_rows = 0;
    // Optional instead of defaulted, so a listing that reports no offset differs from one that
    // starts at row 0.
    std::optional<uint64_t> offset;
    std::vector<AllDocsRow> rows;
    // Optional here although CouchDbInfo requires its counterpart: a listing is complete without a
    // sequence.
    std::optional<boost::json::value> update_seq;
    static constexpr auto json_record() {
        using namespace common::json::fields;
        return common::json::record<CouchDbAllDocsResponse>(
                   "CouchDbAllDocsResponse", required("total_rows", &CouchDbAllDocsResponse::total_rows),
                   optional("offset", &CouchDbAllDocsResponse::offset), required("rows", &CouchDbAllDocsResponse::rows),
                   optional("update_seq", &CouchDbAllDocsResponse::update_seq))
            .with(common::json::Form::object);
    }
};

// One leaf revision of a change, sent as an object and not as a bare text: {"rev":"1-x"}.
struct CouchDbChangeRev {
    std::string rev;
    static constexpr auto json_record() {
        using namespace common::json::fields;
        return common::json::record<CouchDbChangeRev>("CouchDbChangeRev", required("rev", &CouchDbChangeRev::rev))
            .with(common::json::Form::object);
    }
};

// One entry of the changes feed: the sequence at which a document last changed, with the revisions
// concerned.
struct CouchDbChangeResult {
    // Required but free in its JSON type, for the same reason as the sequences of CouchDbInfo.
    boost::json::value seq;
    std::string id;
    std::vector<CouchDbChangeRev> changes;
    // CouchDB sends this member only for deletions, so its absence has to mean false.
    bool deleted = false;
    // Present only when the feed was asked to include documents, hence optional; raw JSON, since a
    // document's members are not fixed.
    std::optional<boost::json::value> doc;
    static constexpr auto json_record() {
        using namespace common::json::fields;
        return common::json::record<CouchDbChangeResult>(
                   "CouchDbChangeResult", required("seq", &CouchDbChangeResult::seq),
                   required("id", &CouchDbChangeResult::id), required("changes", &CouchDbChangeResult::changes),
                   defaulted("deleted", &CouchDbChangeResult::deleted), optional("doc", &CouchDbChangeResult::doc))
            .with(common::json::Form::object);
    }
};

// One answer of the changes feed. An empty results array is valid and still comes with last_seq,
// the point from which a reader continues.
struct CouchDbChangesResponse {
    std::vector<CouchDbChangeResult> results;
    // Required even when there are no results, as no entry could then supply the position.
    boost::json::value last_seq;
    static constexpr auto json_record() {
        using namespace common::json::fields;
        return common::json::record<CouchDbChangesResponse>("CouchDbChangesResponse",
                                                            required("results", &CouchDbChangesResponse::results),
                                                            required("last_seq", &CouchDbChangesResponse::last_seq))
            .with(common::json::Form::object);
    }
};

// A listing row as the server sends it; the type is the interface's own.
constexpr auto json_record(std::type_identity<AllDocsRow>) {
    using namespace common::json::fields;
    // Only the key is required, because a listing by keys answers an unknown one with
    // {"key":"x","error":"not_found"}, without id or value. The std::type_identity parameter
    // carries AllDocsRow as its template argument, which lets argument-dependent lookup find this
    // function without a change to the interface's type.
    return common::json::record<AllDocsRow>("AllDocsRow", optional("id", &AllDocsRow::id),
                                            required("key", &AllDocsRow::key), optional("value", &AllDocsRow::value),
                                            optional("doc", &AllDocsRow::doc), optional("error", &AllDocsRow::error))
        .with(common::json::Form::object);
}

// A sequence member as a Seq: plain non-negative integers and texts of decimal digits are numbers, other
// texts stay texts, anything else is 0.
Seq seq_from_value(const boost::json::value& value);

}  // namespace dorvikdb
