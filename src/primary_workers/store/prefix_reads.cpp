// The prefix reads: the projected walks of a prefix, the loads of a cache and the change reads that bring one
// cache, or every cache of the set at once, up to date.
#include "primary_workers/store/check_event_cache_private.hpp"

#include "primary_workers/store/kept_start_state_private.hpp"
#include "primary_workers/store/reads.hpp"

#include <common/memory.hpp>
#include <common/try.hpp>
#include <pos_guard/classify.hpp>
#include <pos_guard/closed_days.hpp>
#include <pos_guard/guard.hpp>
#include <pos_guard/kept_copy.hpp>

#include <boost/json/array.hpp>

#include <boost/json/object.hpp>

#include <algorithm>
#include <array>
#include <functional>
#include <limits>
#include <memory_resource>
#include <ranges>
#include <string_view>
#include <utility>
#include <vector>

namespace tezgaro::primary_workers::store {

namespace {

// Catches a deletion told by the body rather than by the row's own flag; only a boolean true
// counts.
bool marked_deleted(const value& doc) {
    const auto* obj = doc.if_object();
    const auto* deleted = obj ? obj->if_contains("_deleted") : nullptr;
    return deleted && deleted->is_bool() && deleted->get_bool();
}

// What the check events' walk reads of each event.
constexpr std::string_view CHECK_EVENT_WALK_MEMBERS[] = {"_id", "aggregateId", "businessDayId"};

// Applies one change row that concerns the cached prefix.
StoreResult<void> apply_row(const dorvikdb::Database& database, PrefixDocs& cache, dorvikdb::ChangeRow& row) {
    // An empty body passed to hold means the document is gone. A failed fetch returns before the
    // cache is touched.
    CO_TRY_ASSIGN(body, co_await change_row_body(database, row));
    hold(cache, row.id, std::move(body));
    co_return std::expected<void, dorvikdb::DbError>{};
}

// The loaded caches of the set other than `caller` that stand at `since`.
std::vector<Follower> others_at(CheckEventCache& set, const dorvikdb::Seq& since, const Follower& caller) {
    // Only caches at exactly `since` can share the feed: one further behind would miss the rows in
    // between. The set is itself the check events' PrefixDocs, hence the reference, and comparing
    // addresses keeps the caller from being served twice. The followers point into `set`, which
    // must outlive the read.
    std::vector<Follower> others;
    const auto at_since = [&](const auto& cache) { return cache.loaded && cache.last_seq == since; };
    PrefixDocs& check_events = set;
    if (&check_events != caller.docs && at_since(check_events))
        others.push_back({.docs = &check_events, .prefix = CHECK_EVENT_PREFIX});
    for (auto& [prefix, docs] : set.other_prefixes)
        if (&docs != caller.docs && at_since(docs)) others.push_back({.docs = &docs, .prefix = prefix});
    if (&set.db_names != caller.index && at_since(set.db_names)) others.push_back({.index = &set.db_names});
    return others;
}

// The body a row leaves its document with, when the row itself tells (taken from the row): none (outer) for a
// row without its body.
std::optional<std::optional<value>> carried_body(dorvikdb::ChangeRow& row) {
    // An inner none means deleted. The document is moved out of the row, so a caller must keep the
    // result: asking the same row again would find a moved-from body.
    if (row.deleted || (row.doc && marked_deleted(*row.doc))) return std::optional<value>();
    if (row.doc) return std::optional<value>(std::move(*row.doc));
    return std::nullopt;
}

}  // namespace

StoreResult<std::vector<value>> scan_prefix(const dorvikdb::Database& database, std::string_view prefix,
                                            std::vector<std::string> members, std::function<bool(const value&)> test) {
    // `scoped` and `test` stay alive in this coroutine until the reply is in, as the request's
    // prefilter uses the test while it is awaited.
    const dorvikdb::ScopedPrefilterTest scoped(test);
    auto prefilter = std::make_shared<dorvikdb::DocPrefilter>();
    prefilter->members = std::move(members);
    prefilter->test = scoped.test();
    dorvikdb::AllDocsOptions options;
    options.start_key = std::string(prefix);
    // The prefix must end in `:`, because its last character is replaced by `;`, the next one in
    // ASCII. For "abc:" the range runs from "abc:" up to but not including "abc;", which covers
    // the ids that start with "abc:".
    options.end_key = std::string(prefix.substr(0, prefix.size() - 1)) + ";";
    options.inclusive_end = false;
    options.include_docs = true;
    options.prefilter = std::move(prefilter);
    CO_TRY_ASSIGN(reply, co_await database.all_docs(std::move(options)));
    auto docs = collect_live_docs(std::move(reply.rows));
    // The test is applied again to the collected documents, so the result obeys it whatever the
    // prefilter let through.
    std::erase_if(docs, [&](const value& doc) { return !test(doc); });
    co_return docs;
}

std::vector<std::string> index_and_check_event_members() {
    std::vector<std::string> members(std::begin(DB_NAME_INDEX_MEMBERS), std::end(DB_NAME_INDEX_MEMBERS));
    members.insert(members.end(), std::begin(CHECK_EVENT_WALK_MEMBERS), std::end(CHECK_EVENT_WALK_MEMBERS));
    // Sorted first because unique drops only neighbouring repeats; a member in both lists is then
    // asked for once.
    std::ranges::sort(members);
    members.erase(std::unique(members.begin(), members.end()), members.end());
    return members;
}

StoreResult<std::vector<value>> scan_check_events(const dorvikdb::Database& database,
                                                  std::function<bool(const value&)> test) {
    std::vector<std::string> members(std::begin(CHECK_EVENT_WALK_MEMBERS), std::end(CHECK_EVENT_WALK_MEMBERS));
    co_return co_await scan_prefix(database, CHECK_EVENT_PREFIX, std::move(members), std::move(test));
}

// `checkId` has to be among the members, since the test reads it. The lambda refers to `checks`,
// which must stay alive until the scan is done.
StoreResult<std::vector<value>> scan_held_of_checks(const dorvikdb::Database& database, std::string_view prefix,
                                                    const OpenDayEvents& checks) {
    std::vector<std::string> members{"_id", "checkId"};
    co_return co_await scan_prefix(database, prefix, std::move(members), [&](const value& doc) {
        // A document without a readable check id cannot be tied to a dropped check, so it is kept.
        const auto check = text_of(doc, "checkId");
        return !check || !checks.dropped_checks.contains(*check);
    });
}

StoreResult<Docs> live_docs_of(const dorvikdb::Database& database, std::vector<std::string> ids) {
    // No ids, no request: the answer is an empty list.
    if (ids.empty()) co_return Docs{};
    dorvikdb::AllDocsOptions listing;
    listing.keys = std::move(ids);
    listing.include_docs = true;
    CO_TRY_ASSIGN(reply, co_await database.all_docs(std::move(listing)));
    co_return collect_live_docs(std::move(reply.rows));
}

// Returns whether any row fell under the prefix, so a caller can tell whether the documents may
// have changed.
StoreResult<bool> read_prefix_changes(const dorvikdb::Database& database, PrefixDocs& cache, std::string_view prefix) {
    dorvikdb::ChangesQuery query;
    query.since = cache.last_seq;
    query.include_docs = true;
    CO_TRY_ASSIGN(reply, co_await database.changes(std::move(query)));
    bool seen = false;
    for (auto& row : reply.results) {
        // Runs before the prefix filter because it is to see each row, including those of other
        // prefixes.
        note_day_event(cache, row);
        if (!row.id.starts_with(prefix)) continue;
        seen = true;
        CO_TRY(co_await apply_row(database, cache, row));
    }
    // Moved on only after all rows are applied. A failure midway leaves the old sequence, and the
    // next read goes over the same rows again.
    cache.last_seq = std::move(reply.last_seq);
    co_return seen;
}

StoreResult<void> full_load(const dorvikdb::Database& database, PrefixDocs& cache, std::string_view prefix) {
    // The sequence is taken before the documents are read. If it is 40 and a write lands as 41
    // during the load, the change read from 40 still brings it in; a sequence taken afterwards
    // would skip it.
    CO_TRY_ASSIGN(info, co_await database.info());
    if (cache.bounds != nullptr) {
        CO_TRY(co_await load_held_events(database, cache));
    } else if (cache.orders) {
        CO_TRY(co_await load_open_orders(database, cache, prefix));
    } else if (cache.checks_of != nullptr) {
        CO_TRY_ASSIGN(docs, co_await scan_held_of_checks(database, prefix, *cache.checks_of));
        // Cleared only once the new documents have arrived, so a failed scan leaves the old ones
        // in place.
        clear_docs(cache);
        for (auto& doc : docs) {
            // Copied out first, because the id lives inside the document that is moved on the next
            // line.
            const std::string id(doc.get_object().at("_id").get_string());
            keep(cache, id, std::move(doc));
        }
    } else {
        CO_TRY_ASSIGN(docs, co_await fetch_docs_by_id_prefix(database, std::string(prefix)));
        clear_docs(cache);
        for (auto& doc : docs) {
            const auto* id = doc.get_object().if_contains("_id");
            if (!id || !id->is_string()) continue;
            const std::string key(id->get_string());
            keep(cache, key, std::move(doc));
        }
    }
    cache.last_seq = std::move(info.update_seq);
    // Needs last_seq set just above, as it reads from there; it also picks up what changed while
    // the documents were being loaded.
    CO_TRY(co_await read_prefix_changes(database, cache, prefix));
    rebuild_snapshot(cache);
    // Set last, so a first load that fails on the way stays unloaded and others_at passes it by.
    cache.loaded = true;
    co_return std::expected<void, dorvikdb::DbError>{};
}

// One change request serves the caller and the caches level with it. Only the caller may cause an
// extra fetch for a row without a body; a follower that would need one is marked dropped instead.
StoreResult<void> read_for_all(const dorvikdb::Database& database, CheckEventCache& set, Follower caller,
                               dorvikdb::Seq since) {
    // Chosen before `since` is moved into the query below.
    std::vector<Follower> others = others_at(set, since, caller);
    dorvikdb::ChangesQuery query;
    query.since = std::move(since);
    query.include_docs = true;
    CO_TRY_ASSIGN(reply, co_await database.changes(std::move(query)));
    for (auto& row : reply.results) {
        note_day_event(set, row);
        std::optional<std::optional<value>> body;
        if (caller.wants(row.id)) {
            CO_TRY_ASSIGN(read, co_await change_row_body(database, row));
            caller.apply(row.id, read);
            // Kept for the followers, since the row's own document may already have been moved
            // out. For a deleted document `body` is filled with an inner none, so they receive the
            // deletion too.
            body = std::move(read);
        }
        for (auto& other : others) {
            if (!other.wants(row.id)) continue;
            // Reached when the caller did not want the row. Once filled, `body` serves the
            // remaining followers, so the row is not emptied twice.
            if (!body) body = carried_body(row);
            if (body) {
                other.apply(row.id, *body);
            } else {
                other.dropped = true;  // no body to read on its behalf
            }
        }
    }
    // Finishing waits until all rows are handled: an error while fetching a body returns earlier,
    // with neither caller nor followers finished at the new sequence.
    caller.finish(reply.last_seq);
    for (auto& other : others) other.finish(reply.last_seq);
    co_return std::expected<void, dorvikdb::DbError>{};
}

// Creates the cache on first use and sets its kind only then. The kind picks the branch in
// full_load, where `orders` is tested before `checks_of`. checks_of points into `set`, so the set
// must stay where it is while the entry lives.
PrefixDocs& prefix_docs(CheckEventCache& set, std::string_view prefix) {
    auto entry = set.other_prefixes.find(prefix);
    if (entry == set.other_prefixes.end()) {
        entry = set.other_prefixes.emplace(std::string(prefix), PrefixDocs()).first;
        if (std::ranges::find(CHECK_BOUND_PREFIXES, prefix) != std::end(CHECK_BOUND_PREFIXES))
            entry->second.checks_of = &set.open_days;
        if (prefix == ORDER_BOUND_PREFIX) entry->second.orders = std::make_unique<OpenOrderEvents>();
    }
    return entry->second;
}

// The result's error is a failed read, while an empty value means the document is gone. May move
// the document out of the row, so call it once per row.
StoreResult<std::optional<value>> change_row_body(const dorvikdb::Database& database, dorvikdb::ChangeRow& row) {
    if (auto carried = carried_body(row)) co_return std::move(*carried);
    auto got = co_await database.get(row.id);
    if (got) co_return std::move(got->body);
    // A document that no longer exists when fetched counts as deleted, not as a failure that would
    // stop the whole change read.
    if (got.error().kind() == dorvikdb::DbErrorKind::NotFound) co_return std::nullopt;
    co_return std::unexpected(std::move(got.error()));
}

// Moves only the check events forward. Other caches keep their sequence, so they may no longer be
// level with this one for a shared read.
StoreResult<bool> read_changes_since(const dorvikdb::Database& database, CheckEventCache& cache) {
    co_return co_await read_prefix_changes(database, cache, CHECK_EVENT_PREFIX);
}

StoreResult<void> read_shared_changes(const dorvikdb::Database& database, CheckEventCache& set, PrefixDocs& caller,
                                      std::string_view prefix) {
    // The caller's last_seq is copied as the starting point, which makes the caches standing at
    // that same sequence the ones that share the read.
    co_return co_await read_for_all(database, set, Follower{.docs = &caller, .prefix = prefix}, caller.last_seq);
}

// The same shared read led by the name index: the follower carries an index instead of documents
// and a prefix.
StoreResult<void> read_shared_changes(const dorvikdb::Database& database, CheckEventCache& set, DbNameIndex& caller) {
    co_return co_await read_for_all(database, set, Follower{.index = &caller}, caller.last_seq);
}

}  // namespace tezgaro::primary_workers::store
