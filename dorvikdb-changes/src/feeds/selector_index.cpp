#include "dorvikdb/changes/selector_index.hpp"

#include "dorvikdb/changes/shared_reads.hpp"

#include <dorvikdb/local_text.hpp>
#include <dorvikdb/query/match.hpp>

#include <common/try.hpp>

#include <algorithm>
#include <mutex>

namespace dorvikdb::changes {

namespace json = boost::json;

namespace {

constexpr std::string_view DELETED = "_deleted";

// A field name as one path part: the selector language reads "." as a path separator.
std::string escaped_field(std::string_view name) {
    std::string out;
    for (const char c : name) {
        if (c == '.' || c == '\\') out += '\\';
        out += c;
    }
    return out;
}

EntryMatch verdict(bool matched) { return matched ? EntryMatch::yes : EntryMatch::no; }

// The full matcher on the one member: {name: value} (or {}) against {name: condition}.
EntryMatch full_match(std::string_view name, const json::value& condition, const MemberView& value) {
    json::object selector;
    selector[escaped_field(name)] = condition;
    json::object doc;
    if (value.present()) doc[name] = value.to_json();
    return verdict(selector_json_matches(doc, selector));
}

bool is_ascii(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// One operator decided without the full matcher; undecided sends the whole condition to it.
EntryMatch fast_operator(std::string_view op, const json::value& operand, const MemberView& value) {
    const auto text = value.text();
    if (op == "$eq") {
        if (!operand.is_string()) return EntryMatch::undecided;
        return verdict(text && *text == std::string_view(operand.get_string()));
    }
    if (op == "$in") {
        const auto* options = operand.if_array();
        if (!options || !std::all_of(options->begin(), options->end(), [](const auto& o) { return o.is_string(); })) {
            return EntryMatch::undecided;
        }
        // An array matches when any of its elements is one of the options: only the full matcher knows that.
        if (value.other() && value.other()->is_array()) return EntryMatch::undecided;
        return verdict(text && std::any_of(options->begin(), options->end(), [&](const auto& o) {
                           return std::string_view(o.get_string()) == *text;
                       }));
    }
    if (op == "$exists") {
        if (!operand.is_bool()) return EntryMatch::undecided;
        return verdict(value.present() == operand.as_bool());
    }
    if (op == "$gt" || op == "$gte" || op == "$lt" || op == "$lte") {
        const auto* bound = operand.if_string();
        if (!bound || !text || !is_ascii(*text) || !is_ascii(*bound)) return EntryMatch::undecided;
        const int order = text->compare(std::string_view(*bound));
        if (op == "$gt") return verdict(order > 0);
        if (op == "$gte") return verdict(order >= 0);
        if (op == "$lt") return verdict(order < 0);
        return verdict(order <= 0);
    }
    return EntryMatch::undecided;
}

// Equality, set membership, presence and ASCII ranges from the entry alone; the rest by the full matcher.
EntryMatch condition_matches(std::string_view name, const json::value& condition, const MemberView& value) {
    if (const auto* wanted = condition.if_string()) {
        const auto text = value.text();
        return verdict(text && *text == std::string_view(*wanted));
    }
    const auto* operators = condition.if_object();
    if (!operators) return full_match(name, condition, value);
    bool all = true;
    for (const auto& member : *operators) {
        const auto decided = fast_operator(member.key(), member.value(), value);
        if (decided == EntryMatch::undecided) return full_match(name, condition, value);
        all = all && decided == EntryMatch::yes;
    }
    return verdict(all);
}

// A selector name with a "." is a path into the member, and one with a "\\" an escaped name: the entry holds
// only whole top-level members by their plain names, so those conditions stay open.
bool is_plain_member_name(std::string_view name) {
    return name.find('.') == std::string_view::npos && name.find('\\') == std::string_view::npos;
}

template <class Entry>
EntryMatch selector_matches_entry(const std::vector<std::string>& fields, const Entry& entry,
                                  const json::value& selector);

template <class Entry>
EntryMatch member_matches(const std::vector<std::string>& fields, const Entry& entry, std::string_view name,
                          const json::value& condition) {
    if (name == "$and" || name == "$or") {
        const auto* items = condition.if_array();
        if (!items) return EntryMatch::undecided;
        // The selector language reads an empty "$or" as an empty "$and", which every document matches.
        if (items->empty()) return EntryMatch::yes;
        bool undecided = false;
        for (const auto& item : *items) {
            const auto verdict = selector_matches_entry(fields, entry, item);
            if (name == "$and" && verdict == EntryMatch::no) return EntryMatch::no;
            if (name == "$or" && verdict == EntryMatch::yes) return EntryMatch::yes;
            undecided = undecided || verdict == EntryMatch::undecided;
        }
        if (undecided) return EntryMatch::undecided;
        return name == "$and" ? EntryMatch::yes : EntryMatch::no;
    }
    if (name == "_id") {
        if constexpr (Entry::knows_id) return condition_matches(name, condition, MemberView::of_text(entry.entry_id()));
        return EntryMatch::undecided;
    }
    if (is_plain_member_name(name)) {
        const auto field = std::find(fields.begin(), fields.end(), name);
        if (field != fields.end()) {
            return condition_matches(name, condition, entry.view(static_cast<std::size_t>(field - fields.begin())));
        }
    }
    return EntryMatch::undecided;
}

template <class Entry>
EntryMatch selector_matches_entry(const std::vector<std::string>& fields, const Entry& entry,
                                  const json::value& selector) {
    const auto* members = selector.if_object();
    if (!members) return EntryMatch::undecided;
    std::vector<const json::key_value_pair*> sorted;
    for (const auto& member : *members) sorted.push_back(&member);
    std::sort(sorted.begin(), sorted.end(), [](auto* a, auto* b) { return a->key() < b->key(); });
    bool undecided = false;
    for (const auto* member : sorted) {
        const auto verdict = member_matches(fields, entry, member->key(), member->value());
        if (verdict == EntryMatch::no) return EntryMatch::no;
        undecided = undecided || verdict == EntryMatch::undecided;
    }
    return undecided ? EntryMatch::undecided : EntryMatch::yes;
}

// A document of which only the first indexed member is known: what a selector makes of every document with
// that value, whatever else it holds.
struct ValueProbe {
    static constexpr bool knows_id = false;
    MemberView value;
    std::string_view entry_id() const { return {}; }
    MemberView view(std::size_t) const { return value; }
};

// The class of a first member's value, as `value_changes` counts it.
std::string value_key(const MemberView& value) {
    if (const auto text = value.text()) return "t" + std::string(*text);
    return value.present() ? "o" : "a";
}

// Only the indexed members of each document are read: a store that can project them builds no whole body.
ChangesQuery refresh_query(std::uint64_t since, const std::vector<std::string>& fields) {
    ChangesQuery query;
    query.since = Seq(since);
    query.limit = INDEX_REFRESH_BATCH;
    query.include_docs = true;
    std::vector<std::string> members(fields);
    std::erase(members, DELETED);
    std::sort(members.begin(), members.end());
    members.erase(std::unique(members.begin(), members.end()), members.end());
    query.doc_members = std::move(members);
    return query;
}

// The kept copy of the whole-history part when there is one that fits; none sends the index to the whole history.
boost::asio::awaitable<std::optional<KeptRare>> kept_rare(const SelectorIndex& index, Adapter& adapter,
                                                          std::string_view database_id, std::uint64_t head) {
    auto text = co_await get_local_text(adapter, KEPT_INDEX_DOC);
    if (!text) co_return std::nullopt;  // none kept, or unreadable: the same full fill
    co_return selector_index::read_kept_text(index, *text, database_id, head);
}

// Writes the kept copy of the index's state, taken under `lock` (held on the state lock), which is let go before
// the write.
DbResult<void> write_kept(SelectorIndex& index, std::unique_lock<std::shared_mutex>& lock, Adapter& adapter) {
    auto& state = index.state;
    auto text = selector_index::kept_text(index, state, state.kept_size + state.kept_size / 16);
    // Recorded whatever the write's outcome: a copy the store refuses is tried again only later.
    state.kept_seq = state.seq;
    state.kept_size = text.size();
    lock.unlock();
    co_return co_await put_local_text(adapter, KEPT_INDEX_DOC, std::move(text));
}

}  // namespace

SelectorIndex::SelectorIndex(std::vector<std::string> index_fields, std::uint64_t window, std::uint64_t rare_changes)
    : fields_(std::move(index_fields)), window_(std::max<std::uint64_t>(window, 1)), rare_changes_(rare_changes) {
    if (std::find(fields_.begin(), fields_.end(), DELETED) == fields_.end()) fields_.emplace_back(DELETED);
}

SelectorIndexEntry SelectorIndex::entry_for_row(const std::vector<std::string>& fields, const ChangeRow& row) {
    SelectorIndexEntry entry;
    entry.seq = row.seq.as_number();
    entry.id = row.id;
    const auto* doc = row.doc ? row.doc->if_object() : nullptr;
    std::size_t present = row.deleted ? 1 : 0;
    if (doc) {
        for (const auto& name : fields) present += doc->contains(name) ? 1 : 0;
    }
    entry.members.reserve(present);
    for (std::size_t field = 0; field < fields.size(); ++field) {
        const auto& name = fields[field];
        const auto* value = doc ? doc->if_contains(name) : nullptr;
        if (row.deleted && name == DELETED) {
            entry.members.emplace_back(static_cast<std::uint32_t>(field), true);
        } else if (value) {
            entry.members.emplace_back(static_cast<std::uint32_t>(field), *value);
        }
    }
    return entry;
}

const json::value* SelectorIndexEntry::member(std::size_t field) const {
    for (const auto& [place, value] : members) {
        if (place == field) return &value;
    }
    return nullptr;
}

json::object SelectorIndexEntry::as_object(const std::vector<std::string>& fields) const {
    json::object out;
    for (const auto& [place, value] : members) out[fields.at(place)] = value;
    return out;
}

void SelectorIndex::note_rare(SelectorIndexState& state, const SelectorIndexEntry& entry) const {
    if (!state.rare_usable || fields_.front() == DELETED) return;
    const auto key = value_key(entry.view(0));
    std::optional<std::string> held_key;
    if (const auto held = state.rare.find(entry.id)) held_key = value_key(held->view(0));
    if (held_key == key) {
        state.rare.put(entry);  // the same document under the same value: counted already
        return;
    }
    if (held_key) {
        --state.value_changes[*held_key];
        state.rare.erase(entry.id);
    }
    // A common value's documents are not held, so its count grows with each change: it stays common.
    const auto count = ++state.value_changes[key];
    if (count <= rare_changes_) {
        state.rare.put(entry);
        if (state.rare.size() > RARE_ENTRIES_MAX) {
            state.rare_usable = false;
            state.rare = PackedEntries{};
            state.value_changes.clear();
        }
        return;
    }
    if (count != rare_changes_ + 1) return;
    // The value has just become a common one: its documents leave the rare part.
    std::vector<std::string> common;
    state.rare.each_after(0, [&](const PackedEntries::Ref& held) {
        if (value_key(held.view(0)) == key) common.emplace_back(held.entry_id());
    });
    for (const auto& id : common) state.rare.erase(id);
}

bool SelectorIndex::rare_covers(const SelectorIndexState& state, const json::value& selector) const {
    if (!state.rare_usable || fields_.front() == DELETED) return false;
    const std::vector<std::string> probe_fields{fields_.front()};
    for (const auto& [key, changes] : state.value_changes) {
        if (changes <= rare_changes_) continue;
        if (key == "o") return false;  // values that are no text cannot be probed
        ValueProbe probe;
        if (key != "a") probe.value = MemberView::of_text(std::string_view(key).substr(1));
        if (selector_matches_entry(probe_fields, probe, selector) != EntryMatch::no) return false;
    }
    return true;
}

EntryMatch SelectorIndex::entry_matches(const std::vector<std::string>& fields, const SelectorIndexEntry& entry,
                                        const json::value& selector) {
    return selector_matches_entry(fields, entry, selector);
}

IndexCandidates SelectorIndex::entries_after(std::uint64_t since, const json::value& selector) const {
    IndexCandidates out;
    std::shared_lock lock(state_lock);
    out.seq = state.seq;
    out.floor = state.floor;
    if (since < state.floor) {
        if (!rare_covers(state, selector)) {
            out.below_floor = true;
            return out;
        }
        // Below the floor only rare documents can match; above it the window holds them all.
        state.rare.each_after(since, [&](const PackedEntries::Ref& entry) {
            if (entry.seq() <= state.floor && selector_matches_entry(fields_, entry, selector) != EntryMatch::no)
                out.entries.push_back(IndexCandidate{entry.seq(), std::string(entry.entry_id())});
        });
    }
    state.entries.each_after(since, [&](const PackedEntries::Ref& entry) {
        if (selector_matches_entry(fields_, entry, selector) != EntryMatch::no) {
            out.entries.push_back(IndexCandidate{entry.seq(), std::string(entry.entry_id())});
        }
    });
    return out;
}

void SelectorIndex::clear() {
    std::unique_lock lock(state_lock);
    state = SelectorIndexState{};
}

namespace selector_index {

DbResult<std::optional<std::string>> refresh(SelectorIndex& index, const Database& db, SharedReads* reads) {
    const auto adapter = db.adapter();
    CO_TRY_ASSIGN(id, co_await adapter->id());
    bool current = false;
    {
        std::shared_lock lock(index.state_lock);
        current = index.state.complete && index.state.db_id == id;
    }
    std::optional<common::async::MutexGuard> refreshing;
    // A fill reads the history in long pages that no other feed asks for.
    if (!current) reads = nullptr;
    if (current) {
        refreshing.emplace(co_await index.refresh_lock.lock());
    } else {
        // A rebuild in progress is not waited for: the request reads without the index meanwhile.
        refreshing = index.refresh_lock.try_lock_guard();
        if (!refreshing) co_return std::nullopt;
    }
    std::uint64_t position = 0;
    bool empty = false;
    {
        std::unique_lock lock(index.state_lock);
        if (index.state.db_id != id) {
            index.state = SelectorIndexState{};
            index.state.db_id = id;
        }
        position = index.state.seq;
        empty = index.state.seq == 0 && index.state.entries.empty();
    }
    if (empty) {
        // A new index holds the latest changes only: the older ones are read once, for the rare part alone, or
        // not at all when a kept copy holds that part up to its sequence.
        CO_TRY_ASSIGN(info, co_await adapter->info());
        const std::uint64_t head = info.update_seq.is_number() ? info.update_seq.as_number() : 0;
        auto kept = co_await kept_rare(index, *adapter, id, head);
        std::unique_lock lock(index.state_lock);
        auto& state = index.state;
        if (state.db_id != id || state.seq != 0 || !state.entries.empty()) co_return std::nullopt;
        if (head > index.window()) state.floor = head - index.window();
        if (kept) {
            state.kept_seq = kept->seq;
            state.rare_through = kept->seq;
            state.rare_usable = kept->usable;
            state.rare = std::move(kept->rare);
            state.value_changes = std::move(kept->value_changes);
            if (kept->floor <= state.floor && kept->seq >= state.floor) {
                // The copy's window holds every document changed above the new floor through its sequence: only
                // the changes after the copy are read.
                kept->window.drop_through(state.floor);
                state.entries = std::move(kept->window);
                state.seq = kept->seq;
            } else {
                // The window is read whole; below it only what the copy does not hold.
                state.seq = kept->usable ? std::min(kept->seq, state.floor) : state.floor;
            }
            position = state.seq;
        }
    }
    for (;;) {
        auto query = refresh_query(position, index.fields());
        // After a commit every waiting feed refreshes in turn; all but the first find the index current and
        // read the same empty tail.
        CO_TRY_ASSIGN(batch, co_await shared_changes(reads, adapter, std::move(query)));
        std::vector<SelectorIndexEntry> entries;
        entries.reserve(batch.results.size());
        for (const auto& row : batch.results) entries.push_back(SelectorIndex::entry_for_row(index.fields(), row));

        std::unique_lock lock(index.state_lock);
        auto& state = index.state;
        // Emptied or replaced while this refresh read: what it read must not enter the new state.
        if (state.db_id != id || state.seq != position) co_return std::nullopt;
        for (const auto& entry : entries) {
            if (entry.seq > state.floor) state.entries.put(entry);
            if (entry.seq > state.rare_through) {
                index.note_rare(state, entry);
                state.rare_through = entry.seq;
            }
            state.seq = std::max(state.seq, entry.seq);
        }
        if (state.seq > state.floor && state.seq - state.floor > 2 * index.window()) {
            state.floor = state.seq - index.window();
            state.entries.drop_through(state.floor);
        }
        position = state.seq;
        if (batch.results.size() < INDEX_REFRESH_BATCH) {
            // A fill's end: its lists grew by doubling, up to twice what they hold.
            if (!state.complete) state.entries.compact();
            state.complete = true;
            if (!state.kept_seq || state.seq >= *state.kept_seq + KEPT_INDEX_EVERY) {
                (void)co_await write_kept(index, lock, *adapter);
            }
            co_return std::optional<std::string>(id);
        }
    }
}

DbResult<std::vector<IndexCandidate>> older_candidates(const SelectorIndex& index, const Database& db,
                                                       std::uint64_t since, std::uint64_t through,
                                                       const json::value& selector) {
    const auto adapter = db.adapter();
    std::vector<IndexCandidate> out;
    for (std::uint64_t position = since; position < through;) {
        CO_TRY_ASSIGN(batch, co_await adapter->changes(refresh_query(position, index.fields())));
        for (const auto& row : batch.results) {
            const auto seq = row.seq.as_number();
            position = std::max(position, seq);
            // A document changed since is the index's own.
            if (seq > through) continue;
            const auto entry = SelectorIndex::entry_for_row(index.fields(), row);
            if (SelectorIndex::entry_matches(index.fields(), entry, selector) != EntryMatch::no)
                out.push_back(IndexCandidate{seq, row.id});
        }
        if (batch.results.size() < INDEX_REFRESH_BATCH) break;
    }
    co_return out;
}

DbResult<bool> keep(SelectorIndex& index, const Database& db, std::uint64_t bound) {
    const auto adapter = db.adapter();
    CO_TRY_ASSIGN(id, co_await adapter->id());
    CO_TRY_ASSIGN(info, co_await adapter->info());
    const std::uint64_t head = info.update_seq.is_number() ? info.update_seq.as_number() : 0;
    std::uint64_t seq = 0;
    {
        std::shared_lock lock(index.state_lock);
        if (!index.state.complete || index.state.db_id != id) co_return false;
        seq = index.state.seq;
    }
    if (head > seq && head - seq <= bound) {
        CO_TRY_ASSIGN(refreshed, co_await refresh(index, db));
        if (!refreshed) co_return false;
    }
    // No refresh may write its own copy meanwhile.
    auto refreshing = co_await index.refresh_lock.lock();
    std::unique_lock lock(index.state_lock);
    const auto& state = index.state;
    if (!state.complete || state.db_id != id) co_return false;
    if (!state.kept_seq || *state.kept_seq < state.seq) CO_TRY(co_await write_kept(index, lock, *adapter));
    co_return true;
}

boost::asio::awaitable<void> warm_up(std::shared_ptr<SelectorIndex> index, Database db) {
    (void)co_await refresh(*index, db);
}

}  // namespace selector_index

}  // namespace dorvikdb::changes
