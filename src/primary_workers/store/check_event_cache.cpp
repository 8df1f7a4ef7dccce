#include "primary_workers/store/check_event_cache.hpp"

#include "primary_workers/store/reads.hpp"

#include <common/try.hpp>
#include <pos_guard/classify.hpp>

#include <boost/json/object.hpp>

#include <utility>

namespace tezgaro::primary_workers {

CheckEventSnapshot::CheckEventSnapshot(std::vector<CheckEventDoc> docs) : owned_(std::move(docs)) {
    views_.reserve(owned_.size());
    for (const auto& doc : owned_) views_.push_back(doc.get());
}

std::vector<boost::json::value> CheckEventSnapshot::copy() const {
    std::vector<boost::json::value> out;
    out.reserve(views_.size());
    for (const auto* doc : views_) out.push_back(*doc);
    return out;
}

bool CheckEventSnapshot::extends(const CheckEventSnapshot& earlier) const {
    if (size() < earlier.size()) return false;
    size_t kept = 0;
    for (const auto* doc : views_)
        if (kept < earlier.size() && doc == earlier.views_[kept]) ++kept;
    return kept == earlier.size();
}

namespace store {

namespace {

using boost::json::value;
using pos_guard::CHECK_EVENT_PREFIX;

bool marked_deleted(const value& doc) {
    const auto* obj = doc.if_object();
    const auto* deleted = obj ? obj->if_contains("_deleted") : nullptr;
    return deleted && deleted->is_bool() && deleted->get_bool();
}

void keep(PrefixDocs& cache, const std::string& id, value doc) {
    if (auto* obj = doc.if_object()) (*obj)["_id"] = id;
    cache.docs.insert_or_assign(id, std::make_shared<const value>(std::move(doc)));
}

void rebuild_snapshot(PrefixDocs& cache) {
    std::vector<CheckEventDoc> docs;
    docs.reserve(cache.docs.size());
    for (const auto& [id, doc] : cache.docs) docs.push_back(doc);
    cache.snapshot = std::make_shared<const CheckEventSnapshot>(std::move(docs));
}

// Applies one change row that concerns the cached prefix.
StoreResult<void> apply_row(const dorvikdb::Database& database, PrefixDocs& cache, dorvikdb::ChangeRow& row) {
    CO_TRY_ASSIGN(body, co_await change_row_body(database, row));
    if (body) {
        keep(cache, row.id, std::move(*body));
    } else {
        cache.docs.erase(row.id);
    }
    co_return std::expected<void, dorvikdb::DbError>{};
}

StoreResult<bool> read_prefix_changes(const dorvikdb::Database& database, PrefixDocs& cache, std::string_view prefix) {
    dorvikdb::ChangesQuery query;
    query.since = cache.last_seq;
    query.include_docs = true;
    CO_TRY_ASSIGN(reply, co_await database.changes(std::move(query)));
    bool seen = false;
    for (auto& row : reply.results) {
        if (!row.id.starts_with(prefix)) continue;
        seen = true;
        CO_TRY(co_await apply_row(database, cache, row));
    }
    cache.last_seq = std::move(reply.last_seq);
    co_return seen;
}

// Sequence taken before the prefix read, so a change made during it is read again by the changes that follow.
StoreResult<void> full_load(const dorvikdb::Database& database, PrefixDocs& cache, std::string_view prefix) {
    CO_TRY_ASSIGN(info, co_await database.info());
    CO_TRY_ASSIGN(docs, co_await fetch_docs_by_id_prefix(database, std::string(prefix)));
    cache.docs.clear();
    for (auto& doc : docs) {
        const auto* id = doc.get_object().if_contains("_id");
        if (!id || !id->is_string()) continue;
        const std::string key(id->get_string());
        keep(cache, key, std::move(doc));
    }
    cache.last_seq = std::move(info.update_seq);
    CO_TRY(co_await read_prefix_changes(database, cache, prefix));
    rebuild_snapshot(cache);
    cache.loaded = true;
    co_return std::expected<void, dorvikdb::DbError>{};
}

StoreResult<CheckEventsSnapshot> refresh(const dorvikdb::Database& database, PrefixDocs& cache,
                                         std::string_view prefix) {
    if (!cache.loaded) {
        CO_TRY(co_await full_load(database, cache, prefix));
        co_return cache.snapshot;
    }
    CO_TRY_ASSIGN(info, co_await database.info());
    if (info.update_seq == cache.last_seq) co_return cache.snapshot;
    CO_TRY_ASSIGN(seen, co_await read_prefix_changes(database, cache, prefix));
    if (seen) rebuild_snapshot(cache);
    co_return cache.snapshot;
}

// The cache of the set, made on first use.
CheckEventCache& shared_cache(SharedCheckEventCache& shared) {
    if (!shared.cache) shared.cache = std::make_shared<CheckEventCache>();
    return *shared.cache;
}

}  // namespace

StoreResult<std::optional<value>> change_row_body(const dorvikdb::Database& database, dorvikdb::ChangeRow& row) {
    if (row.deleted || (row.doc && marked_deleted(*row.doc))) co_return std::nullopt;
    if (row.doc) co_return std::move(*row.doc);
    auto got = co_await database.get(row.id);
    if (got) co_return std::move(got->body);
    if (got.error().kind() == dorvikdb::DbErrorKind::NotFound) co_return std::nullopt;
    co_return std::unexpected(std::move(got.error()));
}

StoreResult<bool> read_changes_since(const dorvikdb::Database& database, CheckEventCache& cache) {
    co_return co_await read_prefix_changes(database, cache, CHECK_EVENT_PREFIX);
}

StoreResult<CheckEventsSnapshot> refresh_check_event_cache(const WorkerContext& context) {
    SharedCheckEventCache& shared = *context.check_event_cache;
    // Held across every database call below and released on every return.
    auto held = co_await shared.mutex.lock();
    co_return co_await refresh(context.database, shared_cache(shared), CHECK_EVENT_PREFIX);
}

StoreResult<CheckEventsSnapshot> refresh_prefix_docs(const WorkerContext& context, std::string_view prefix) {
    SharedCheckEventCache& shared = *context.check_event_cache;
    auto held = co_await shared.mutex.lock();
    CheckEventCache& cache = shared_cache(shared);
    if (prefix == CHECK_EVENT_PREFIX) co_return co_await refresh(context.database, cache, prefix);
    auto entry = cache.other_prefixes.find(prefix);
    if (entry == cache.other_prefixes.end())
        entry = cache.other_prefixes.emplace(std::string(prefix), PrefixDocs()).first;
    co_return co_await refresh(context.database, entry->second, prefix);
}

}  // namespace store
}  // namespace tezgaro::primary_workers
