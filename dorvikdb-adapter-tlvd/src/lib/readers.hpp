// Reading what a database file stores: document trees (current and older form), revision bodies, their
// attachment maps, a document's body keys, the metadata record and attachment bytes. Each routine works in
// its caller's transaction on a table the caller opened; the `_rw` twins take a table of a write transaction.
#pragma once

#include "records.hpp"
#include "dorvikdb/error.hpp"
#include "dorvikdb/rev_tree.hpp"
#include "dorvikdb/revision.hpp"

#include <tlvd/db.hpp>

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include <array>

#include <cstddef>
#include <expected>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace dorvikdb {

inline constexpr std::size_t LEGACY_DECODE_STACK = 256u << 20;
inline constexpr std::string_view LEGACY_DECODE_THREAD = "dorvikdb-legacy-decode";

inline std::string_view as_text(std::span<const uint8_t> bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// The revision text in its canonical spelling (a 32-digit hash in lower case), or InvalidRev.
std::expected<std::string, DbError> canonical_rev(std::string_view rev);
// Stops at the first text that does not parse.
std::expected<std::vector<std::string>, DbError> canonical_revs(const std::vector<std::string>& revs);

// A `docs` value in either stored form.
std::expected<StoredDoc, DbError> decode_doc_record(std::string_view bytes);

// The winning leaf of a `docs` value (the tree's first leaf) without building the tree: what a listing row
// needs when it shows no conflicts. Nothing when the tree has no leaf; the same refusals as decode_doc_record.
struct DocWinner {
    std::string rev;  // revision text
    bool deleted = false;
    // Leaves that are no deletion: with two or more the document has conflicts.
    std::size_t live_leaves = 0;
};
std::expected<std::optional<DocWinner>, DbError> decode_doc_winner(std::string_view bytes);
// The same reading into `scratch`, kept by a listing from one document to the next.
std::expected<std::optional<DocWinner>, DbError> decode_doc_winner(std::string_view bytes, DocWinnerRecord& scratch);
// The same from a built tree: its first leaf.
std::optional<DocWinner> tree_winner(const RevTree& tree);

// A revision's text kept in place: nearly every one ("N-" and a 32-digit hash) fits, so a row of a long read
// holds its winner's revision without an allocation of its own; a longer one goes to the heap.
class RevText {
public:
    void assign(std::string_view text);
    // "pos-hash", the text Revision::to_string_at() gives.
    void assign_at(std::string_view hash, uint64_t pos);
    std::string_view view() const { return size_ <= INLINE ? std::string_view(inline_.data(), size_) : long_; }

private:
    static constexpr std::size_t INLINE = 56;
    std::array<char, INLINE> inline_{};
    std::size_t size_ = 0;
    std::string long_;  // the text, where it is longer than INLINE
};

// What decode_doc_winner() tells beside the winner's revision.
struct DocWinnerState {
    bool deleted = false;
    std::size_t live_leaves = 0;
};
// The same reading with the winner's revision written into `rev`.
std::expected<std::optional<DocWinnerState>, DbError> decode_doc_winner(std::string_view bytes,
                                                                        DocWinnerRecord& scratch, RevText& rev);
// Whether the `docs` value holds every one of `revs` (revision texts), read into `scratch` without building its
// tree; none where only the tree can tell (an older record, generations the tree must count, a text that is no
// revision, a value that does not read).
std::optional<bool> doc_holds_revs(std::string_view bytes, const std::vector<std::string>& revs,
                                   DocWinnerRecord& scratch);

std::expected<std::optional<StoredDoc>, DbError> read_doc_record(const tlvd::ReadOnlyTable& docs, std::string_view id);
std::expected<std::optional<StoredDoc>, DbError> read_doc_record_rw(const tlvd::Table& docs, std::string_view id);

// `rev` is the canonical revision text; a non-canonical spelling finds nothing.
std::expected<std::optional<RevDataRecord>, DbError> read_rev_data(const tlvd::ReadOnlyTable& rev_data,
                                                                   std::string_view id, std::string_view rev);
std::expected<std::optional<RevDataRecord>, DbError> read_rev_data_rw(const tlvd::Table& rev_data, std::string_view id,
                                                                      std::string_view rev);
// Only the attachment map; the body is never built.
std::expected<std::optional<AttachmentRecords>, DbError> read_rev_attachments(const tlvd::ReadOnlyTable& rev_data,
                                                                              std::string_view id,
                                                                              std::string_view rev);

// Every body key of the document, in key order. Keys of a document whose id continues with NUL are skipped.
std::expected<std::vector<std::string>, DbError> rev_data_keys(const tlvd::ReadOnlyTable& rev_data,
                                                               std::string_view id);
std::expected<std::vector<std::string>, DbError> rev_data_keys_rw(const tlvd::Table& rev_data, std::string_view id);
// Removes the document's bodies whose revision is not kept; an empty keep set removes them all.
std::expected<void, DbError> remove_rev_data_except(tlvd::Table& rev_data, std::string_view id,
                                                    const std::set<std::string>& keep);

// A local document's stored JSON.
std::expected<boost::json::value, DbError> decode_body_value(std::string_view bytes);

// The document's JSON from a stored body: the body's members (none unless it is an object) with "_id", "_rev"
// and, for a deletion, "_deleted" set; members in ascending byte order of their names.
boost::json::object doc_json_from_body(std::string_view id, std::string_view rev, boost::json::value body,
                                       bool deleted);

// The same document from the revision body's stored bytes (a RevDataRecord), in one pass over the body where
// it is an object in stored order; `deleted` as above; the revision's attachments as stubs under
// "_attachments". The document is built in `storage`.
std::expected<boost::json::object, DbError> doc_json_from_stored(std::string_view id, std::string_view rev,
                                                                 std::string_view rev_data_bytes, bool deleted,
                                                                 boost::json::storage_ptr storage = {});

// The text the sorted writer writes for doc_json_from_stored()'s document, spliced from the stored body without
// building it: nothing where the record is not in the writer's own form or the splice cannot show it is the
// same text (attachments, names with escapes or out of order, a member the splice sets, deep nesting); the
// document is then built as above.
std::optional<std::string> doc_text_from_stored(std::string_view id, std::string_view rev,
                                                std::string_view rev_data_bytes, bool deleted);
// The same text appended to `out`; false, with `out` as it was, where there is none.
bool append_doc_text_from_stored(std::string& out, std::string_view id, std::string_view rev,
                                 std::string_view rev_data_bytes, bool deleted);
// At least the length of that text.
std::size_t doc_text_bound(std::string_view id, std::string_view rev, std::string_view rev_data_bytes);

// The documents' texts of one read, written into buffers the rows share. A buffer is never grown once a row
// holds it: a text that does not fit starts the next one.
class DocTextBuffers {
public:
    // `written_sorted`: the bodies come from a database whose bodies are the sorted writer's (see
    // bodies_written_sorted()), which need not be walked to be taken.
    explicit DocTextBuffers(bool written_sorted = false) : written_sorted_(written_sorted) {}
    bool written_sorted() const { return written_sorted_; }

    // The spliced text (see doc_text_from_stored), if there is one.
    std::optional<DocText> splice(std::string_view id, std::string_view rev, std::string_view rev_data_bytes,
                                  bool deleted);
    // A listing's whole row with that text as its document, as the listing reply writes it:
    // {"doc":…,"id":…,"key":…,"value":{"rev":…}}; and the key as it stands, right behind it in the same buffer
    // (DocText::view_behind).
    struct ListingRow {
        DocText row;
        std::size_t key_size = 0;
    };
    std::optional<ListingRow> splice_listing_row(std::string_view id, std::string_view rev,
                                                 std::string_view rev_data_bytes);
    // A change row with that text as its document, as the changes reply object writes it:
    // {"changes":[{"rev":…}],"deleted":true,"doc":…,"id":…,"seq":…} ("deleted" only when set).
    std::optional<DocText> splice_changes_row(std::string_view id, std::string_view rev,
                                              std::string_view rev_data_bytes, bool deleted, uint64_t seq);

private:
    // The buffer to append a text of at most `bound` bytes to.
    std::string& room_for(std::size_t bound);

    static constexpr std::size_t BUFFER_BYTES = 256u << 10;
    // Each row takes a count on its buffer here and the reply's thread gives it back: a count that shared its
    // cache line with other memory of either thread cost every row a wait.
    struct alignas(128) Buffer {
        std::string text;
    };
    std::shared_ptr<Buffer> buffer_;
    bool written_sorted_ = false;
};

// A stored revision as the document a reply shows (doc_json_from_body with the record's own `deleted`), read
// in one pass where it can be, and its attachment map.
struct StoredRevisionDoc {
    boost::json::object doc;
    AttachmentRecords attachments;
};
// `rev` is the canonical revision text; nothing where no body is stored under it.
std::expected<std::optional<StoredRevisionDoc>, DbError> read_revision_doc(const tlvd::ReadOnlyTable& rev_data,
                                                                           std::string_view id, std::string_view rev);

// A refused single-document write as an error: not_found and conflict keep their kind, anything else is a bad
// request with the reason.
DbError into_db_error(const DocResult& result);

// Marks every node with children as missing (compaction keeps only the leaves' bodies).
void mark_inner_missing(RevNode& node, bool& changed);

// Whether the tree holds the revision given as text; a text that does not parse is not held.
inline bool contains_rev(const RevTree& tree, std::string_view rev) { return tree.contains_rev(rev); }

// The metadata record under "meta": absent is "missing metadata".
std::expected<MetaRecord, DbError> read_meta_record(const tlvd::ReadOnlyTable& meta);
std::expected<MetaRecord, DbError> read_meta_record_rw(const tlvd::Table& meta);
std::expected<void, DbError> write_meta_record(tlvd::Table& meta, const MetaRecord& record);
// A new database's metadata: its record and the mark that its bodies are the sorted writer's (BODIES_KEY).
std::expected<void, DbError> write_fresh_meta(tlvd::Table& meta);
// Whether the database's bodies carry that mark.
std::expected<bool, DbError> bodies_written_sorted(const tlvd::ReadOnlyTable& meta);

// A copy of the bytes stored under a digest.
std::expected<std::optional<std::string>, DbError> read_attachment_data(const tlvd::ReadOnlyTable& attachments,
                                                                        std::string_view digest);
std::expected<std::optional<std::string>, DbError> read_attachment_data_rw(const tlvd::Table& attachments,
                                                                           std::string_view digest);

}  // namespace dorvikdb
