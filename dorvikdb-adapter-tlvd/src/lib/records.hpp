// The JSON records a database file stores: document trees, change entries, revision bodies with their
// attachment metadata, the metadata record and the security object. Every record goes through the shared
// record codec: compact, members in declaration order, optional members left out, any member order and
// undeclared members accepted on input, duplicates refused, the positional array form accepted.
#pragma once

#include "dorvikdb/adapter.hpp"
#include "dorvikdb/document.hpp"
#include "dorvikdb/error.hpp"
#include "dorvikdb/rev_tree.hpp"

#include <common/json.hpp>
#include <common/record.hpp>

#include <boost/json/value.hpp>

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace dorvikdb {

// A revision body as stored: written with object members in ascending byte order of their names, read as any
// JSON value.
struct StoredBody {
    boost::json::value value;
    friend bool operator==(const StoredBody&, const StoredBody&) = default;
};

}  // namespace dorvikdb

template <>
struct common::json::Codec<dorvikdb::StoredBody> {
    template <class S>
    static Status read(S& src, dorvikdb::StoredBody& out) {
        return Codec<boost::json::value>::read(src, out.value);
    }
    static void write(std::string& out, const dorvikdb::StoredBody& body) { common::json::write(out, body.value); }
};

namespace dorvikdb {

// ---- document and change records ------------------------------------------------------------------------

// The members of a flattened tree's node and of the tree; one table for the record and for its reading with
// the hashes left in the input (DocWinnerRecord).
template <class R>
constexpr auto flat_rev_node_table() {
    using namespace common::json::fields;
    return common::json::record<R>("FlatRevNode", required("pos", &R::pos), required("hash", &R::hash),
                                   defaulted("parent", &R::parent).omit_when_empty(),
                                   defaulted("missing", &R::missing).omit_when_default(),
                                   defaulted("deleted", &R::deleted).omit_when_default());
}

template <class R>
constexpr auto doc_record_table() {
    using namespace common::json::fields;
    return common::json::record<R>("DocRecord", required("revs", &R::revs), required("seq", &R::seq));
}

// One node of a flattened revision tree; a node always follows its parent.
struct FlatRevNode {
    uint64_t pos = 0;
    std::string hash;
    std::optional<uint32_t> parent;  // index into `revs`; none for a root
    bool missing = false;
    bool deleted = false;

    static constexpr auto json_record() { return flat_rev_node_table<FlatRevNode>(); }
    friend bool operator==(const FlatRevNode&, const FlatRevNode&) = default;
};

// The current form of a `docs` value.
struct DocRecord {
    std::vector<FlatRevNode> revs;
    uint64_t seq = 0;

    static constexpr auto json_record() { return doc_record_table<DocRecord>(); }

    // Flattens the tree: a node before its children, the first child's whole subtree before the second child.
    static std::expected<std::string, DbError> to_json(const RevTree& tree, uint64_t seq);
    // The same bytes in place of what `out` held, so that a writer of many records can keep one buffer.
    static std::expected<void, DbError> write_json(std::string& out, const RevTree& tree, uint64_t seq);
    static std::expected<DocRecord, common::json::ReadError> from_json(std::string_view bytes);
};

// A `docs` value of the current form read for its winner alone: the same members and refusals, the hashes
// left in the stored bytes, which must outlive it.
struct InputRevNode {
    uint64_t pos = 0;
    common::json::InputText hash;
    std::optional<uint32_t> parent;
    bool missing = false;
    bool deleted = false;

    static constexpr auto json_record() { return flat_rev_node_table<InputRevNode>(); }
};

struct DocWinnerRecord {
    std::vector<InputRevNode> revs;
    uint64_t seq = 0;

    static constexpr auto json_record() { return doc_record_table<DocWinnerRecord>(); }
    // Reads over what the record held: a record kept from one value to the next keeps its memory.
    std::expected<void, common::json::ReadError> read_json(std::string_view bytes);
};

// Reads a record in the form the writer gives it (compact, members in table order, hashes without escapes or
// non-ASCII bytes, numbers without leading zeros) by a scan of its bytes, which is most records read; false,
// with `out` half read, for any other bytes, which the general reader then reads or refuses.
bool read_written_doc_winner(std::string_view bytes, DocWinnerRecord& out);

// The last node of a record in the writer's form whose nodes are one line (a root, then each node the child of
// the one before it, one generation below): the tree's only leaf, its hash left in `bytes`. Nothing for any
// other bytes, which read_written_doc_winner() or the general reader then take or refuse. Most documents'
// histories are such a line, and a listing needs their leaf alone.
struct WrittenLineTip {
    std::string_view hash;
    uint64_t pos = 0;
    bool deleted = false;
};
std::optional<WrittenLineTip> read_written_line_tip(std::string_view bytes);

struct ChangeRecord {
    std::string doc_id;
    bool deleted = false;

    static constexpr auto json_record() {
        using namespace common::json::fields;
        return common::json::record<ChangeRecord>("ChangeRecord", required("doc_id", &ChangeRecord::doc_id),
                                                  required("deleted", &ChangeRecord::deleted));
    }

    static std::expected<std::string, DbError> to_json(std::string_view doc_id, bool deleted);
    // The same bytes in place of what `out` held.
    static void write_json(std::string& out, std::string_view doc_id, bool deleted);
    static std::expected<ChangeRecord, common::json::ReadError> from_json(std::string_view bytes);
};

// The record in the writer's form, read as read_written_doc_winner() reads its record; nothing otherwise.
std::optional<ChangeRecord> read_written_change(std::string_view bytes);
// The same reading with the id left where it lies in `bytes`.
struct WrittenChange {
    std::string_view doc_id;
    bool deleted = false;
};
std::optional<WrittenChange> read_written_change_in_place(std::string_view bytes);

// The nested form older files hold; read, never written.
struct SerializedRevNode {
    std::string hash;
    std::string status;
    bool deleted = false;
    std::vector<SerializedRevNode> children;

    static constexpr auto json_record() {
        using namespace common::json::fields;
        return common::json::record<SerializedRevNode>("SerializedRevNode", required("hash", &SerializedRevNode::hash),
                                                       required("status", &SerializedRevNode::status),
                                                       required("deleted", &SerializedRevNode::deleted),
                                                       required("children", &SerializedRevNode::children));
    }

    // Only the exact status "available" keeps the body; the hash is taken as stored.
    RevNode to_node() &&;
};

struct SerializedRevPath {
    uint64_t pos = 0;
    SerializedRevNode tree;

    static constexpr auto json_record() {
        using namespace common::json::fields;
        return common::json::record<SerializedRevPath>("SerializedRevPath", required("pos", &SerializedRevPath::pos),
                                                       required("tree", &SerializedRevPath::tree));
    }
};

// A document's tree and the sequence of its latest change, as read from `docs`.
struct StoredDoc {
    RevTree tree;
    uint64_t seq = 0;
};

struct LegacyDocRecord {
    std::vector<SerializedRevPath> rev_tree;
    uint64_t seq = 0;

    static constexpr auto json_record() {
        using namespace common::json::fields;
        return common::json::record<LegacyDocRecord>("LegacyDocRecord",
                                                     required("rev_tree", &LegacyDocRecord::rev_tree),
                                                     required("seq", &LegacyDocRecord::seq));
    }

    static std::expected<LegacyDocRecord, common::json::ReadError> from_json(
        std::string_view bytes, std::size_t max_depth = common::json::RECORD_DEPTH);
    // Decodes without a nesting limit and converts; the body of the large-stack decoding thread.
    static std::expected<StoredDoc, DbError> from_json_on_thread(std::string bytes);
    StoredDoc into_tree() &&;
};

// The first bytes that mark a `docs` value of the older nested form.
inline constexpr std::string_view LEGACY_DOC_PREFIX = "{\"rev_tree\"";

// ---- revision bodies --------------------------------------------------------------------------------------

struct AttachmentRecord {
    std::string content_type;
    std::string digest;
    uint64_t length = 0;
    uint64_t revpos = 0;  // 0: none recorded
    std::optional<std::string> encoding;
    std::optional<uint64_t> encoded_length;

    static constexpr auto json_record() {
        using namespace common::json::fields;
        return common::json::record<AttachmentRecord>(
            "AttachmentRecord", required("content_type", &AttachmentRecord::content_type),
            required("digest", &AttachmentRecord::digest), required("length", &AttachmentRecord::length),
            defaulted("revpos", &AttachmentRecord::revpos).omit_when_default(),
            defaulted("encoding", &AttachmentRecord::encoding).omit_when_empty(),
            defaulted("encoded_length", &AttachmentRecord::encoded_length).omit_when_empty());
    }
    friend bool operator==(const AttachmentRecord&, const AttachmentRecord&) = default;

    static AttachmentRecord from_attachment(const Attachment& attachment);
    // A stub: the bytes live in `attachments` under the digest.
    Attachment to_attachment() const;
    std::string to_json() const;
};

using AttachmentRecords = std::map<std::string, AttachmentRecord, std::less<>>;

Attachments attachments_from_records(const AttachmentRecords& records);
// The "_attachments" member of a document shown without attachment data: every attachment as a stub.
boost::json::object attachment_stubs_json(const AttachmentRecords& records, boost::json::storage_ptr storage = {});

// A revision body read straight into the document a reply shows: `members` are set in it as it is read
// (TextSource::take_sorted_with), in `storage`; `doc` stays empty where that way does not take the body, which
// is then stepped over.
struct ListedBody {
    std::span<const common::json::SortedMember> members;
    boost::json::storage_ptr storage;
    std::optional<boost::json::value> doc;
};

}  // namespace dorvikdb

template <>
struct common::json::Codec<dorvikdb::ListedBody> {
    static Status read(TextSource& src, dorvikdb::ListedBody& out) {
        out.doc = src.take_sorted_with(out.members, out.storage);
        if (out.doc) return {};
        return src.skip();
    }
};

namespace dorvikdb {

// The members of a stored revision body; one table for the record, the one read with its body as a document
// and the one written from a body written beforehand.
template <class R>
constexpr auto rev_data_table() {
    using namespace common::json::fields;
    return common::json::record<R>("RevDataRecord", required("data", &R::data), required("deleted", &R::deleted),
                                   defaulted("attachments", &R::attachments).omit_when_empty());
}

struct RevDataRecord {
    StoredBody data;
    bool deleted = false;
    AttachmentRecords attachments;

    static constexpr auto json_record() { return rev_data_table<RevDataRecord>(); }

    std::string to_json() const;
    static std::expected<RevDataRecord, common::json::ReadError> from_json(
        std::string_view bytes, std::size_t max_depth = common::json::RECORD_DEPTH);
};

// A RevDataRecord read with its body as a document (ListedBody): the same members and the same refusals.
struct RevDataDoc {
    ListedBody data;
    bool deleted = false;
    AttachmentRecords attachments;

    static constexpr auto json_record() { return rev_data_table<RevDataDoc>(); }

    // Reads into a record whose `data.members` are set.
    std::expected<void, common::json::ReadError> read_json(std::string_view bytes);
};

// Reads a record of a body without attachments in the writer's form, with `data.members` set, as
// read_written_doc_winner() reads its record: the body is taken as the general reader takes it, the members
// around it by a scan of their bytes. False, `out` half read, for any other bytes.
bool read_written_rev_data_doc(std::string_view bytes, RevDataDoc& out);

// A body written beforehand in its stored form (the revision hash writes it first), spliced in as is.
struct WrittenBody {
    std::string_view json;
};

}  // namespace dorvikdb

template <>
struct common::json::Codec<dorvikdb::WrittenBody> {
    static void write(std::string& out, const dorvikdb::WrittenBody& body) { out.append(body.json); }
};

namespace dorvikdb {

// The bytes of a RevDataRecord, for a body already written: the same members, written only.
struct WrittenRevDataRecord {
    WrittenBody data;
    bool deleted = false;
    AttachmentRecords attachments;

    static constexpr auto json_record() { return rev_data_table<WrittenRevDataRecord>(); }

    std::string to_json() const;
    // The same bytes in place of what `out` held.
    void write_json(std::string& out) const;
};

// Only the attachment map of a stored body; the body itself is stepped over unbuilt, at any depth.
struct RevAttachmentsRecord {
    AttachmentRecords attachments;

    static constexpr auto json_record() {
        using namespace common::json::fields;
        return common::json::record<RevAttachmentsRecord>("RevAttachmentsRecord",
                                                          defaulted("attachments", &RevAttachmentsRecord::attachments));
    }

    static std::expected<RevAttachmentsRecord, common::json::ReadError> from_json(std::string_view bytes);
};

// ---- metadata and security -----------------------------------------------------------------------------

inline constexpr uint32_t CURRENT_SCHEMA = 2;

struct MetaRecord {
    uint64_t update_seq = 0;
    std::string db_uuid;
    uint32_t schema = 0;
    uint64_t purge_seq = 0;
    uint64_t doc_count = 0;
    uint64_t doc_del_count = 0;

    static constexpr auto json_record() {
        using namespace common::json::fields;
        return common::json::record<MetaRecord>(
            "MetaRecord", required("update_seq", &MetaRecord::update_seq), required("db_uuid", &MetaRecord::db_uuid),
            defaulted("schema", &MetaRecord::schema), defaulted("purge_seq", &MetaRecord::purge_seq),
            defaulted("doc_count", &MetaRecord::doc_count), defaulted("doc_del_count", &MetaRecord::doc_del_count));
    }
    friend bool operator==(const MetaRecord&, const MetaRecord&) = default;

    // A new database's metadata: a random version-4 UUID, zero counters, the current schema; none when the
    // system random source fails.
    static std::expected<MetaRecord, DbError> fresh();
    std::string to_json() const;
    static std::expected<MetaRecord, common::json::ReadError> from_json(std::string_view bytes);
};

// The security object: object form only (its groups use the interface's SecurityGroup record); members beside the two
// groups are kept and written back after them in ascending byte order of their names.
std::string security_to_json(const SecurityDocument& security);
std::expected<SecurityDocument, common::json::ReadError> security_from_stored_json(std::string_view bytes);

// A reader's error as the database reports it.
DbError json_error(const common::json::ReadError& error);

// ---- revision listings of a tree ---------------------------------------------------------------------------

// The revision text of every node, inner nodes and leaves alike.
void rev_strings(const RevTree& tree, std::set<std::string>& out);
// Revision text -> (leaf, deleted); a node met later replaces an entry of the same text.
void rev_flags(const RevTree& tree, std::map<std::string, std::pair<bool, bool>>& out);
// Canonical revision text -> the texts as the tree spells them, in visiting order.
void rev_spellings(const RevTree& tree, std::map<std::string, std::vector<std::string>>& out);

}  // namespace dorvikdb
