#include "dorvikdb/changes/selector_index.hpp"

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

EntryMatch condition_matches(std::string_view name, const json::value& condition, const json::value* value) {
    json::object selector;
    selector[escaped_field(name)] = condition;
    json::object doc;
    if (value) doc[name] = *value;
    return selector_json_matches(doc, selector) ? EntryMatch::yes : EntryMatch::no;
}

EntryMatch member_matches(const std::vector<std::string>& fields, const SelectorIndexEntry& entry,
                          std::string_view name, const json::value& condition) {
    if (name == "$and" || name == "$or") {
        const auto* items = condition.if_array();
        if (!items) return EntryMatch::undecided;
        bool undecided = false;
        for (const auto& item : *items) {
            const auto verdict = SelectorIndex::entry_matches(fields, entry, item);
            if (name == "$and" && verdict == EntryMatch::no) return EntryMatch::no;
            if (name == "$or" && verdict == EntryMatch::yes) return EntryMatch::yes;
            undecided = undecided || verdict == EntryMatch::undecided;
        }
        if (undecided) return EntryMatch::undecided;
        return name == "$and" ? EntryMatch::yes : EntryMatch::no;
    }
    if (name == "_id") {
        const json::value id(entry.id);
        return condition_matches(name, condition, &id);
    }
    if (std::find(fields.begin(), fields.end(), name) != fields.end()) {
        return condition_matches(name, condition, entry.fields.if_contains(name));
    }
    return EntryMatch::undecided;
}

ChangesQuery refresh_query(std::uint64_t since) {
    ChangesQuery query;
    query.since = Seq(since);
    query.limit = INDEX_REFRESH_BATCH;
    query.include_docs = true;
    return query;
}

}  // namespace

SelectorIndex::SelectorIndex(std::vector<std::string> index_fields) : fields_(std::move(index_fields)) {
    if (std::find(fields_.begin(), fields_.end(), DELETED) == fields_.end()) fields_.emplace_back(DELETED);
}

SelectorIndexEntry SelectorIndex::entry_for_row(const std::vector<std::string>& fields, const ChangeRow& row) {
    SelectorIndexEntry entry;
    entry.seq = row.seq.as_number();
    entry.id = row.id;
    if (!row.changes.empty()) entry.rev = row.changes.front().rev;
    const auto* doc = row.doc ? row.doc->if_object() : nullptr;
    for (const auto& name : fields) {
        if (!doc) break;
        if (const auto* value = doc->if_contains(name)) entry.fields[name] = *value;
    }
    if (row.deleted) entry.fields[DELETED] = true;
    entry.deleted = row.deleted;
    return entry;
}

EntryMatch SelectorIndex::entry_matches(const std::vector<std::string>& fields, const SelectorIndexEntry& entry,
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

IndexCandidates SelectorIndex::entries_after(std::uint64_t since, const json::value& selector) const {
    IndexCandidates out;
    std::shared_lock lock(state_lock);
    out.seq = state.seq;
    for (auto it = state.entries.upper_bound(since); it != state.entries.end(); ++it) {
        if (entry_matches(fields_, it->second, selector) != EntryMatch::no) out.entries.push_back(it->second);
    }
    return out;
}

void SelectorIndex::clear() {
    std::unique_lock lock(state_lock);
    state = SelectorIndexState{};
}

namespace selector_index {

DbResult<std::optional<std::string>> refresh(SelectorIndex& index, const Database& db) {
    const auto adapter = db.adapter();
    CO_TRY_ASSIGN(id, co_await adapter->id());
    bool current = false;
    {
        std::shared_lock lock(index.state_lock);
        current = index.state.complete && index.state.db_id == id;
    }
    std::optional<common::async::MutexGuard> refreshing;
    if (current) {
        refreshing.emplace(co_await index.refresh_lock.lock());
    } else {
        // A rebuild in progress is not waited for: the request reads without the index meanwhile.
        refreshing = index.refresh_lock.try_lock_guard();
        if (!refreshing) co_return std::nullopt;
    }
    std::uint64_t position = 0;
    {
        std::unique_lock lock(index.state_lock);
        if (index.state.db_id != id) {
            index.state = SelectorIndexState{};
            index.state.db_id = id;
        }
        position = index.state.seq;
    }
    for (;;) {
        auto query = refresh_query(position);
        CO_TRY_ASSIGN(batch, co_await adapter->changes(std::move(query)));
        std::vector<SelectorIndexEntry> entries;
        entries.reserve(batch.results.size());
        for (const auto& row : batch.results) entries.push_back(SelectorIndex::entry_for_row(index.fields(), row));

        std::unique_lock lock(index.state_lock);
        auto& state = index.state;
        // Emptied or replaced while this refresh read: what it read must not enter the new state.
        if (state.db_id != id || state.seq != position) co_return std::nullopt;
        for (auto& entry : entries) {
            const auto seq = entry.seq;
            auto [slot, added] = state.seq_by_id.try_emplace(entry.id, seq);
            if (!added) {
                state.entries.erase(slot->second);
                slot->second = seq;
            }
            state.entries.insert_or_assign(seq, std::move(entry));
            state.seq = std::max(state.seq, seq);
        }
        position = state.seq;
        if (batch.results.size() < INDEX_REFRESH_BATCH) {
            state.complete = true;
            co_return std::optional<std::string>(id);
        }
    }
}

boost::asio::awaitable<void> warm_up(std::shared_ptr<SelectorIndex> index, Database db) {
    (void)co_await refresh(*index, db);
}

}  // namespace selector_index

}  // namespace dorvikdb::changes
