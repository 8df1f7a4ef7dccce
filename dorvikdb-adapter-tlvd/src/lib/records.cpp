/*
 * Turns revision trees, change entries, revision bodies and metadata into their stored JSON and
 * back. The records written most often are put together by hand, member by member, and must give
 * the same bytes as the field tables in the header. Reading them back starts with a quick scan
 * over a `WrittenForm` cursor that takes just those bytes; when it gives up, the general decoder
 * reads the same input from its start. A change to a hand-written form therefore has to be made in
 * its table and its scan together. Records of the older nested form are decoded into nodes of
 * their own and then moved into a tree.
 */
#include "records.hpp"

#include <common/json_source.hpp>
#include <common/random.hpp>
#include <common/try.hpp>

#include <boost/container/small_vector.hpp>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <limits>
#include <tuple>

namespace dorvikdb {

namespace cj = common::json;

DbError json_error(const cj::ReadError& error) { return DbError::json(error.text()); }

// ---- document and change records ------------------------------------------------------------------------

namespace {

void append_number(std::string& out, uint64_t number) {
    // The largest 64-bit value, 18446744073709551615, has 20 digits, so the conversion cannot run
    // out of room and its error code needs no check.
    char buffer[20];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, number);
    out.append(buffer, result.ptr);
}

}  // namespace

// Written straight from the tree in the codec's form: a flat copy of the nodes would be built only to be
// written, and this record is written once per document written.
std::expected<std::string, DbError> DocRecord::to_json(const RevTree& tree, uint64_t seq) {
    std::string out;
    out.reserve(64 + 64 * tree.paths.size());
    TRY(write_json(out, tree, seq));
    return out;
}

std::expected<void, DbError> DocRecord::write_json(std::string& out, const RevTree& tree, uint64_t seq) {
    // Replaces what the buffer held but keeps its capacity. When the function fails later, the
    // buffer is left with a partial record that must not be stored.
    out.assign(R"({"revs":[)");
    // A node still to be written. Its generation and its parent's index travel with it, because
    // the stored list is flat and the node is reached here without its path.
    struct Work {
        const RevNode* node;
        uint64_t pos;
        std::optional<uint32_t> parent;
    };
    // Held inline: most trees are a short line, which then needs no allocation to walk.
    boost::container::small_vector<Work, 8> stack;
    // Runs on across the paths, so parent indexes count from the start of the whole list and not
    // from the current root. It is wider than the index so that it can pass the 32-bit limit
    // without wrapping.
    uint64_t count = 0;
    for (const auto& path : tree.paths) {
        stack.push_back({&path.tree, path.pos, std::nullopt});
        while (!stack.empty()) {
            const Work work = stack.back();
            stack.pop_back();
            // Index 4294967295 still fits and is written; the node after it would need 4294967296
            // and ends the write.
            if (count > std::numeric_limits<uint32_t>::max()) {
                return std::unexpected(DbError::json("revision tree has too many nodes to store"));
            }
            const auto index = static_cast<uint32_t>(count++);
            if (index != 0) out.push_back(',');
            out.append(R"({"pos":)");
            append_number(out, work.pos);
            out.append(R"(,"hash":)");
            cj::write_string(out, work.node->hash);
            if (work.parent) {
                out.append(R"(,"parent":)");
                append_number(out, *work.parent);
            }
            // This member has to come before "deleted": `read_written_node` looks for the two in
            // that order, and a swapped pair would send the record to the general reader.
            if (work.node->status == RevStatus::Missing) out.append(R"(,"missing":true)");
            if (work.node->deleted) out.append(R"(,"deleted":true)");
            out.push_back('}');
            const auto& children = work.node->children;
            // Pushed from last to first so that the first child is popped next. For a root with
            // children B and C, C is pushed, then B; B gets index 1 and its whole subtree follows,
            // and C comes after that with parent 0.
            for (auto child = children.rbegin(); child != children.rend(); ++child) {
                stack.push_back({&*child, work.pos + 1, index});
            }
        }
    }
    out.append(R"(],"seq":)");
    append_number(out, seq);
    out.push_back('}');
    return {};
}

std::expected<DocRecord, cj::ReadError> DocRecord::from_json(std::string_view bytes) {
    return cj::decode<DocRecord>(bytes);
}

namespace {

// A cursor over bytes expected in the writer's form: each step takes exactly what it names or fails.
class WrittenForm {
public:
    // Keeps pointers into the bytes and copies nothing, so the bytes must outlive the cursor and
    // the texts taken from it.
    explicit WrittenForm(std::string_view bytes) : at_(bytes.data()), end_(bytes.data() + bytes.size()) {}

    bool at_end() const { return at_ == end_; }
    bool peek(char c) const { return at_ != end_ && *at_ == c; }
    // Its length known when compiled, the comparison is a few loads rather than a call.
    template <std::size_t N>
    bool literal(const char (&text)[N]) {
        constexpr std::size_t size = N - 1;  // without the closing NUL
        // The length is compared first, so the comparison never reads past the end. On a mismatch
        // the cursor stays where it was, which lets callers try an optional member and go on with
        // the next one.
        if (static_cast<std::size_t>(end_ - at_) < size || std::memcmp(at_, text, size) != 0) return false;
        at_ += size;
        return true;
    }
    // A whole number within the width; "0" stands alone, so "01" leaves a digit that the next step refuses.
    template <class I>
    bool number(I& out) {
        // A failure further down can leave the cursor in the middle of the digits, so callers give
        // up on the record instead of trying something else from there.
        if (at_ == end_ || *at_ < '0' || *at_ > '9') return false;
        if (*at_ == '0') {
            ++at_;
            out = 0;
            return true;
        }
        uint64_t value = 0;
        while (at_ != end_ && *at_ >= '0' && *at_ <= '9') {
            const auto digit = static_cast<uint64_t>(*at_ - '0');
            constexpr uint64_t max = std::numeric_limits<I>::max();
            // Checks before multiplying, so the value cannot wrap. For a 32-bit target the limit
            // splits into 429496729 and 5: 4294967295 passes, while 4294967296 reaches 429496729
            // with digit 6 left and is refused.
            if (value > max / 10 || (value == max / 10 && digit > max % 10)) return false;
            value = value * 10 + digit;
            ++at_;
        }
        out = static_cast<I>(value);
        return true;
    }
    // A text of printable ASCII without escapes: its bytes are the text.
    bool text(std::string_view& out) {
        // After this quote is taken, a failure does not move the cursor back to it.
        if (!literal("\"")) return false;
        const char* start = at_;
        // Eight bytes at a time while none of them ends the text or stops the scan; byte by byte from the
        // first word that holds one.
        constexpr uint64_t ones = 0x0101010101010101;
        constexpr uint64_t highs = 0x8080808080808080;
        // The exclusive or turns a byte equal to `c` into zero, and the subtraction then sets that
        // byte's high bit: 0x22 against 0x22 gives 0, then 0xFF. A borrow can also mark a byte
        // above a real match, which does no harm since a match ends the word loop anyway.
        const auto has_byte = [](uint64_t word, unsigned char c) {
            const uint64_t x = word ^ (ones * c);
            return (x - ones) & ~x;
        };
        while (end_ - at_ >= 8) {
            uint64_t word = 0;
            // Copied because the text may start at any address. The byte order of the machine does
            // not matter: the test asks whether some byte stops the scan, not which one.
            std::memcpy(&word, at_, sizeof word);
            // Sets the high bit for control bytes: 0x1F less 0x20 gives 0xFF and keeps its high
            // bit, while a space gives 0. Bytes from 0x80 up are caught by the word itself in the
            // test below.
            const uint64_t below_space = (word - ones * 0x20) & ~word;
            if (((has_byte(word, '"') | has_byte(word, '\\') | below_space | word) & highs) != 0) break;
            at_ += 8;
        }
        // Finds the exact stopping byte within the last word, and handles the final bytes when
        // fewer than eight remain.
        for (; at_ != end_; ++at_) {
            const auto c = static_cast<unsigned char>(*at_);
            if (c == '"') {
                out = std::string_view(start, static_cast<std::size_t>(at_ - start));
                ++at_;
                return true;
            }
            if (c < 0x20 || c == '\\' || c >= 0x80) return false;
        }
        // The input ended without a closing quote.
        return false;
    }

private:
    const char* at_;
    const char* end_;
};

}  // namespace

namespace {

// One node of a record in the writer's form, from its opening brace to its closing one.
struct WrittenNode {
    // The hash is a view into the scanned bytes, valid as long as they are.
    uint64_t pos = 0;
    std::string_view hash;
    std::optional<uint32_t> parent;
    bool missing = false;
    bool deleted = false;
};

bool read_written_node(WrittenForm& in, WrittenNode& node) {
    if (!in.literal(R"({"pos":)") || !in.number(node.pos) || !in.literal(R"(,"hash":)") || !in.text(node.hash))
        return false;
    // Callers pass the same node again for the next entry, so a parent left from the previous one
    // would turn a root into a child.
    node.parent.reset();
    if (in.literal(R"(,"parent":)")) {
        uint32_t parent = 0;
        if (!in.number(parent)) return false;
        node.parent = parent;
    }
    // Only the value that is not the default is written.
    node.missing = in.literal(R"(,"missing":true)");
    // A spelled-out "deleted":false does not match here, so the closing brace below fails and the
    // general reader gets the record.
    node.deleted = in.literal(R"(,"deleted":true)");
    return in.literal("}");
}

bool read_written_seq(WrittenForm& in, uint64_t& seq) {
    // Requiring the end of the input refuses bytes after the closing brace.
    return in.literal(R"(],"seq":)") && in.number(seq) && in.literal("}") && in.at_end();
}

}  // namespace

bool read_written_doc_winner(std::string_view bytes, DocWinnerRecord& out) {
    WrittenForm in(bytes);
    if (!in.literal(R"({"revs":[)")) return false;
    std::size_t count = 0;
    // An empty list is taken here and leaves the record without nodes.
    if (!in.peek(']')) {
        WrittenNode read;
        do {
            if (!read_written_node(in, read)) return false;
            // Grows the list just when its old entries are used up. Reading three nodes over a
            // record that held five reuses the first three.
            if (count == out.revs.size()) out.revs.emplace_back();
            InputRevNode& node = out.revs[count++];
            node.pos = read.pos;
            // The reused entry's fields are all overwritten, the defaults included, so nothing of
            // the previous record shows through.
            node.hash.assign(cj::Scalar{.kind = cj::Kind::string, .text = read.hash, .in_input = true});
            node.parent = read.parent;
            node.missing = read.missing;
            node.deleted = read.deleted;
        } while (in.literal(","));
    }
    if (!read_written_seq(in, out.seq)) return false;
    // Drops entries left from a longer earlier record. This happens after the last check, so a
    // failed scan can leave old entries behind the new ones.
    out.revs.resize(count);
    return true;
}

std::optional<WrittenLineTip> read_written_line_tip(std::string_view bytes) {
    WrittenForm in(bytes);
    // An empty list has no leaf to report.
    if (!in.literal(R"({"revs":[)") || in.peek(']')) return std::nullopt;
    WrittenNode node;
    uint32_t index = 0;
    uint64_t previous_pos = 0;
    do {
        if (!read_written_node(in, node)) return std::nullopt;
        // A root first, then each node the child of the one before it, one generation below.
        if (index == 0 ? node.parent.has_value() : node.parent != index - 1 || node.pos != previous_pos + 1)
            return std::nullopt;
        previous_pos = node.pos;
        ++index;
    } while (in.literal(","));
    uint64_t seq = 0;
    if (!read_written_seq(in, seq)) return std::nullopt;
    return WrittenLineTip{node.hash, node.pos, node.deleted};
}

std::expected<void, cj::ReadError> DocWinnerRecord::read_json(std::string_view bytes) {
    // A failed scan may have half filled this record before the general decoder reads over it.
    if (read_written_doc_winner(bytes, *this)) return {};
    return cj::decode_into(bytes, *this);
}

// The codec's form, written without a copy of the id.
std::expected<std::string, DbError> ChangeRecord::to_json(std::string_view doc_id, bool deleted) {
    std::string out;
    out.reserve(32 + doc_id.size());
    write_json(out, doc_id, deleted);
    return out;
}

void ChangeRecord::write_json(std::string& out, std::string_view doc_id, bool deleted) {
    out.assign(R"({"doc_id":)");
    cj::write_string(out, doc_id);
    // Both values are spelled out, unlike a tree node's flags, and the scan for this record
    // refuses one without the member.
    out.append(deleted ? R"(,"deleted":true})" : R"(,"deleted":false})");
}

std::optional<ChangeRecord> read_written_change(std::string_view bytes) {
    const auto read = read_written_change_in_place(bytes);
    if (!read) return std::nullopt;
    // Copies the id, so the result no longer depends on the input bytes.
    return ChangeRecord{std::string(read->doc_id), read->deleted};
}

std::optional<WrittenChange> read_written_change_in_place(std::string_view bytes) {
    WrittenForm in(bytes);
    std::string_view id;
    // An id with an escape or a non-ASCII byte stops the scan here, though it may be a valid
    // record that the general decoder takes.
    if (!in.literal(R"({"doc_id":)") || !in.text(id) || !in.literal(R"(,"deleted":)")) return std::nullopt;
    bool deleted = false;
    if (in.literal("true")) {
        deleted = true;
    } else if (!in.literal("false")) {
        return std::nullopt;
    }
    if (!in.literal("}") || !in.at_end()) return std::nullopt;
    return WrittenChange{id, deleted};
}

std::expected<ChangeRecord, cj::ReadError> ChangeRecord::from_json(std::string_view bytes) {
    if (auto record = read_written_change(bytes)) return std::move(*record);
    return cj::decode<ChangeRecord>(bytes);
}

RevNode SerializedRevNode::to_node() && {
    // Moves the hash out, so the serialized node is spent afterwards. A status other than the
    // exact text becomes Missing and is not reported as an error.
    RevNode node(std::move(hash), status == "available" ? RevStatus::Available : RevStatus::Missing, deleted);
    node.children.reserve(children.size());
    // Calls itself once per generation, so stack use grows with the depth of the tree.
    for (auto& child : children) node.children.push_back(std::move(child).to_node());
    return node;
}

std::expected<LegacyDocRecord, cj::ReadError> LegacyDocRecord::from_json(std::string_view bytes,
                                                                         std::size_t max_depth) {
    return cj::decode<LegacyDocRecord>(bytes, max_depth);
}

StoredDoc LegacyDocRecord::into_tree() && {
    StoredDoc out;
    out.seq = seq;
    out.tree.paths.reserve(rev_tree.size());
    for (auto& path : rev_tree) out.tree.paths.push_back(RevPath{path.pos, std::move(path.tree).to_node()});
    return out;
}

std::expected<StoredDoc, DbError> LegacyDocRecord::from_json_on_thread(std::string bytes) {
    // With no depth limit, both the nesting of the input and the recursion in `to_node` are
    // bounded by the thread's stack alone.
    auto record = from_json(bytes, cj::UNLIMITED_DEPTH);
    if (!record) return std::unexpected(DbError::database("corrupt document record: " + record.error().text()));
    return std::move(*record).into_tree();
}

// ---- revision bodies --------------------------------------------------------------------------------------

AttachmentRecord AttachmentRecord::from_attachment(const Attachment& attachment) {
    // The values are matched to fields by position. `length` and `revpos` have the same type, so
    // reordering the fields in the struct would swap them without a compile error.
    return {attachment.content_type, attachment.digest,   attachment.length,
            attachment.revpos,       attachment.encoding, attachment.encoded_length};
}

Attachment AttachmentRecord::to_attachment() const {
    Attachment out;
    out.content_type = content_type;
    out.digest = digest;
    out.length = length;
    out.revpos = revpos;
    out.encoding = encoding;
    out.encoded_length = encoded_length;
    out.stub = true;
    return out;
}

std::string AttachmentRecord::to_json() const { return cj::encode(*this); }

Attachments attachments_from_records(const AttachmentRecords& records) {
    Attachments out;
    for (const auto& [name, record] : records) out.emplace(name, record.to_attachment());
    return out;
}

boost::json::object attachment_stubs_json(const AttachmentRecords& records, boost::json::storage_ptr storage) {
    boost::json::object out(std::move(storage));
    for (const auto& [name, record] : records) out.emplace(name, attachment_stub_json(record.to_attachment(), nullptr));
    return out;
}

std::string RevDataRecord::to_json() const { return cj::encode(*this); }

std::string WrittenRevDataRecord::to_json() const {
    std::string out;
    out.reserve(data.json.size() + 64);
    write_json(out);
    return out;
}

// The codec's form, written directly: the member names are fixed, and this record is written once per
// document written.
void WrittenRevDataRecord::write_json(std::string& out) const {
    out.assign(R"({"data":)");
    // Spliced in unchecked: the caller must supply one complete JSON value, or the whole record
    // becomes unreadable.
    out.append(data.json);
    out.append(deleted ? R"(,"deleted":true)" : R"(,"deleted":false)");
    // An empty map is left out, and that shorter form is the one `read_written_rev_data_doc`
    // accepts.
    if (!attachments.empty()) {
        out.append(R"(,"attachments":)");
        cj::encode(out, attachments);
    }
    out.push_back('}');
}

std::expected<RevDataRecord, cj::ReadError> RevDataRecord::from_json(std::string_view bytes, std::size_t max_depth) {
    return cj::decode<RevDataRecord>(bytes, max_depth);
}

bool read_written_rev_data_doc(std::string_view bytes, RevDataDoc& out) {
    constexpr std::string_view head = R"({"data":)";
    if (!bytes.starts_with(head)) return false;
    const std::string_view rest = bytes.substr(head.size());
    // The depth left inside the record's object, as the general reader gives the body.
    cj::TextSource body(rest, cj::RECORD_DEPTH - 1);
    auto doc = body.take_sorted_with(out.data.members, out.data.storage);
    if (!doc) return false;
    const std::string_view tail = rest.substr(body.position());
    // Compares everything after the body, so a record with attachments, other spacing or trailing
    // bytes fails and goes to the general reader.
    if (tail == R"(,"deleted":false})") {
        out.deleted = false;
    } else if (tail == R"(,"deleted":true})") {
        out.deleted = true;
    } else {
        return false;
    }
    out.data.doc = std::move(doc);
    // The record may be reused, and attachments of an earlier body must not appear with this one.
    out.attachments.clear();
    return true;
}

std::expected<void, cj::ReadError> RevDataDoc::read_json(std::string_view bytes) {
    // With no members to set, the scan is skipped and the general decoder does the whole reading.
    if (!data.members.empty() && read_written_rev_data_doc(bytes, *this)) return {};
    return cj::decode_into(bytes, *this);
}

std::expected<RevAttachmentsRecord, cj::ReadError> RevAttachmentsRecord::from_json(std::string_view bytes) {
    return cj::decode<RevAttachmentsRecord>(bytes);
}

// ---- metadata and security -----------------------------------------------------------------------------

std::expected<MetaRecord, DbError> MetaRecord::fresh() {
    auto uuid = common::random_uuid_text();
    if (!uuid) return std::unexpected(DbError::database("no database id: " + uuid.error().message));
    MetaRecord record;
    record.db_uuid = std::move(*uuid);
    // Has to be set by hand: the field starts at 0, which is also what a stored record without a
    // schema reads as.
    record.schema = CURRENT_SCHEMA;
    return record;
}

std::string MetaRecord::to_json() const { return cj::encode(*this); }

std::expected<MetaRecord, cj::ReadError> MetaRecord::from_json(std::string_view bytes) {
    return cj::decode<MetaRecord>(bytes);
}

std::string security_to_json(const SecurityDocument& security) { return cj::encode(security); }

std::expected<SecurityDocument, cj::ReadError> security_from_stored_json(std::string_view bytes) {
    return cj::decode<SecurityDocument>(bytes);
}

// ---- revision listings of a tree ---------------------------------------------------------------------------

namespace {

// Visits every node with its generation: a node before its children, the children from the last to the first.
template <class Visit>
void walk_revisions(const RevTree& tree, Visit&& visit) {
    // Holds pointers into the tree, so a visitor must not change it during the walk.
    std::vector<std::pair<const RevNode*, uint64_t>> stack;
    for (const auto& path : tree.paths) {
        stack.emplace_back(&path.tree, path.pos);
        while (!stack.empty()) {
            // Copied out of the stack first, since the pop and the pushes below would leave a
            // reference to the entry dangling.
            const auto [node, pos] = stack.back();
            stack.pop_back();
            visit(*node, pos);
            // Pushed in plain order, so the last child is visited first, the reverse of the stored
            // order: a root with children B and C gives the root, C, then B.
            for (const auto& child : node->children) stack.emplace_back(&child, pos + 1);
        }
    }
}

}  // namespace

void rev_strings(const RevTree& tree, std::set<std::string>& out) {
    // Adds to what the set already held; nodes with the same text leave one entry.
    walk_revisions(tree,
                   [&](const RevNode& node, uint64_t pos) { out.insert(Revision::to_string_at(node.hash, pos)); });
}

void rev_flags(const RevTree& tree, std::map<std::string, std::pair<bool, bool>>& out) {
    walk_revisions(tree, [&](const RevNode& node, uint64_t pos) {
        // A node without children counts as a leaf. If one revision text occurs on two paths, the
        // later path's flags stand.
        out.insert_or_assign(Revision::to_string_at(node.hash, pos), std::pair{node.children.empty(), node.deleted});
    });
}

void rev_spellings(const RevTree& tree, std::map<std::string, std::vector<std::string>>& out) {
    walk_revisions(tree, [&](const RevNode& node, uint64_t pos) {
        // Nodes whose hashes normalize to the same text at the same generation share a key, so one
        // entry can list several spellings, repeats included.
        out[Revision::to_string_at(normalize_rev_hash(node.hash), pos)].push_back(
            Revision::to_string_at(node.hash, pos));
    });
}

}  // namespace dorvikdb
