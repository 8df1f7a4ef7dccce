// What one incoming document does to its stored revision tree: new edits, replicated edits and local documents.
// The steps touch no storage; the caller reads the stored tree and applies the result in one transaction.
#pragma once

#include "dorvikdb/document.hpp"
#include "dorvikdb/error.hpp"
#include "dorvikdb/rev_tree.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace dorvikdb {

struct Blob {
    std::string digest;
    std::string data;
    friend bool operator==(const Blob&, const Blob&) = default;
};

struct PreparedWrite {
    std::string doc_id;
    Revision rev;
    RevTree tree;
    std::vector<Blob> new_blobs;
    std::vector<std::string> stub_digests;  // replicated edits: must already be stored
    std::vector<Revision> pruned;
    boost::json::value body;
    Attachments attachments;
    bool deleted = false;
    bool winner_deleted = false;
    // `body` as common::json::write wrote it for the revision hash, so that it is written once, or as a kept
    // replicated edit's stored text; empty when neither wrote it (replicated edits of a taken document).
    std::string body_json;
};

struct ReplicatedWriteResult {
    enum class Kind { Refused, AlreadyStored, Write };
    Kind kind;
    DocResult result;  // Refused and AlreadyStored
    std::optional<PreparedWrite> write;
};

struct LocalWrite {
    enum class Kind { Refused, Delete, Put };
    Kind kind;
    std::string name;         // the id without "_local/"
    boost::json::value body;  // Put: includes `_rev`
    DocResult result;
};

std::optional<std::string_view> strip_local_prefix(std::string_view id);
std::optional<Revision> base_rev_for_write(const RevTree* stored, const Document& doc);

struct NewEditOptions {
    // A document naming no attachments keeps the base revision's (a writer's edit); off for the attachment
    // operations, which hand over the whole new map.
    bool inherit_attachments = true;
    uint64_t revs_limit = 0;  // revisions kept per branch; 0: no limit
};

struct ReplicatedEditOptions {
    bool body_stored = false;  // the store already holds the body of the document's revision
    uint64_t revs_limit = 0;   // as NewEditOptions
};

// `base_attachments` are those stored with the base revision's body, when there is one.
std::variant<PreparedWrite, DocResult> write_doc_revision(const RevTree* stored, Document doc,
                                                          const Attachments* base_attachments, NewEditOptions options);
// The same write of a document the caller keeps as it is (to write it again should the transaction fail):
// inline attachment data is copied, and `body` stays empty, the body being held as `body_json`.
std::variant<PreparedWrite, DocResult> write_kept_doc_revision(const RevTree* stored, const Document& doc,
                                                               const Attachments* base_attachments,
                                                               NewEditOptions options);
ReplicatedWriteResult write_replicated_revision(const RevTree* stored, Document doc, ReplicatedEditOptions options);
// The same write of a document the caller keeps as it is: inline attachment data is copied, and `body` stays
// empty, the body being held as `body_json` without the special members a replicated body drops.
ReplicatedWriteResult write_kept_replicated_revision(const RevTree* stored, const Document& doc,
                                                     ReplicatedEditOptions options);
// The revision a replicated edit writes: `_rev`'s hash at the generation of `_revisions.start` when the body
// gives one, else `_rev` itself; none without `_rev`.
std::optional<Revision> replicated_rev(const Document& doc);
LocalWrite prepare_local_write(Document doc);
// The same of a document the caller keeps as it is: only its body is copied.
LocalWrite prepare_kept_local_write(const Document& doc);

struct LocalDoc {
    static Document from_json(std::string_view name, const boost::json::value& stored);
};

std::vector<std::string> revisions_of_doc(const Document& doc);

}  // namespace dorvikdb
