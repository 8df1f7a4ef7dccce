/*
 * Answers find and explain requests from the documents of one store, through an index when one
 * suits the selector. FindCursor::open parses the query, picks an index and either gathers the ids
 * of its range or sets a prefilter on the listing; next then reads candidates page by page into
 * the collector, and find_local drains the cursor. The registry's lock is not held across calls to
 * the adapter, so an index entry is copied, the store read, and the entry checked again before its
 * rows are replaced.
 */
#include "dorvikdb/query/store_find.hpp"

#include "dorvikdb/query/find_request.hpp"
#include "dorvikdb/query/local_find.hpp"
#include "dorvikdb/query/prefilter.hpp"

#include <common/try.hpp>

namespace dorvikdb {

namespace json = boost::json;

namespace {

// What a refresh needs of an entry once the lock is released. adapter_id and since also serve as
// its version: unchanged_entry compares both.
struct IndexCopy {
    IndexDefinition definition;
    std::string adapter_id;
    std::optional<Seq> since;
};

std::optional<IndexCopy> copy_index(const IndexMap& indexes, const IndexKey& key) {
    const auto it = indexes.find(key);
    if (it == indexes.end()) return std::nullopt;
    return IndexCopy{it->second.definition(), it->second.adapter_id, it->second.since};
}

// Whether nobody changed the entry since it was copied.
RegisteredIndex* unchanged_entry(IndexMap& indexes, const IndexKey& key, const IndexCopy& copy) {
    // The pointer leads into the map, so the caller uses it while still holding the write lock.
    const auto it = indexes.find(key);
    if (it == indexes.end() || it->second.adapter_id != copy.adapter_id || it->second.since != copy.since)
        return nullptr;
    return &it->second;
}

// Without a since the query keeps its default start, which snapshot_index_rows uses for a full
// read. Bodies are included because index rows are built from them.
ChangesQuery changes_after(const std::optional<Seq>& since) {
    ChangesQuery query;
    if (since) query.since = *since;
    query.include_docs = true;
    return query;
}

// The ids in the selector's range of the index, its rows refreshed first; none when the index is gone.
DbResult<std::optional<std::vector<std::string>>> indexed_ids(Adapter& adapter, IndexRegistry& registry,
                                                              const IndexKey& key, const json::value& selector) {
    // Each pass starts from a new copy, so a find that lost a race works from what the winner
    // left. The loop ends with rows, an error, or an index that is gone.
    for (;;) {
        std::optional<IndexCopy> copy;
        {
            auto lock = co_await registry.lock.read();
            copy = copy_index(registry.indexes, key);
        }
        if (!copy) co_return std::nullopt;
        CO_TRY_ASSIGN(changes, co_await adapter.changes(changes_after(copy->since)));
        // Read after the changes: had the store been recreated before or during that read, the id
        // now differs and the changes are dropped instead of being mixed into rows of the old
        // store.
        CO_TRY_ASSIGN(adapter_id, co_await adapter.id());
        if (adapter_id != copy->adapter_id) {
            // The store was recreated: rebuild from a full snapshot, unless another find got there first.
            CO_TRY_ASSIGN(fresh, co_await snapshot_index_rows(adapter, copy->definition));
            auto lock = co_await registry.lock.write();
            if (auto* entry = unchanged_entry(registry.indexes, key, *copy)) {
                entry->rows = std::move(fresh.rows);
                entry->adapter_id = std::move(fresh.adapter_id);
                entry->since = std::move(fresh.since);
            }
            // Taken whether or not the fresh rows were stored: the next pass copies the entry
            // again and fetches what was written since its snapshot.
            continue;
        }
        if (!changes.results.empty()) {
            auto lock = co_await registry.lock.write();
            auto* entry = unchanged_entry(registry.indexes, key, *copy);
            // Another find moved the entry on meanwhile, and laying these older changes over its
            // newer rows could bring back outdated values.
            if (entry == nullptr) continue;
            build_index_rows(entry->fields, entry->rows, changes.results);
            // Moves under the same lock as the rows, so since tells exactly how far the rows reach
            // and the next refresh starts there.
            entry->since = changes.last_seq;
            co_return index_key_range(entry->fields, entry->rows, selector);
        }
        auto lock = co_await registry.lock.read();
        // The copy holds no rows, so the entry is looked up again. One refreshed by another find
        // in between will do as well, being newer.
        const auto it = registry.indexes.find(key);
        if (it == registry.indexes.end()) continue;
        co_return index_key_range(it->second.fields, it->second.rows, selector);
    }
}

}  // namespace

DbResult<RegisteredIndex> snapshot_index_rows(Adapter& adapter, IndexDefinition definition) {
    for (;;) {
        CO_TRY_ASSIGN(before, co_await adapter.id());
        CO_TRY_ASSIGN(changes, co_await adapter.changes(changes_after(std::nullopt)));
        CO_TRY_ASSIGN(after, co_await adapter.id());
        // The store was replaced around the read, so the rows could belong to either one. The
        // definition is moved from below this point and is still whole for the retry.
        if (before != after) continue;
        RegisteredIndex index{std::move(definition.name), std::move(definition.fields), std::move(definition.ddoc)};
        build_index_rows(index.fields, index.rows, changes.results);
        index.adapter_id = std::move(after);
        index.since = std::move(changes.last_seq);
        co_return index;
    }
}

struct FindCursor::State {
    Adapter& adapter;
    FindOptions options;
    FindQuery query;
    FindCollector collector;
    AllDocsOptions listing;
    // With an index: the ids of its range, read a page at a time from `next_key`.
    std::optional<std::vector<std::string>> keys;
    // Index in `keys` of the first id not yet asked for.
    std::size_t next_key = 0;
    // Nothing is left to read; the following call to next gives the collector's last documents.
    bool candidates_done = false;
    bool finished = false;

    // Members are initialised in the order of declaration, so options and query must stay above
    // collector. `this->` picks the members, since the parameters of the same names are already
    // moved from.
    State(Adapter& adapter, FindOptions options, FindQuery query)
        : adapter(adapter),
          options(std::move(options)),
          query(std::move(query)),
          collector(this->query, this->options) {}
};

FindCursor::FindCursor(std::unique_ptr<State> state) : state_(std::move(state)) {}

DbResult<FindCursor> FindCursor::open(Adapter& adapter, IndexRegistry& registry, FindOptions options) {
    CO_TRY_ASSIGN(query, parse_find_query(options));
    std::optional<IndexKey> key;
    {
        auto lock = co_await registry.lock.read();
        key = choose_index(registry.indexes, options.selector);
    }
    auto state = std::make_unique<State>(adapter, std::move(options), std::move(query));
    state->listing.include_docs = true;
    if (key) {
        CO_TRY_ASSIGN(ids, co_await indexed_ids(adapter, registry, *key, state->options.selector));
        state->keys = std::move(ids);
    }
    // Also reached when the chosen index vanished before its ids were read: the find then falls
    // back to the whole listing.
    if (!state->keys) {
        // Most documents of an unindexed find fail the selector on a few members: they are never built, and the
        // page's limit counts the rows given.
        state->listing.prefilter = selector_prefilter(std::make_shared<const Selector>(state->query.selector));
        state->listing.limit = FIND_PAGE_ROWS;
    }
    co_return FindCursor(std::move(state));
}

DbResult<std::optional<std::vector<json::value>>> FindCursor::next() {
    // Held by the frame: the cursor may be moved while this runs.
    const std::shared_ptr<State> held = state_;
    State& s = *held;
    if (s.finished) co_return std::nullopt;
    if (s.candidates_done || s.collector.full()) {
        s.finished = true;
        co_return std::move(s.collector).finish();
    }
    if (s.keys) {
        const std::size_t first = s.next_key;
        const std::size_t last = std::min(s.keys->size(), first + FIND_PAGE_ROWS);
        s.listing.keys = std::vector<std::string>(s.keys->begin() + static_cast<std::ptrdiff_t>(first),
                                                  s.keys->begin() + static_cast<std::ptrdiff_t>(last));
        s.next_key = last;
        // With FIND_PAGE_ROWS + 1 ids, the first call reads a full page, the second reads one id
        // and sets this, and the third finishes. With no ids it is set at once and the store is
        // not asked.
        s.candidates_done = last >= s.keys->size();
        if (first < last) {
            CO_TRY_ASSIGN(candidates, co_await s.adapter.all_docs(s.listing));
            s.collector.add(std::move(candidates.rows));
        }
        co_return s.collector.take_ready();
    }
    CO_TRY_ASSIGN(candidates, co_await s.adapter.all_docs(s.listing));
    // A full page may happen to be the last; the next read then gives no rows and ends the
    // listing. The count and the last key are taken before the rows are moved into the collector.
    s.candidates_done = candidates.rows.size() < FIND_PAGE_ROWS;
    if (!candidates.rows.empty()) {
        // The least key after the last one given: the same key with a zero byte after it.
        s.listing.start_key = candidates.rows.back().key + '\0';
    }
    s.collector.add(std::move(candidates.rows));
    co_return s.collector.take_ready();
}

DbResult<std::vector<json::value>> find_local(Adapter& adapter, IndexRegistry& registry, const FindOptions& options) {
    CO_TRY_ASSIGN(cursor, co_await FindCursor::open(adapter, registry, options));
    std::vector<json::value> docs;
    for (;;) {
        CO_TRY_ASSIGN(page, co_await cursor.next());
        // Only a missing page ends the find; an empty one means that nothing was ready yet.
        if (!page) break;
        docs.insert(docs.end(), std::make_move_iterator(page->begin()), std::make_move_iterator(page->end()));
    }
    co_return docs;
}

boost::asio::awaitable<json::value> explain_local(Adapter& adapter, IndexRegistry& registry,
                                                  const FindOptions& options) {
    ExplainIndex index;
    {
        auto lock = co_await registry.lock.read();
        index = explain_index(registry.indexes, options.selector);
    }
    auto info = co_await adapter.info();
    // A failed info call leaves the name empty instead of failing the explanation. The view points
    // into `info`, which lives until the reply is built.
    co_return explain_reply(info ? std::string_view(info->db_name) : std::string_view(), index, options);
}

}  // namespace dorvikdb
