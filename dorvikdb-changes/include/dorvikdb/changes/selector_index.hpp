// The server's selector index: the latest change of every document, reduced to the configured top-level
// members, so that a selector feed reads only the changes of documents that can match.
#pragma once

#include <dorvikdb/facade/database.hpp>

#include <common/async/mutex.hpp>

#include <boost/asio/awaitable.hpp>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace dorvikdb::changes {

class SharedReads;

// Changes per read while the index fills: each read's rows are held whole (with their indexed members) until
// they are packed, so a fill's peak follows this, not the window: 10,000 held 8 MB of transient rows.
inline constexpr std::uint64_t INDEX_REFRESH_BATCH = 2000;
// How many of the latest changes the index covers (up to twice as many before it lets the oldest go): the feeds
// of peers that keep up, whatever the length of the history. A feed from further back reads the older changes'
// indexed members from the store as it goes.
inline constexpr std::uint64_t INDEX_WINDOW = 16384;
// A value of the first indexed member held by at most this many changes is a rare one: its documents are kept over
// the whole history (the master collections beside a year of business days), so a feed from the start that can
// match only rare values reads those, not the year. A value past it is let go of, and a fill holds at most this
// many entries of it at once.
inline constexpr std::uint64_t RARE_VALUE_CHANGES = 4096;
// Past this many rare entries the first member is no collection name: the whole-history part is given up.
inline constexpr std::size_t RARE_ENTRIES_MAX = 65536;
// The local document that keeps the whole-history part between starts, so a start reads the changes since its
// copy (and the window), not the whole history. Kept again once the index moved this many changes past it.
inline constexpr std::string_view KEPT_INDEX_DOC = "selector-index-rare";
// The copy is a cache: a copy of another format is read as none, and the next fill writes this one.
inline constexpr std::int64_t KEPT_INDEX_FORMAT = 2;
inline constexpr std::uint64_t KEPT_INDEX_EVERY = 2000;
// The most changes a stop reads to bring the index up to date before it keeps the copy: the window's worth.
inline constexpr std::uint64_t KEEP_AT_STOP_CHANGES = INDEX_WINDOW;

// One indexed member of a document as the matcher reads it: a text (held by the view or by the index), another
// JSON value, or absent.
class MemberView {
public:
    MemberView() = default;
    static MemberView of_text(std::string_view text);
    static MemberView of_value(const boost::json::value* value);  // null: absent
    static MemberView of_timestamp(std::uint64_t packed);

    bool present() const { return kind_ != Kind::absent; }
    // The text when the member is one; none for any other value.
    std::optional<std::string_view> text() const;
    // Every value but a text (null for a text or absent).
    const boost::json::value* other() const { return kind_ == Kind::other ? other_ : nullptr; }
    boost::json::value to_json() const;  // the member's value; null when absent

private:
    enum class Kind : std::uint8_t { absent, text, timestamp, other };
    Kind kind_ = Kind::absent;
    std::string_view text_;
    const boost::json::value* other_ = nullptr;
    char stamp_[24] = {};
};

// What the index holds of a document: no revision and no other member, as a feed reads every candidate's
// change from the store anyway.
struct SelectorIndexEntry {
    static constexpr bool knows_id = true;
    std::uint64_t seq = 0;
    std::string id;
    // The indexed top-level members present, plus "_deleted": true for a deletion, each under its place in the
    // index's fields and in that order.
    std::vector<std::pair<std::uint32_t, boost::json::value>> members;

    const boost::json::value* member(std::size_t field) const;
    MemberView view(std::size_t field) const { return MemberView::of_value(member(field)); }
    std::string_view entry_id() const { return id; }
    // The members under their names in `fields` (the index's).
    boost::json::object as_object(const std::vector<std::string>& fields) const;
};

// The latest entry of every document, packed: a year of history holds one per document, so the members are
// 8-byte codes (repeated texts such as `db_name` or a business day stored once, ISO timestamps in the code
// itself) and the ids sit in one buffer, with no node or heap block per entry. Replaced entries stay as dead
// slots until they outnumber the live ones, then the whole is packed again.
class PackedEntries {
public:
    PackedEntries() = default;
    // Moved only: the text codes view the strings they number.
    PackedEntries(PackedEntries&&) = default;
    PackedEntries& operator=(PackedEntries&&) = default;
    PackedEntries(const PackedEntries&) = delete;
    PackedEntries& operator=(const PackedEntries&) = delete;

    std::size_t size() const { return live_; }
    bool empty() const { return live_ == 0; }
    // Replaces the document's earlier entry and any entry at the same sequence.
    void put(const SelectorIndexEntry& entry);
    // Lets go of every entry at or below `seq`.
    void drop_through(std::uint64_t seq);
    // Holds its entries in lists of their own size, as after a drop: for the end of a fill.
    void compact() { pack(); }
    std::optional<std::uint64_t> seq_of(std::string_view id) const;
    // Lets go of the document's entry, if it has one.
    void erase(std::string_view id);
    // The entry at that sequence, unpacked (tests and diagnostics).
    std::optional<SelectorIndexEntry> at_seq(std::uint64_t seq) const;

    // A live entry as the matcher reads it.
    class Ref {
    public:
        static constexpr bool knows_id = true;
        std::uint64_t seq() const;
        std::string_view entry_id() const;
        MemberView view(std::size_t field) const;

    private:
        friend class PackedEntries;
        Ref(const PackedEntries* store, std::uint32_t slot) : store_(store), slot_(slot) {}
        const PackedEntries* store_;
        std::uint32_t slot_;
    };
    // The document's live entry, if it has one.
    std::optional<Ref> find(std::string_view id) const;
    // Calls `visit` with each live entry above `since`, in sequence order.
    template <class Visit>
    void each_after(std::uint64_t since, Visit&& visit) const {
        for (auto slot = first_after(since); slot < slots_.size(); ++slot) {
            if (slots_[slot].live) visit(Ref(this, static_cast<std::uint32_t>(slot)));
        }
    }

private:
    struct Slot {
        std::uint64_t seq = 0;
        std::uint32_t id_at = 0;
        std::uint32_t members_at = 0;
        std::uint32_t id_size = 0;
        std::uint16_t member_count = 0;
        bool live = false;
    };
    static constexpr std::uint32_t NO_SLOT = UINT32_MAX;
    static constexpr std::uint32_t DEAD_BUCKET = UINT32_MAX - 1;

    std::size_t first_after(std::uint64_t since) const;
    std::string_view id_of(const Slot& slot) const { return {ids_.data() + slot.id_at, slot.id_size}; }
    std::uint64_t code_of(std::uint32_t field, const boost::json::value& value);
    void kill(std::uint32_t slot);
    std::uint32_t* bucket_of(std::string_view id);
    const std::uint32_t* bucket_of(std::string_view id) const;
    void rehash(std::size_t buckets);
    void pack();
    void append(std::uint64_t seq, std::string_view id, const std::vector<std::uint64_t>& codes);

    std::vector<Slot> slots_;  // in sequence order
    std::vector<char> ids_;
    std::vector<std::uint64_t> members_;  // field << 54 | kind << 52 | payload
    std::vector<std::uint32_t> buckets_;  // open addressing: slot of each live id, by the id's hash
    std::size_t live_ = 0;
    std::size_t used_buckets_ = 0;  // live and dead
    std::size_t dead_ = 0;
    std::deque<std::string> texts_;                                   // a deque keeps its strings where they are
    std::unordered_map<std::string_view, std::uint32_t> text_codes_;  // views of texts_' strings
    std::vector<boost::json::value> others_;
};

struct SelectorIndexState {
    SelectorIndexState() = default;
    SelectorIndexState(SelectorIndexState&&) = default;
    SelectorIndexState& operator=(SelectorIndexState&&) = default;

    std::optional<std::string> db_id;  // none: empty
    std::uint64_t seq = 0;             // highest sequence applied
    // The entries are those of the documents whose latest change is above `floor`: what a feed from there on
    // reads, and no more.
    std::uint64_t floor = 0;
    PackedEntries entries;
    bool complete = false;  // a refresh reached the end of db_id's feed since the state was last emptied

    // The latest entry of every document whose first indexed member has a rare value, from the feed's start
    // (whatever the floor); `rare_usable` false once the first member has proved no collection name.
    PackedEntries rare;
    bool rare_usable = true;
    // Changes seen per value of the first member ("t" + a text, "a" absent, "o" any other value).
    std::unordered_map<std::string, std::uint64_t> value_changes;
    // The rare part holds every change through here; above `seq` only while a start reads the window below
    // its kept copy's sequence.
    std::uint64_t rare_through = 0;
    // The sequence of the kept copy last written or read (none: not yet); its text's size, to reserve the next.
    std::optional<std::uint64_t> kept_seq;
    std::size_t kept_size = 0;
};

// The whole-history part as a start takes it from its kept copy, with the window's entries as they stood.
struct KeptRare {
    std::uint64_t seq = 0;
    PackedEntries rare;
    bool usable = true;
    std::unordered_map<std::string, std::uint64_t> value_changes;
    // The entries of the documents whose latest change through `seq` is above `floor`.
    std::uint64_t floor = 0;
    PackedEntries window;
};

enum class EntryMatch { yes, no, undecided };

// A change the index cannot rule out: what a feed needs to read it, without the entry's members.
struct IndexCandidate {
    std::uint64_t seq = 0;
    std::string id;
};

struct IndexCandidates {
    std::uint64_t seq = 0;  // the index's current sequence
    std::vector<IndexCandidate> entries;
    // The feed starts below what the index covers and the rare part cannot answer for it: none are named.
    bool below_floor = false;
    std::uint64_t floor = 0;  // what the index covers: the changes above it
};

class SelectorIndex {
public:
    // "_deleted" is appended unless the configured fields already hold it.
    explicit SelectorIndex(std::vector<std::string> index_fields, std::uint64_t window = INDEX_WINDOW,
                           std::uint64_t rare_changes = RARE_VALUE_CHANGES);

    const std::vector<std::string>& fields() const { return fields_; }
    std::uint64_t window() const { return window_; }
    std::uint64_t rare_changes() const { return rare_changes_; }

    static SelectorIndexEntry entry_for_row(const std::vector<std::string>& fields, const ChangeRow& row);
    static EntryMatch entry_matches(const std::vector<std::string>& fields, const SelectorIndexEntry& entry,
                                    const boost::json::value& selector);

    // The changes above `since` whose entries the selector does not rule out, in sequence order.
    IndexCandidates entries_after(std::uint64_t since, const boost::json::value& selector) const;
    // Records an entry applied to the state: in the rare part, or out of it when its value is a common one.
    void note_rare(SelectorIndexState& state, const SelectorIndexEntry& entry) const;
    // Whether the rare part alone can name every change below the floor the selector may match: every common
    // value of the first member is ruled out by the selector whatever the other members hold.
    bool rare_covers(const SelectorIndexState& state, const boost::json::value& selector) const;
    // Empties the state without waiting for a refresh; a refresh reading meanwhile ends unavailable.
    void clear();

    // Lock order: refresh_lock before state_lock. state_lock is short and blocking: never held across an
    // adapter call or any other wait.
    common::async::Mutex refresh_lock;  // held by the refresh that is running, across its reads
    mutable std::shared_mutex state_lock;
    SelectorIndexState state;  // guarded by state_lock

private:
    std::vector<std::string> fields_;  // fixed after creation
    std::uint64_t window_;
    std::uint64_t rare_changes_;
};

namespace selector_index {

// The database id the index now covers to the end of its feed; none when unavailable (another refresh is
// rebuilding it, or it was emptied meanwhile): the caller must then read without the index.
// `reads`, when given, shares the refresh's read with the other feeds' that ask the same.
DbResult<std::optional<std::string>> refresh(SelectorIndex& index, const Database& db, SharedReads* reads = nullptr);

// The changes above `since` and at or below `through` that the selector does not rule out, in sequence order,
// read from the store as the index reads its own: their indexed members alone.
DbResult<std::vector<IndexCandidate>> older_candidates(const SelectorIndex& index, const Database& db,
                                                       std::uint64_t since, std::uint64_t through,
                                                       const boost::json::value& selector);

// The whole-history part of `state` (which must be complete) and its window as the text of its kept copy, written
// straight into one string reserved to `reserve` bytes.
std::string kept_text(const SelectorIndex& index, const SelectorIndexState& state, std::size_t reserve = 0);
// The kept copy in `text` when it is one of this index (its fields and limit), of the store `database_id`, of
// this format and not ahead of `head`; none when it is damaged or does not fit (the index is then filled from
// the whole history). Read without building the text's tree.
std::optional<KeptRare> read_kept_text(const SelectorIndex& index, std::string_view text, std::string_view database_id,
                                       std::uint64_t head);

// A clean stop's copy: the index brought to the store's head when it is at most `bound` changes behind, then its
// whole-history part kept unless its copy already holds all the index does, so the next start reads only the
// changes made after the stop. An index that never finished a fill is left alone (a stop reads no history); true
// when the copy holds the index as it now is.
DbResult<bool> keep(SelectorIndex& index, const Database& db, std::uint64_t bound = KEEP_AT_STOP_CHANGES);

// The one refresh a server starts with; its outcome is dropped.
boost::asio::awaitable<void> warm_up(std::shared_ptr<SelectorIndex> index, Database db);

}  // namespace selector_index

}  // namespace dorvikdb::changes
