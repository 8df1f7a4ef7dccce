#include "readers.hpp"

#include "deep_json.hpp"
#include "tables.hpp"

#include <common/json.hpp>
#include <common/json_plain_run.hpp>
#include <common/thread.hpp>
#include <common/try.hpp>

#include <boost/container/small_vector.hpp>

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>
#include <span>
#include <utility>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace dorvikdb {

using namespace std::string_view_literals;

namespace cj = common::json;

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
        std::reverse(node.children.begin(), node.children.end());
        if (const auto parent = record.revs[i].parent) {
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
    if (auto record = LegacyDocRecord::from_json(bytes)) return std::move(*record).into_tree();
    // Long histories nest deeper than the reader's limit: decode again without it, on a large stack.
    try {
        auto ran = common::run_on_thread(
            LEGACY_DECODE_THREAD, LEGACY_DECODE_STACK,
            [copy = std::string(bytes)]() mutable { return LegacyDocRecord::from_json_on_thread(std::move(copy)); });
        if (!ran) return std::unexpected(DbError::database(ran.error().message()));
        return std::move(*ran);
    } catch (...) {
        return std::unexpected(DbError::database("legacy record decoding panicked"));
    }
}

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
    return std::optional<std::string>(std::string(as_text(found->value_bytes())));
}

}  // namespace

std::expected<StoredDoc, DbError> decode_doc_record(std::string_view bytes) {
    if (bytes.starts_with(LEGACY_DOC_PREFIX)) return decode_legacy(bytes);
    auto record = DocRecord::from_json(bytes);
    if (!record) return std::unexpected(corrupt(record.error()));
    return tree_from_flat(std::move(*record));
}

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

void RevText::assign(std::string_view text) {
    size_ = text.size();
    if (size_ <= INLINE) {
        std::copy(text.begin(), text.end(), inline_.data());
    } else {
        long_.assign(text);
    }
}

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
    std::string_view hash;
    uint64_t pos = 0;
    bool deleted = false;
};

struct WinnerRead {
    std::optional<WinnerLeaf> leaf;
    std::size_t live_leaves = 0;
    std::optional<DocWinner> from_tree;
};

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
    if (revs.size() > INLINE_NODES) {
        heap_marks = std::make_unique<bool[]>(revs.size());
        has_child = heap_marks.get();
    }
    bool stored_positions = true;  // every child one generation below its parent, as written
    for (std::size_t i = 0; i < revs.size(); ++i) {
        const auto parent = revs[i].parent;
        if (!parent) continue;
        if (*parent >= i) return std::unexpected(DbError::database("corrupt document record: bad parent index"));
        has_child[*parent] = true;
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

std::expected<std::optional<DocWinner>, DbError> decode_doc_winner(std::string_view bytes, DocWinnerRecord& scratch) {
    TRY_ASSIGN(read, read_doc_winner(bytes, scratch));
    if (!read.leaf) return std::move(read.from_tree);
    return DocWinner{Revision::to_string_at(read.leaf->hash, read.leaf->pos), read.leaf->deleted, read.live_leaves};
}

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
    TRY_ASSIGN(keys, rev_data_keys_in(rev_data, id));
    for (const auto& key : keys) {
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

boost::json::object doc_json_from_body(std::string_view id, std::string_view rev, boost::json::value body,
                                       bool deleted) {
    // The body's values move into the document; their names stay in the body, which outlives the copy.
    std::vector<std::pair<std::string_view, boost::json::value*>> members;
    if (auto* object = body.if_object()) {
        members.reserve(object->size() + 3);
        for (auto& member : *object) {
            const std::string_view key = member.key();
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
    if (records.empty()) return;
    constexpr std::string_view NAME = "_attachments";
    boost::json::value stubs(attachment_stubs_json(records, doc.storage()));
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
    if (auto record = take_stored_doc(id, rev, rev_data_bytes, deleted, storage)) {
        boost::json::object doc = std::move(record->data.doc->get_object());
        set_attachment_stubs(doc, record->attachments);
        return doc;
    }
    auto body = decode_deep_rev_data(rev_data_bytes, MAX_JSON_DEPTH);
    if (!body) return std::unexpected(json_error(body.error()));
    boost::json::object doc(doc_json_from_body(id, rev, std::move(body->data.value), deleted), storage);
    set_attachment_stubs(doc, body->attachments);
    return doc;
}

namespace {

// Reads text as the sorted writer writes it, and only that: no whitespace, names in ascending order without
// repeats, strings escaped as the writer escapes them, numbers in the writer's spelling. Such a text is the one
// the writer gives again for the value it reads as, so it can be copied into a reply unread.
class WrittenText {
public:
    WrittenText(std::string_view text, std::size_t max_depth)
        : begin_(text.data()), end_(text.data() + text.size()), max_depth_(max_depth) {
        mark_quotes(text);
    }

    // Past the string at `at`; `escaped` says whether it holds an escape.
    std::optional<std::size_t> string_end(std::size_t at, bool& escaped) const {
        return offset(string_stop(begin_ + at, escaped));
    }

    // Past the value at `at`.
    std::optional<std::size_t> value_end(std::size_t at) {
        return offset(quotes_only_ && max_depth_ <= PLAIN_DEPTH ? plain_value_stop(begin_ + at)
                                                                : value_stop(begin_ + at));
    }

    // Whether `name` sorts after `last`, bytes compared unsigned. Names are short and mostly differ early: a
    // loop here costs less than the call a general comparison makes.
    static bool name_after(std::string_view last, std::string_view name) {
        const std::size_t common = std::min(last.size(), name.size());
        for (std::size_t i = 0; i < common; ++i) {
            const auto a = static_cast<unsigned char>(last[i]);
            const auto b = static_cast<unsigned char>(name[i]);
            if (a != b) return a < b;
        }
        return last.size() < name.size();
    }

    // Where the members a splice sets go among the outermost object's own, found as the walk passes its names:
    // each before the first member whose name sorts after it, or at the close. Only the names up to the last
    // set one are compared, and nothing is kept of the others.
    class SetPlaces {
    public:
        // `names` ascending, at most three.
        explicit SetPlaces(std::span<const std::string_view> names) : names_(names) {}

        // A member named `name` whose quote is at `at`; false where the splice sets that name itself.
        [[gnu::always_inline]] bool pass(std::string_view name, std::size_t at) {
            for (; next_ < names_.size(); ++next_) {
                const std::string_view set = names_[next_];
                if (!name_after(set, name)) return name != set;
                places_[next_] = at;
            }
            return true;
        }
        // Where the `k`th set member goes, `close` being where the object closes.
        std::size_t place(std::size_t k, std::size_t close) const { return k < next_ ? places_[k] : close; }

    private:
        std::span<const std::string_view> names_;
        std::array<std::size_t, 3> places_{};
        std::size_t next_ = 0;  // the set members placed so far
    };
    // value_end() of an object then places the set members here.
    void place_set_members(SetPlaces* places) { top_ = places; }

private:
    struct Open {
        bool object = false;
        std::string_view last_name;
        bool named = false;
    };

    std::optional<std::size_t> offset(const char* p) const {
        if (p == nullptr) return std::nullopt;
        return static_cast<std::size_t>(p - begin_);
    }

    // Every reading below works on pointers into the text and answers null for a text it refuses: a listing
    // reads every body it sends this way, so the reading is kept to one pass without copies.
    [[gnu::always_inline]] const char* string_stop(const char* p, bool& escaped) const {
        escaped = false;
        if (p >= end_ || *p != '"') return nullptr;
        ++p;
        if (quotes_only_) return next_quote_stop(p);
        return escaped_string_stop(p, escaped);
    }

    // The bodies a listing reads are mostly short and hold no byte the writer escapes. Those have their
    // quotes marked in one pass over the whole text, and every string then ends at the next quote: the same
    // answer the scan below gives for such a text, without a scan of its own per string.
    static constexpr std::size_t MARKED_BYTES = 4096;
    void mark_quotes(std::string_view text) {
        if (text.size() > MARKED_BYTES) return;
        const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
        const std::size_t size = text.size();
        std::size_t i = 0;
        bool special = false;
#if defined(__SSE2__)
        const __m128i last_control = _mm_set1_epi8(0x1F);
        const __m128i quote = _mm_set1_epi8('"');
        const __m128i backslash = _mm_set1_epi8('\\');
        __m128i specials = _mm_setzero_si128();
        // The quotes of the sixteen bytes at `at`, noting any byte the writer escapes.
        const auto quotes_at = [&] [[gnu::always_inline]] (std::size_t at) -> uint64_t {
            const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + at));
            specials = _mm_or_si128(specials, _mm_or_si128(_mm_cmpeq_epi8(_mm_min_epu8(chunk, last_control), chunk),
                                                           _mm_cmpeq_epi8(chunk, backslash)));
            return static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(chunk, quote)));
        };
        // A word's bits are gathered in a register and stored once: or-ing each step into the stored word made
        // the walk's first reads wait on four stores a word.
        for (; i + 64 <= size; i += 64) {
            quotes_[i >> 6] = quotes_at(i) | quotes_at(i + 16) << 16 | quotes_at(i + 32) << 32 | quotes_at(i + 48) << 48;
        }
        if (i < size) {
            uint64_t word = 0;
            std::size_t at = i;
            for (; at + 16 <= size; at += 16) word |= quotes_at(at) << (at - i);
            if (at < size && size >= 16) {
                // The last bytes, in the sixteen that end the text: those looked at before count again, to no
                // effect.
                word |= (quotes_at(size - 16) >> (16 - (size - at))) << (at - i);
                at = size;
            }
            for (; at < size; ++at) {
                if (bytes[at] == '"') word |= uint64_t{1} << (at - i);
                if (bytes[at] == '\\' || bytes[at] < 0x20) special = true;
            }
            quotes_[i >> 6] = word;
            i = size;
        }
        special = special || _mm_movemask_epi8(specials) != 0;
#else
        std::fill_n(quotes_.begin(), (size + 63) / 64, uint64_t{0});
#endif
        for (; i < size; ++i) {
            if (bytes[i] == '"') quotes_[i >> 6] |= uint64_t{1} << (i & 63);
            if (bytes[i] == '\\' || bytes[i] < 0x20) special = true;
        }
        quotes_only_ = !special;
    }

    // Past the first quote at or after `p`; null where there is none.
    [[gnu::always_inline]] const char* next_quote_stop(const char* p) const {
        auto at = static_cast<std::size_t>(p - begin_);
        const auto size = static_cast<std::size_t>(end_ - begin_);
        if (at >= size) return nullptr;
        std::size_t word = at >> 6;
        uint64_t bits = quotes_[word] >> (at & 63);
        if (bits != 0) return p + std::countr_zero(bits) + 1;
        for (++word; word * 64 < size; ++word) {
            if (quotes_[word] != 0) return begin_ + word * 64 + std::countr_zero(quotes_[word]) + 1;
        }
        return nullptr;
    }

    // The general scan, for a text that holds escapes or control bytes (or is too long to be marked).
    [[gnu::noinline]] const char* escaped_string_stop(const char* p, bool& escaped) const {
        for (;;) {
            // The bytes the writer copies as they stand are skipped many at a time.
            p = cj::plain_run_end(p, end_);
            if (p >= end_) return nullptr;
            const auto c = static_cast<unsigned char>(*p);
            if (c == '"') return p + 1;
            if (c < 0x20) return nullptr;
            escaped = true;
            const std::size_t length = escape_length(p);
            if (length == 0) return nullptr;
            p += length;
        }
    }

    const char* value_stop(const char* p) {
        open_.clear();
        for (;;) {
            if (p >= end_) return nullptr;
            const char c = *p;
            if (c == '{' || c == '[') {
                if (open_.size() >= max_depth_) return nullptr;
                const bool object = c == '{';
                ++p;
                if (p < end_ && *p == (object ? '}' : ']')) {
                    ++p;
                } else {
                    Open& opened = open_.emplace_back();
                    opened.object = object;
                    if (object && (p = name_stop(p)) == nullptr) return nullptr;
                    continue;
                }
            } else if ((p = scalar_stop(p)) == nullptr) {
                return nullptr;
            }
            // After a value: the next member or element, or the close of as many containers as end here.
            for (;;) {
                if (open_.empty()) return p;
                if (p >= end_) return nullptr;
                Open& inner = open_.back();
                if (*p == ',') {
                    ++p;
                    if (inner.object && (p = name_stop(p)) == nullptr) return nullptr;
                    break;
                }
                if (*p != (inner.object ? '}' : ']')) return nullptr;
                open_.pop_back();
                ++p;
            }
        }
    }

    // value_stop() for a marked text without a byte the writer escapes, which is what nearly every body is: each
    // string ends at the next quote, and the reading's state is held in locals, which writes through members
    // made the compiler reload at every step. It takes and refuses exactly what value_stop() does.
    static constexpr std::size_t PLAIN_DEPTH = cj::RECORD_DEPTH;
    const char* plain_value_stop(const char* p) {
        struct Level {
            const char* last;  // the last name read, null before the first (an object's)
            std::size_t last_size;
            bool object;
        };
        Level open[PLAIN_DEPTH];  // set as each level opens
        std::size_t depth = 0;
        const char* const begin = begin_;
        const char* const end = end_;
        // The size is taken from the ends where a string needs it: held apart it took a register the walk's own
        // state wanted.
        const uint64_t* const quotes = quotes_.data();
        SetPlaces* const top = top_;
        // Past the quote that ends the string whose text starts at `at`.
        const auto string_end = [&] [[gnu::always_inline]] (const char* at) -> const char* {
            const auto size = static_cast<std::size_t>(end - begin);
            const auto i = static_cast<std::size_t>(at - begin);
            if (i >= size) return nullptr;
            std::size_t word = i >> 6;
            const uint64_t bits = quotes[word] >> (i & 63);
            if (bits != 0) return at + std::countr_zero(bits) + 1;
            for (++word; word * 64 < size; ++word) {
                if (quotes[word] != 0) return begin + word * 64 + std::countr_zero(quotes[word]) + 1;
            }
            return nullptr;
        };
        for (;;) {
            // A value at `p`.
            if (p >= end) return nullptr;
            const char c = *p;
            if (c == '"') {
                if ((p = string_end(p + 1)) == nullptr) return nullptr;
            } else if (c == '{' || c == '[') {
                if (depth >= max_depth_) return nullptr;
                const bool object = c == '{';
                ++p;
                if (p < end && *p == (object ? '}' : ']')) {
                    ++p;
                } else {
                    Level& level = open[depth++];
                    level.last = nullptr;
                    level.last_size = 0;
                    level.object = object;
                    if (object) goto name;
                    continue;
                }
            } else {
                // The short integers scalar_stop() takes first, without the call; anything else goes to it.
                const char* q = p;
                while (q < end && *q >= '0' && *q <= '9') ++q;
                const auto digits = static_cast<std::size_t>(q - p);
                const bool number_ends = q == end || (*q != '.' && *q != 'e' && *q != 'E' && *q != '-' && *q != '+');
                if (digits > 0 && digits <= 18 && number_ends && (digits == 1 || *p != '0')) {
                    p = q;
                } else if ((p = scalar_stop(p)) == nullptr) {
                    return nullptr;
                }
            }
            // After a value: the next member or element, or the close of as many containers as end here.
            for (;;) {
                if (depth == 0) return p;
                if (p >= end) return nullptr;
                const Level& inner = open[depth - 1];
                if (*p == ',') {
                    ++p;
                    if (inner.object) goto name;
                    break;
                }
                if (*p != (inner.object ? '}' : ']')) return nullptr;
                --depth;
                ++p;
            }
            continue;
        name:
            // A member's name and its colon, the name above the one before it in its object; read in one place so
            // the walk keeps its state in registers.
            {
                if (p >= end || *p != '"') return nullptr;
                const char* const stop = string_end(p + 1);
                if (stop == nullptr || stop >= end || *stop != ':') return nullptr;
                const std::string_view name(p + 1, static_cast<std::size_t>(stop - p - 2));
                Level& level = open[depth - 1];
                if (level.last != nullptr && !name_after(std::string_view(level.last, level.last_size), name)) {
                    return nullptr;
                }
                level.last = name.data();
                level.last_size = name.size();
                if (depth == 1 && top != nullptr && !top->pass(name, static_cast<std::size_t>(p - begin))) {
                    return nullptr;
                }
                p = stop + 1;
            }
        }
    }

    // The length of the escape at `p`, where it is the one the writer writes; 0 otherwise.
    std::size_t escape_length(const char* p) const {
        if (end_ - p < 2) return 0;
        switch (p[1]) {
            case '"':
            case '\\':
            case 'b':
            case 'f':
            case 'n':
            case 'r':
            case 't':
                return 2;
            case 'u':
                break;
            default:
                return 0;
        }
        if (end_ - p < 6) return 0;
        unsigned code = 0;
        const auto [stop, ec] = std::from_chars(p + 2, p + 6, code, 16);
        if (ec != std::errc() || stop != p + 6 || code >= 0x20) return 0;
        const char letter = static_cast<char>(code);
        std::string written;
        cj::write_string(written, std::string_view(&letter, 1));
        return written.substr(1, written.size() - 2) == std::string_view(p, 6) ? 6 : 0;
    }

    // Past a member's name and its colon, the name above the one before it; null otherwise. Inlined: a call per
    // member cost more than the reading it made.
    [[gnu::always_inline]] const char* name_stop(const char* p) {
        bool escaped = false;
        const char* const stop = string_stop(p, escaped);
        // Escaped names compare by what they stand for: left to the general reading.
        if (stop == nullptr || escaped || stop >= end_ || *stop != ':') return nullptr;
        Open& inner = open_.back();
        const std::string_view name(p + 1, static_cast<std::size_t>(stop - p - 2));
        if (inner.named && !name_after(inner.last_name, name)) return nullptr;
        inner.last_name = name;
        inner.named = true;
        if (top_ != nullptr && open_.size() == 1 && !top_->pass(name, static_cast<std::size_t>(p - begin_))) {
            return nullptr;
        }
        return stop + 1;
    }

    bool starts_with(const char* p, std::string_view word) const {
        return static_cast<std::size_t>(end_ - p) >= word.size() && std::memcmp(p, word.data(), word.size()) == 0;
    }

    const char* scalar_stop(const char* p) {
        switch (*p) {
            case '"': {
                bool escaped = false;
                return string_stop(p, escaped);
            }
            case 't':
                return starts_with(p, "true") ? p + 4 : nullptr;
            case 'f':
                return starts_with(p, "false") ? p + 5 : nullptr;
            case 'n':
                return starts_with(p, "null") ? p + 4 : nullptr;
            default:
                break;
        }
        // Most numbers are short integers without a sign: eighteen digits or fewer always fit 64 bits.
        const char* q = p;
        while (q < end_ && *q >= '0' && *q <= '9') ++q;
        const auto digits = static_cast<std::size_t>(q - p);
        const bool number_ends = q == end_ || (*q != '.' && *q != 'e' && *q != 'E' && *q != '-' && *q != '+');
        if (digits > 0 && digits <= 18 && number_ends && (digits == 1 || *p != '0')) return q;
        return number_stop(p);
    }

    // Every other number: the writer's spelling of what it reads as, and nothing else.
    const char* number_stop(const char* p) {
        const std::string_view rest(p, static_cast<std::size_t>(end_ - p));
        const std::size_t length = std::min(rest.find_first_not_of("-+.eE0123456789"), rest.size());
        if (length == 0) return nullptr;
        const std::string_view number = rest.substr(0, length);
        const char* last = number.data() + number.size();
        if (number.find_first_of(".eE") == std::string_view::npos) {
            // "-0" reads as a double, and digits beyond 64 bits as one too: the writer spells those otherwise.
            const std::string_view digits = number.starts_with('-') ? number.substr(1) : number;
            if (digits.empty() || (digits.size() > 1 && digits.front() == '0') || number == "-0") return nullptr;
            if (digits.find_first_not_of("0123456789") != std::string_view::npos) return nullptr;
            const auto whole = [&](auto value) {
                const auto [stop, ec] = std::from_chars(number.data(), last, value);
                return ec == std::errc() && stop == last;
            };
            const bool fits = whole(int64_t{0}) || (!number.starts_with('-') && whole(uint64_t{0}));
            return fits ? last : nullptr;
        }
        double value = 0;
        const auto [stop, ec] = std::from_chars(number.data(), last, value);
        if (ec != std::errc() || stop != last || !std::isfinite(value)) return nullptr;
        scratch_.clear();
        cj::write_double(scratch_, value);
        return scratch_ == number ? last : nullptr;
    }

    const char* begin_;
    const char* end_;
    std::size_t max_depth_;
    boost::container::small_vector<Open, 16> open_;
    std::string scratch_;        // a double as the writer spells it
    SetPlaces* top_ = nullptr;  // where the outermost object's names place the set members
    bool quotes_only_ = false;   // the text is marked and holds no byte the writer escapes
    // A bit for each quote of a marked text; only the words the text covers are set.
    std::array<uint64_t, MARKED_BYTES / 64> quotes_;
};

// A stored body checked, with where the set members go among its own members: what a splice writes from.
struct PlannedDoc {
    std::string_view body;
    std::array<std::size_t, 3> places{};  // of "_deleted", "_id" and "_rev"
    bool deleted = false;                 // "_deleted" is set too
};

// Whether a sorted text's set members all go before its first member: their names start with '_', so a first
// name whose first byte lies above it sorts after them all, escaped or not (nearly every body: its names start in
// lower case). Any other body is walked.
bool set_members_lead(std::string_view body) {
    return body.size() >= 4 && body[1] == '"' && static_cast<unsigned char>(body[2]) > '_';
}

// The body of a record in the writer's own form, and where the set members go; nothing for any other record.
// `written_sorted`: the body is the sorted writer's own text (bodies_written_sorted()), so only where the set
// members go is read of it; any other body is walked whole and taken only where it is that text.
std::optional<PlannedDoc> plan_doc_text(std::string_view rev_data_bytes, bool deleted, bool written_sorted) {
    constexpr std::string_view HEAD = R"({"data":)";
    constexpr std::string_view LIVE_TAIL = R"(,"deleted":false})";
    constexpr std::string_view DELETED_TAIL = R"(,"deleted":true})";
    if (!rev_data_bytes.starts_with(HEAD)) return std::nullopt;
    std::string_view body = rev_data_bytes.substr(HEAD.size());
    if (body.ends_with(LIVE_TAIL)) {
        body.remove_suffix(LIVE_TAIL.size());
    } else if (body.ends_with(DELETED_TAIL)) {
        body.remove_suffix(DELETED_TAIL.size());
    } else {
        return std::nullopt;
    }
    if (body.size() < 2 || body.front() != '{' || body.back() != '}') return std::nullopt;
    PlannedDoc plan{body, {}, deleted};
    if (written_sorted && set_members_lead(body)) {
        plan.places.fill(1);
        return plan;
    }
    // The nesting the general reading allows a value inside the body, which itself sits in the record.
    constexpr std::size_t MAX_VALUE_DEPTH = cj::RECORD_DEPTH - 2;
    static constexpr std::array<std::string_view, 3> SET_NAMES = {"_deleted", "_id", "_rev"};
    const std::size_t skipped = deleted ? 0 : 1;  // "_deleted" is set on a deletion only
    WrittenText::SetPlaces places(std::span<const std::string_view>(SET_NAMES).subspan(skipped));
    // One pass over the whole body checks it and finds where the set members go among its own.
    WrittenText written(body, MAX_VALUE_DEPTH + 1);
    written.place_set_members(&places);
    if (written.value_end(0) != body.size()) return std::nullopt;
    for (std::size_t k = 0; k + skipped < SET_NAMES.size(); ++k) {
        plan.places[k + skipped] = places.place(k, body.size() - 1);
    }
    return plan;
}

// Writes into room set aside beforehand: a row is many short pieces, and std::string checked its room and
// moved its end at each.
class RawText {
public:
    RawText(char* begin, std::size_t at) : begin_(begin), at_(begin + at) {}
    char* at() const { return at_; }
    std::size_t offset() const { return static_cast<std::size_t>(at_ - begin_); }
    void put(char c) { *at_++ = c; }
    void put(std::string_view text) {
        std::memcpy(at_, text.data(), text.size());
        at_ += text.size();
    }
    // `text` as write_string writes it; most need no escape.
    void put_string(std::string_view text) {
        const char* const end = text.data() + text.size();
        if (cj::plain_run_end(text.data(), end) != end) {
            std::string escaped;
            cj::write_string(escaped, text);
            put(escaped);
            return;
        }
        put('"');
        put(text);
        put('"');
    }
    void put_number(uint64_t n) { at_ = std::to_chars(at_, at_ + 20, n).ptr; }

private:
    char* begin_;
    char* at_;
};

// Appends what `write` puts through a RawText, at most `bound` bytes. Where `out` has the room it is not moved.
template <class Write>
void append_raw(std::string& out, std::size_t bound, Write&& write) {
    const std::size_t start = out.size();
    out.resize_and_overwrite(start + bound, [&](char* data, std::size_t) {
        RawText text(data, start);
        write(text);
        return text.offset();
    });
}

// Where a row's text holds the document's id and its revision, written: a row that shows one twice escapes it
// once and copies the text.
struct WrittenValue {
    const char* at = nullptr;
    std::size_t size = 0;
};
struct WrittenIdAndRev {
    WrittenValue id;
    WrittenValue rev;
};

// The document's text: the planned body with the set members in their places, each before the first member
// whose name sorts after it, or at the close. A value in `written` already is copied from there.
void put_doc_text(RawText& out, const PlannedDoc& plan, std::string_view id, std::string_view rev,
                  WrittenIdAndRev& written) {
    const std::string_view body = plan.body;
    const std::size_t close = body.size() - 1;
    // A value in `written` already is copied from there.
    const auto put_value = [&](WrittenValue& value, std::string_view text) {
        if (value.at != nullptr) {
            out.put(std::string_view(value.at, value.size));
            return;
        }
        const char* const start = out.at();
        out.put_string(text);
        value = {start, static_cast<std::size_t>(out.at() - start)};
    };
    if (close > 1 && (!plan.deleted || plan.places[0] == 1) && plan.places[1] == 1 && plan.places[2] == 1) {
        // All of them before the body's first member, as in nearly every body.
        out.put(plan.deleted ? R"({"_deleted":true,"_id":)"sv : R"({"_id":)"sv);
        put_value(written.id, id);
        out.put(R"(,"_rev":)"sv);
        put_value(written.rev, rev);
        out.put(',');
        out.put(body.substr(1));
        return;
    }
    const char* const open = out.at();
    out.put('{');
    std::size_t copied = 1;  // the body's text up to here is written
    for (std::size_t member = plan.deleted ? 0 : 1; member < plan.places.size(); ++member) {
        const std::size_t at = plan.places[member];
        out.put(body.substr(copied, at - copied));
        copied = at;
        // First in the object, or right after a member's comma: no comma of its own.
        if (out.at() != open + 1 && out.at()[-1] != ',') out.put(',');
        if (member == 0) {
            out.put(R"("_deleted":true)"sv);
        } else {
            out.put(member == 1 ? R"("_id":)"sv : R"("_rev":)"sv);
            put_value(member == 1 ? written.id : written.rev, member == 1 ? id : rev);
        }
        if (at != close) out.put(',');
    }
    out.put(body.substr(copied));
}

}  // namespace

bool append_doc_text_from_stored(std::string& out, std::string_view id, std::string_view rev,
                                 std::string_view rev_data_bytes, bool deleted) {
    const auto plan = plan_doc_text(rev_data_bytes, deleted, false);
    if (!plan) return false;
    append_raw(out, doc_text_bound(id, rev, rev_data_bytes), [&](RawText& text) {
        WrittenIdAndRev written;
        put_doc_text(text, *plan, id, rev, written);
    });
    return true;
}

std::optional<std::string> doc_text_from_stored(std::string_view id, std::string_view rev,
                                                std::string_view rev_data_bytes, bool deleted) {
    std::string out;
    if (!append_doc_text_from_stored(out, id, rev, rev_data_bytes, deleted)) return std::nullopt;
    return out;
}

std::size_t doc_text_bound(std::string_view id, std::string_view rev, std::string_view rev_data_bytes) {
    // The set members with their names, quotes and commas, ids and revisions escaped at worst six bytes a byte.
    return rev_data_bytes.size() + 6 * (id.size() + rev.size()) + 48;
}

namespace {

// Buffers whose rows are gone, kept for the next ones: a long read fills one every couple of hundred rows, and
// each that went back to the allocator made it sort through every small block freed since.
template <class Buffer>
class KeptBuffers {
public:
    static KeptBuffers& instance() {
        // Never destroyed: rows may give their buffers back while the process ends.
        static auto* kept = new KeptBuffers;
        return *kept;
    }

    std::unique_ptr<Buffer> take() {
        std::lock_guard lock(m_);
        if (kept_.empty()) return std::make_unique<Buffer>();
        std::unique_ptr<Buffer> buffer = std::move(kept_.back());
        kept_.pop_back();
        return buffer;
    }

    // Only buffers of the usual size are kept, and only so many: what is kept stays held.
    void give_back(Buffer* buffer, std::size_t usual) {
        std::unique_ptr<Buffer> owned(buffer);
        if (owned->text.capacity() != usual) return;
        owned->text.clear();
        std::lock_guard lock(m_);
        if (kept_.size() < KEPT) kept_.push_back(std::move(owned));
    }

private:
    static constexpr std::size_t KEPT = 16;
    std::mutex m_;
    std::vector<std::unique_ptr<Buffer>> kept_;  // GUARDED_BY(m_)
};

}  // namespace

std::string& DocTextBuffers::room_for(std::size_t bound) {
    if (!buffer_ || buffer_->text.capacity() - buffer_->text.size() < bound) {
        auto& kept = KeptBuffers<Buffer>::instance();
        std::unique_ptr<Buffer> taken = kept.take();
        if (taken->text.capacity() < bound) taken->text.reserve(std::max(BUFFER_BYTES, bound));
        buffer_ = std::shared_ptr<Buffer>(taken.release(), [](Buffer* gone) {
            KeptBuffers<Buffer>::instance().give_back(gone, BUFFER_BYTES);
        });
    }
    return buffer_->text;
}

std::optional<DocText> DocTextBuffers::splice(std::string_view id, std::string_view rev,
                                              std::string_view rev_data_bytes, bool deleted) {
    const auto plan = plan_doc_text(rev_data_bytes, deleted, written_sorted_);
    if (!plan) return std::nullopt;
    const std::size_t bound = doc_text_bound(id, rev, rev_data_bytes);
    std::string& text = room_for(bound);
    const std::size_t at = text.size();
    append_raw(text, bound, [&](RawText& out) {
        WrittenIdAndRev written;
        put_doc_text(out, *plan, id, rev, written);
    });
    return DocText(std::shared_ptr<const std::string>(buffer_, &text), at, text.size() - at);
}

std::optional<DocTextBuffers::ListingRow> DocTextBuffers::splice_listing_row(std::string_view id, std::string_view rev,
                                                                            std::string_view rev_data_bytes) {
    const auto plan = plan_doc_text(rev_data_bytes, false, written_sorted_);
    if (!plan) return std::nullopt;
    // The document's bound, the id twice and the revision again (escaped at worst six bytes a byte), the names,
    // the key.
    const std::size_t bound = doc_text_bound(id, rev, rev_data_bytes) + 13 * id.size() + 6 * rev.size() + 48;
    std::string& text = room_for(bound);
    const std::size_t at = text.size();
    std::size_t key_at = 0;
    append_raw(text, bound, [&](RawText& out) {
        out.put(R"({"doc":)"sv);
        WrittenIdAndRev shown;
        put_doc_text(out, *plan, id, rev, shown);
        const std::string_view shown_id(shown.id.at, shown.id.size);
        out.put(R"(,"id":)"sv);
        out.put(shown_id);
        out.put(R"(,"key":)"sv);
        out.put(shown_id);
        out.put(R"(,"value":{"rev":)"sv);
        out.put(std::string_view(shown.rev.at, shown.rev.size));
        out.put("}}"sv);
        key_at = out.offset();
        out.put(id);
    });
    return ListingRow{DocText(std::shared_ptr<const std::string>(buffer_, &text), at, key_at - at), id.size()};
}

std::optional<DocText> DocTextBuffers::splice_changes_row(std::string_view id, std::string_view rev,
                                                          std::string_view rev_data_bytes, bool deleted, uint64_t seq) {
    const auto plan = plan_doc_text(rev_data_bytes, deleted, written_sorted_);
    if (!plan) return std::nullopt;
    // The document's bound, the id and the revision once more (escaped at worst six bytes a byte), the names
    // and the sequence.
    const std::size_t bound = doc_text_bound(id, rev, rev_data_bytes) + 6 * (id.size() + rev.size()) + 96;
    std::string& text = room_for(bound);
    const std::size_t at = text.size();
    append_raw(text, bound, [&](RawText& out) {
        out.put(R"({"changes":[{"rev":)"sv);
        WrittenIdAndRev shown;
        const char* const rev_at = out.at();
        out.put_string(rev);
        shown.rev = {rev_at, static_cast<std::size_t>(out.at() - rev_at)};
        out.put("}]"sv);
        if (deleted) out.put(R"(,"deleted":true)"sv);
        out.put(R"(,"doc":)"sv);
        put_doc_text(out, *plan, id, rev, shown);
        out.put(R"(,"id":)"sv);
        out.put(std::string_view(shown.id.at, shown.id.size));
        out.put(R"(,"seq":)"sv);
        out.put_number(seq);
        out.put('}');
    });
    return DocText(std::shared_ptr<const std::string>(buffer_, &text), at, text.size() - at);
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

std::expected<void, DbError> write_fresh_meta(tlvd::Table& meta) {
    TRY_ASSIGN(record, MetaRecord::fresh());
    TRY(write_meta_record(meta, record));
    TRY(stored(meta.insert(tlvd::Key(BODIES_KEY), BODIES_WRITTEN_SORTED)));
    return {};
}

std::expected<bool, DbError> bodies_written_sorted(const tlvd::ReadOnlyTable& meta) {
    TRY_ASSIGN(found, lookup(meta, BODIES_KEY));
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
