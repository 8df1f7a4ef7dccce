/*
 * Turns the stored bytes of documents, revision bodies, metadata and attachments into values, and
 * writes or removes a few of them. A `docs` value is either a flat list of nodes or an older
 * nested form, told apart by its prefix; both can become a tree, while the winner and
 * held-revision checks try to answer from the flat list and turn to the tree, or give no answer,
 * where the list is not enough. Bodies likewise have a one-pass reading for the usual stored form
 * and a general one behind it that also words the errors. Table access sits in templates shared by
 * read and write transactions.
 */
#include "readers.hpp"

#include "deep_json.hpp"
#include "tables.hpp"

#include <common/json.hpp>
#include <common/thread.hpp>
#include <common/try.hpp>

#include <algorithm>
#include <array>
#include <charconv>
#include <memory>
#include <span>
#include <utility>
#include <vector>

namespace dorvikdb {

using namespace std::string_view_literals;

namespace cj = common::json;

// Only the hash is normalized; the position is written anew from its parsed number. Body lookups
// depend on this, as they compare keys byte for byte.
std::expected<std::string, DbError> canonical_rev(std::string_view rev) {
    TRY_ASSIGN(parsed, parse_rev(rev));
    return Revision::to_string_at(normalize_rev_hash(std::move(parsed.hash)), parsed.pos);
}

std::expected<std::vector<std::string>, DbError> canonical_revs(const std::vector<std::string>& revs) {
    std::vector<std::string> out;
    out.reserve(revs.size());
    for (const auto& rev : revs) {
        TRY_ASSIGN(canonical, canonical_rev(rev));
        out.push_back(std::move(canonical));
    }
    return out;
}

// ---- document records ----------------------------------------------------------------------------------

namespace {

DbError corrupt(const cj::ReadError& error) { return DbError::database("corrupt document record: " + error.text()); }

// Builds the nested tree from the flat list, in which each node names its parent by index and
// stands after it. Only a root's `pos` is used: a child's generation follows from its depth, which
// is why the winner reading below checks the stored positions.
std::expected<StoredDoc, DbError> tree_from_flat(DocRecord record) {
    std::vector<RevNode> nodes;
    nodes.reserve(record.revs.size());
    for (auto& flat : record.revs) {
        nodes.emplace_back(std::move(flat.hash), flat.missing ? RevStatus::Missing : RevStatus::Available,
                           flat.deleted);
    }
    StoredDoc out;
    out.seq = record.seq;
    // From the end: every child is complete when it is hung below its parent, which is still in its slot.
    for (std::size_t i = nodes.size(); i-- > 0;) {
        RevNode node = std::move(nodes[i]);
        // Walking from the end hangs children in reverse. With node 0 as root and nodes 1 and 2
        // below it, node 2 is pushed first, giving [2, 1]; the reversal when node 0 is reached
        // restores [1, 2]. The roots are turned round after the loop for the same reason.
        std::reverse(node.children.begin(), node.children.end());
        if (const auto parent = record.revs[i].parent) {
            // A parent at or after `i` would be a slot already moved from, the node itself, or an
            // index past the end. Since `i` is below the size, this one test also keeps the access
            // below in bounds.
            if (*parent >= i) return std::unexpected(DbError::database("corrupt document record: bad parent index"));
            nodes[*parent].children.push_back(std::move(node));
        } else {
            out.tree.paths.push_back(RevPath{record.revs[i].pos, std::move(node)});
        }
    }
    std::reverse(out.tree.paths.begin(), out.tree.paths.end());
    return out;
}

std::expected<StoredDoc, DbError> decode_legacy(std::string_view bytes) {
    // Any failure of the plain reading leads to the second attempt, not just excessive depth, so
    // the error reported for a damaged record is the one from the thread.
    if (auto record = LegacyDocRecord::from_json(bytes)) return std::move(*record).into_tree();
    // Long histories nest deeper than the reader's limit: decode again without it, on a large stack.
    try {
        // The task owns a copy of the bytes, so it does not depend on the caller's view. Whatever
        // is thrown on this path is turned into a database error instead of leaving the function.
        auto ran = common::run_on_thread(
            LEGACY_DECODE_THREAD, LEGACY_DECODE_STACK,
            [copy = std::string(bytes)]() mutable { return LegacyDocRecord::from_json_on_thread(std::move(copy)); });
        if (!ran) return std::unexpected(DbError::database(ran.error().message()));
        return std::move(*ran);
    } catch (...) {
        return std::unexpected(DbError::database("legacy record decoding panicked"));
    }
}

// The one point lookup behind the readers here, for read-only and writable tables alike. Callers
// keep the returned reference in a local while they decode or copy, because `as_text` only gives a
// view of its bytes.
template <class Table>
std::expected<std::optional<tlvd::ValueRef>, DbError> lookup(const Table& table, std::string_view key) {
    return stored(table.get(tlvd::Key(key)));
}

template <class Table>
std::expected<std::optional<StoredDoc>, DbError> read_doc_record_in(const Table& docs, std::string_view id) {
    TRY_ASSIGN(found, lookup(docs, id));
    if (!found) return std::optional<StoredDoc>();
    TRY_ASSIGN(decoded, decode_doc_record(as_text(found->value_bytes())));
    return std::optional<StoredDoc>(std::move(decoded));
}

template <class Table>
std::expected<std::optional<RevDataRecord>, DbError> read_rev_data_in(const Table& rev_data, std::string_view id,
                                                                      std::string_view rev) {
    TRY_ASSIGN(found, lookup(rev_data, rev_data_key(id, rev)));
    if (!found) return std::optional<RevDataRecord>();
    auto decoded = decode_deep_rev_data(as_text(found->value_bytes()), MAX_JSON_DEPTH);
    if (!decoded) return std::unexpected(json_error(decoded.error()));
    return std::optional<RevDataRecord>(std::move(*decoded));
}

template <class Table>
std::expected<std::vector<std::string>, DbError> rev_data_keys_in(const Table& rev_data, std::string_view id) {
    // The range includes `from` and excludes `to`. It can also take in bodies of a longer id that
    // begins with this one, so each key is checked again below.
    const RevDataKeyRange bounds = rev_data_key_range(id);
    TRY_ASSIGN(range,
               stored(rev_data.range(tlvd::Bound::included(tlvd::Key(bounds.from)),
                                     tlvd::Bound::excluded(tlvd::Key(bounds.to)))));
    std::vector<std::string> keys;
    for (;;) {
        TRY_ASSIGN(item, stored(range.next()));
        if (!item) break;
        const std::string_view key = as_text(item->key.value_bytes());
        if (!rev_data_key_rev(key, id)) continue;  // a longer id's body
        // The key is copied out before the range moves on, as `key` only views the current item.
        keys.emplace_back(key);
    }
    return keys;
}

template <class Table>
std::expected<MetaRecord, DbError> read_meta_record_in(const Table& meta) {
    TRY_ASSIGN(found, lookup(meta, META_KEY));
    if (!found) return std::unexpected(DbError::database("missing metadata"));
    auto decoded = MetaRecord::from_json(as_text(found->value_bytes()));
    if (!decoded) return std::unexpected(json_error(decoded.error()));
    return std::move(*decoded);
}

template <class Table>
std::expected<std::optional<std::string>, DbError> read_attachment_data_in(const Table& attachments,
                                                                           std::string_view digest) {
    TRY_ASSIGN(found, lookup(attachments, digest));
    if (!found) return std::optional<std::string>();
    // Copied into a string of its own, so the result stays valid once the table's reference is
    // gone.
    return std::optional<std::string>(std::string(as_text(found->value_bytes())));
}

}  // namespace

std::expected<StoredDoc, DbError> decode_doc_record(std::string_view bytes) {
    if (bytes.starts_with(LEGACY_DOC_PREFIX)) return decode_legacy(bytes);
    auto record = DocRecord::from_json(bytes);
    if (!record) return std::unexpected(corrupt(record.error()));
    return tree_from_flat(std::move(*record));
}

// Relies on `leaves()` putting the winner first. A deleted winner goes with a `live_leaves` of 0,
// since live leaves are ordered before deleted ones.
std::optional<DocWinner> tree_winner(const RevTree& tree) {
    const auto leaves = tree.leaves();
    if (leaves.empty()) return std::nullopt;
    const auto live = static_cast<std::size_t>(
        std::count_if(leaves.begin(), leaves.end(), [](const LeafInfo& leaf) { return !leaf.deleted; }));
    return DocWinner{Revision::to_string_at(leaves.front().hash, leaves.front().pos), leaves.front().deleted, live};
}

std::expected<std::optional<DocWinner>, DbError> decode_doc_winner(std::string_view bytes) {
    DocWinnerRecord scratch;
    return decode_doc_winner(bytes, scratch);
}

// `size_` alone decides which store holds the text, so it must be set on each assignment. A text
// of exactly 56 bytes stays in place; `long_` may keep an earlier text after a short one is
// assigned, which `view()` then ignores.
void RevText::assign(std::string_view text) {
    size_ = text.size();
    if (size_ <= INLINE) {
        std::copy(text.begin(), text.end(), inline_.data());
    } else {
        long_.assign(text);
    }
}

// The digits go through a local buffer because the total length, which picks the store, is known
// only once they are written. A `uint64_t` has at most 20 digits, so 24 bytes suffice. Position 12
// with a 32-digit hash gives 2 + 1 + 32 = 35 bytes, which fits in place. `hash` must not view this
// same object, whose bytes are overwritten before it is copied.
void RevText::assign_at(std::string_view hash, uint64_t pos) {
    char digits[24];
    const char* digits_end = std::to_chars(digits, digits + sizeof digits, pos).ptr;
    const auto digits_size = static_cast<std::size_t>(digits_end - digits);
    size_ = digits_size + 1 + hash.size();
    if (size_ <= INLINE) {
        char* out = std::copy(static_cast<const char*>(digits), digits_end, inline_.data());
        *out++ = '-';
        std::copy(hash.begin(), hash.end(), out);
        return;
    }
    long_.assign(digits, digits_size).push_back('-');
    long_.append(hash);
}

namespace {

// The winner read from a `docs` value: its leaf in `scratch`, or (where only the built tree can tell) the
// tree's own answer.
struct WinnerLeaf {
    // A view into the value's bytes or into `scratch`, not a copy: it has to be used before either
    // goes away or `scratch` reads the next record.
    std::string_view hash;
    uint64_t pos = 0;
    bool deleted = false;
};

// At most one of `leaf` and `from_tree` is set, and neither when the document has no leaf.
// `live_leaves` counts only alongside `leaf`; a tree's answer carries its own count.
struct WinnerRead {
    std::optional<WinnerLeaf> leaf;
    std::size_t live_leaves = 0;
    std::optional<DocWinner> from_tree;
};

// Tries the cheapest reading first: a single line of revisions, then the older form through its
// tree, then the flat list in `scratch`. The tree is built for a flat record only when its stored
// positions cannot be relied on.
std::expected<WinnerRead, DbError> read_doc_winner(std::string_view bytes, DocWinnerRecord& scratch) {
    // A line's tip is its only leaf: nothing of the record need be kept.
    if (const auto tip = read_written_line_tip(bytes)) {
        return WinnerRead{.leaf = WinnerLeaf{tip->hash, tip->pos, tip->deleted}, .live_leaves = tip->deleted ? 0U : 1U};
    }
    if (bytes.starts_with(LEGACY_DOC_PREFIX)) {
        TRY_ASSIGN(doc, decode_legacy(bytes));
        return WinnerRead{.from_tree = tree_winner(doc.tree)};
    }
    if (auto read = scratch.read_json(bytes); !read) return std::unexpected(corrupt(read.error()));
    const auto& revs = scratch.revs;
    // A node is a leaf when no later node names it as parent (children follow their parent). Short histories
    // keep the marks on the stack.
    constexpr std::size_t INLINE_NODES = 64;
    std::array<bool, INLINE_NODES> inline_marks{};
    std::unique_ptr<bool[]> heap_marks;
    bool* has_child = inline_marks.data();
    // Both stores start out all false, so a node nobody names stays marked as a leaf. The heap is
    // used from 65 nodes on.
    if (revs.size() > INLINE_NODES) {
        heap_marks = std::make_unique<bool[]>(revs.size());
        has_child = heap_marks.get();
    }
    bool stored_positions = true;  // every child one generation below its parent, as written
    for (std::size_t i = 0; i < revs.size(); ++i) {
        const auto parent = revs[i].parent;
        if (!parent) continue;
        // The same test and the same error as when the tree is built, so a damaged record is
        // refused alike on both paths. It must come before the index is used on `has_child` and
        // `revs`.
        if (*parent >= i) return std::unexpected(DbError::database("corrupt document record: bad parent index"));
        has_child[*parent] = true;
        // A root at 3 with a child stored as 5 fails this test: the tree would count the child as
        // 4, so comparing stored positions could pick another winner or give a wrong revision
        // text.
        if (revs[i].pos != revs[*parent].pos + 1) stored_positions = false;
    }
    // The tree counts generations from each root; only a record that disagrees needs it built.
    if (!stored_positions) {
        TRY_ASSIGN(doc, decode_doc_record(bytes));
        return WinnerRead{.from_tree = tree_winner(doc.tree)};
    }
    // The tree's leaf order: live before deleted, then higher generation, then higher hash. Leaves equal in
    // all three give the same answer, so which of them wins does not matter.
    WinnerRead out;
    const InputRevNode* best = nullptr;
    for (std::size_t i = 0; i < revs.size(); ++i) {
        // With leaves 2-b live, 5-a deleted and 2-c live, 2-b is taken first, 5-a loses although
        // its generation is higher, and 2-c wins by its hash. The result is 2-c with two live
        // leaves.
        if (has_child[i]) continue;
        const InputRevNode& leaf = revs[i];
        if (!leaf.deleted) ++out.live_leaves;
        if (best == nullptr ||
            (leaf.deleted != best->deleted ? !leaf.deleted
                 : leaf.pos != best->pos   ? leaf.pos > best->pos
                                           : leaf.hash.text() > best->hash.text())) {
            best = &leaf;
        }
    }
    if (best != nullptr) out.leaf = WinnerLeaf{best->hash.text(), best->pos, best->deleted};
    return out;
}

}  // namespace

// The revision text is built here, which copies the hash out of `scratch` and frees the result
// from its next use. Without a leaf, the tree's answer is passed on, which is empty when there was
// no tree or it had no leaf.
std::expected<std::optional<DocWinner>, DbError> decode_doc_winner(std::string_view bytes, DocWinnerRecord& scratch) {
    TRY_ASSIGN(read, read_doc_winner(bytes, scratch));
    if (!read.leaf) return std::move(read.from_tree);
    return DocWinner{Revision::to_string_at(read.leaf->hash, read.leaf->pos), read.leaf->deleted, read.live_leaves};
}

// Writes the winner's revision into storage the caller reuses instead of a new string. When
// nothing is returned, or on an error, `rev` keeps its former text, so it may be read only after a
// result.
std::expected<std::optional<DocWinnerState>, DbError> decode_doc_winner(std::string_view bytes,
                                                                        DocWinnerRecord& scratch, RevText& rev) {
    TRY_ASSIGN(read, read_doc_winner(bytes, scratch));
    if (read.leaf) {
        rev.assign_at(read.leaf->hash, read.leaf->pos);
        return DocWinnerState{read.leaf->deleted, read.live_leaves};
    }
    if (!read.from_tree) return std::optional<DocWinnerState>();
    rev.assign(read.from_tree->rev);
    return DocWinnerState{read.from_tree->deleted, read.from_tree->live_leaves};
}

// No value means undecided, and is not the same as false: the caller then has to ask the tree. The
// texts are checked in order and the first one not held ends the search with false, even if a
// later one would not parse. An empty list is held by any record that passes the checks on its
// nodes.
std::optional<bool> doc_holds_revs(std::string_view bytes, const std::vector<std::string>& revs,
                                   DocWinnerRecord& scratch) {
    if (bytes.starts_with(LEGACY_DOC_PREFIX) || !scratch.read_json(bytes)) return std::nullopt;
    const auto& nodes = scratch.revs;
    // Only where each node's generation is the one the tree counts does a node of the same generation and hash
    // mean the tree holds that revision.
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        const auto parent = nodes[i].parent;
        if (!parent) continue;
        if (*parent >= i || nodes[i].pos != nodes[*parent].pos + 1) return std::nullopt;
    }
    for (const std::string& text : revs) {
        const auto rev = parse_rev(text);
        if (!rev) return std::nullopt;
        const bool held = std::any_of(nodes.begin(), nodes.end(), [&](const InputRevNode& node) {
            // Hashes are compared byte for byte as parsed, so the texts should already be in
            // canonical spelling.
            return node.pos == rev->pos && node.hash.text() == rev->hash;
        });
        if (!held) return false;
    }
    return true;
}

std::expected<std::optional<StoredDoc>, DbError> read_doc_record(const tlvd::ReadOnlyTable& docs, std::string_view id) {
    return read_doc_record_in(docs, id);
}

std::expected<std::optional<StoredDoc>, DbError> read_doc_record_rw(const tlvd::Table& docs, std::string_view id) {
    return read_doc_record_in(docs, id);
}

// ---- revision bodies --------------------------------------------------------------------------------------

std::expected<std::optional<RevDataRecord>, DbError> read_rev_data(const tlvd::ReadOnlyTable& rev_data,
                                                                   std::string_view id, std::string_view rev) {
    return read_rev_data_in(rev_data, id, rev);
}

std::expected<std::optional<RevDataRecord>, DbError> read_rev_data_rw(const tlvd::Table& rev_data, std::string_view id,
                                                                      std::string_view rev) {
    return read_rev_data_in(rev_data, id, rev);
}

std::expected<std::optional<AttachmentRecords>, DbError> read_rev_attachments(const tlvd::ReadOnlyTable& rev_data,
                                                                              std::string_view id,
                                                                              std::string_view rev) {
    // Uses the same key as the full body reading; only the record type decoded from the value
    // differs.
    TRY_ASSIGN(found, lookup(rev_data, rev_data_key(id, rev)));
    if (!found) return std::optional<AttachmentRecords>();
    auto decoded = RevAttachmentsRecord::from_json(as_text(found->value_bytes()));
    if (!decoded) return std::unexpected(json_error(decoded.error()));
    return std::optional<AttachmentRecords>(std::move(decoded->attachments));
}

std::expected<std::vector<std::string>, DbError> rev_data_keys(const tlvd::ReadOnlyTable& rev_data,
                                                               std::string_view id) {
    return rev_data_keys_in(rev_data, id);
}

std::expected<std::vector<std::string>, DbError> rev_data_keys_rw(const tlvd::Table& rev_data, std::string_view id) {
    return rev_data_keys_in(rev_data, id);
}

std::expected<void, DbError> remove_rev_data_except(tlvd::Table& rev_data, std::string_view id,
                                                    const std::set<std::string>& keep) {
    // The keys are collected in full before the first removal, so the table is not changed while a
    // range over it is being walked.
    TRY_ASSIGN(keys, rev_data_keys_in(rev_data, id));
    for (const auto& key : keys) {
        // A body key is the id, one separating byte and the revision text. For the id "ab" the
        // revision therefore starts at offset 3.
        const std::string rev = key.substr(id.size() + 1);
        if (!keep.empty() && keep.contains(rev)) continue;
        TRY(stored(rev_data.remove(tlvd::Key(key))));
    }
    return {};
}

std::expected<boost::json::value, DbError> decode_body_value(std::string_view bytes) {
    auto decoded = decode_deep_value(bytes, MAX_JSON_DEPTH);
    if (!decoded) return std::unexpected(json_error(decoded.error()));
    return std::move(*decoded);
}

// Gathers pointers to the members, sorts them by name and only then moves the values, so nothing
// is copied on the way to the ordered object. A body with "b", "_rev" and "A" for a live document
// gives "A", "_id", "_rev", "b", with "_rev" taken from the argument.
boost::json::object doc_json_from_body(std::string_view id, std::string_view rev, boost::json::value body,
                                       bool deleted) {
    // The body's values move into the document; their names stay in the body, which outlives the copy.
    std::vector<std::pair<std::string_view, boost::json::value*>> members;
    if (auto* object = body.if_object()) {
        members.reserve(object->size() + 3);
        for (auto& member : *object) {
            const std::string_view key = member.key();
            // The members set below replace the body's own of the same name, so these must be left
            // out or the name would be listed twice. "_deleted" is dropped only for a deletion, as
            // only then is it set again.
            if (key == "_id" || key == "_rev" || (deleted && key == "_deleted")) continue;
            members.emplace_back(key, &member.value());
        }
    }
    boost::json::value id_value(id);
    boost::json::value rev_value(rev);
    boost::json::value deleted_value(true);
    members.emplace_back("_id", &id_value);
    members.emplace_back("_rev", &rev_value);
    if (deleted) members.emplace_back("_deleted", &deleted_value);
    std::sort(members.begin(), members.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    boost::json::object out;
    out.reserve(members.size());
    for (const auto& [key, value] : members) out.emplace(key, std::move(*value));
    return out;
}

namespace {

// Bodies are stored with their names in order, so the document's members can be set while it is read, with
// "_deleted" where `deleted` says. Nothing where the body is not an object in stored order or the record is
// refused: the general reading takes those and words the errors.
std::optional<RevDataDoc> take_stored_doc(std::string_view id, std::string_view rev, std::string_view rev_data_bytes,
                                          bool deleted, boost::json::storage_ptr storage = {}) {
    // Listed in name order, to be merged into a body read in that same order. "_deleted" sorts
    // first, so a live document leaves it out by starting at the second entry.
    const cj::SortedMember set[] = {{"_deleted", true}, {"_id", id}, {"_rev", rev}};
    RevDataDoc record;
    record.data.members = deleted ? std::span(set) : std::span(set).subspan(1);
    record.data.storage = std::move(storage);
    if (!record.read_json(rev_data_bytes) || !record.data.doc) return std::nullopt;
    return record;
}

// A listed document names its attachments as stubs, as a read of the document does when no data is asked for.
// The member takes its place in name order.
void set_attachment_stubs(boost::json::object& doc, const AttachmentRecords& records) {
    // The object is rebuilt because a plain insertion would put the new member at the end. Members
    // "A", "_id" and "z" become "A", "_attachments", "_id", "z". Where the body already has
    // "_attachments", the stubs take its place.
    if (records.empty()) return;
    constexpr std::string_view NAME = "_attachments";
    boost::json::value stubs(attachment_stubs_json(records, doc.storage()));
    // Uses the document's own storage, so that the members and the finished object can be moved
    // instead of copied.
    boost::json::object out(doc.storage());
    out.reserve(doc.size() + 1);
    bool placed = false;
    for (auto& member : doc) {
        if (!placed && member.key() >= NAME) {
            out.emplace(NAME, std::move(stubs));
            placed = true;
            if (member.key() == NAME) continue;
        }
        out.emplace(member.key(), std::move(member.value()));
    }
    if (!placed) out.emplace(NAME, std::move(stubs));
    doc = std::move(out);
}

}  // namespace

std::expected<boost::json::object, DbError> doc_json_from_stored(std::string_view id, std::string_view rev,
                                                                 std::string_view rev_data_bytes, bool deleted,
                                                                 boost::json::storage_ptr storage) {
    // `storage` is handed over as a copy because the general reading below needs it again when
    // this one gives nothing.
    if (auto record = take_stored_doc(id, rev, rev_data_bytes, deleted, storage)) {
        boost::json::object doc = std::move(record->data.doc->get_object());
        set_attachment_stubs(doc, record->attachments);
        return doc;
    }
    auto body = decode_deep_rev_data(rev_data_bytes, MAX_JSON_DEPTH);
    if (!body) return std::unexpected(json_error(body.error()));
    // The general reading builds in default storage first; this constructor moves the object when
    // `storage` is the same and otherwise copies it there. Only the result is certain to live in
    // `storage`.
    boost::json::object doc(doc_json_from_body(id, rev, std::move(body->data.value), deleted), storage);
    set_attachment_stubs(doc, body->attachments);
    return doc;
}

std::expected<std::optional<StoredRevisionDoc>, DbError> read_revision_doc(const tlvd::ReadOnlyTable& rev_data,
                                                                           std::string_view id, std::string_view rev) {
    TRY_ASSIGN(found, lookup(rev_data, rev_data_key(id, rev)));
    if (!found) return std::optional<StoredRevisionDoc>();
    const std::string_view bytes = as_text(found->value_bytes());
    // The record's own flag decides "_deleted"; nearly every revision read is live, so that reading comes first.
    for (const bool deleted : {false, true}) {
        auto record = take_stored_doc(id, rev, bytes, deleted);
        if (!record) break;
        if (record->deleted == deleted) {
            return StoredRevisionDoc{std::move(record->data.doc->get_object()), std::move(record->attachments)};
        }
    }
    auto body = decode_deep_rev_data(bytes, MAX_JSON_DEPTH);
    if (!body) return std::unexpected(json_error(body.error()));
    return StoredRevisionDoc{doc_json_from_body(id, rev, std::move(body->data.value), body->deleted),
                             std::move(body->attachments)};
}

DbError into_db_error(const DocResult& result) {
    const std::string reason = result.reason.value_or("");
    // Narrower than a put's result: only a conflict and a missing document keep their kind, with the reason.
    switch (result.error.value_or(DbErrorKind::BadRequest)) {
        case DbErrorKind::Conflict:
            return DbError::conflict();
        case DbErrorKind::NotFound:
            return DbError::not_found(reason);
        default:
            return DbError::bad_request(reason);
    }
}

// Walks with a stack of its own instead of recursion, so a very long history cannot exhaust the
// call stack. Leaves keep their status. `changed` is only ever set to true, so a caller can start
// it as false and pass it through several roots to learn whether the record needs writing.
void mark_inner_missing(RevNode& node, bool& changed) {
    std::vector<RevNode*> stack{&node};
    while (!stack.empty()) {
        RevNode* current = stack.back();
        stack.pop_back();
        if (current->children.empty()) continue;
        if (current->status == RevStatus::Available) {
            current->status = RevStatus::Missing;
            changed = true;
        }
        for (auto& child : current->children) stack.push_back(&child);
    }
}

// ---- metadata and attachment bytes -------------------------------------------------------------------------

std::expected<MetaRecord, DbError> read_meta_record(const tlvd::ReadOnlyTable& meta) {
    return read_meta_record_in(meta);
}

std::expected<MetaRecord, DbError> read_meta_record_rw(const tlvd::Table& meta) { return read_meta_record_in(meta); }

std::expected<void, DbError> write_meta_record(tlvd::Table& meta, const MetaRecord& record) {
    TRY(stored(meta.insert(tlvd::Key(META_KEY), record.to_json())));
    return {};
}

// The record is made first, so a failure there leaves the table untouched. Both entries go through
// the caller's write transaction, so they are committed together.
std::expected<void, DbError> write_fresh_meta(tlvd::Table& meta) {
    TRY_ASSIGN(record, MetaRecord::fresh());
    TRY(write_meta_record(meta, record));
    TRY(stored(meta.insert(tlvd::Key(BODIES_KEY), BODIES_WRITTEN_SORTED)));
    return {};
}

std::expected<bool, DbError> bodies_written_sorted(const tlvd::ReadOnlyTable& meta) {
    TRY_ASSIGN(found, lookup(meta, BODIES_KEY));
    // A database without the mark, or with another value under its key, answers false and not an
    // error.
    return found && as_text(found->value_bytes()) == BODIES_WRITTEN_SORTED;
}

std::expected<std::optional<std::string>, DbError> read_attachment_data(const tlvd::ReadOnlyTable& attachments,
                                                                        std::string_view digest) {
    return read_attachment_data_in(attachments, digest);
}

std::expected<std::optional<std::string>, DbError> read_attachment_data_rw(const tlvd::Table& attachments,
                                                                           std::string_view digest) {
    return read_attachment_data_in(attachments, digest);
}

}  // namespace dorvikdb
