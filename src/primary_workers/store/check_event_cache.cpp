#include "primary_workers/store/check_event_cache.hpp"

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

namespace tezgaro::primary_workers {

CheckEventSnapshot::CheckEventSnapshot(std::vector<CheckEventDoc> docs) {
    views_.reserve(docs.size());
    for (const auto& doc : docs) views_.push_back(doc.get());
    owned_ = std::make_shared<const Owned>(Owned{.earlier = nullptr, .docs = std::move(docs)});
}

CheckEventSnapshot::CheckEventSnapshot(const CheckEventSnapshot& earlier, std::vector<const boost::json::value*> docs,
                                       std::vector<CheckEventDoc> added)
    : views_(std::move(docs)), links_(earlier.links_ + 1), chained_(earlier.chained_ + added.size()) {
    owned_ = std::make_shared<const Owned>(Owned{.earlier = earlier.owned_, .docs = std::move(added)});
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

size_t growth_left(const CheckEventSnapshot& earlier) {
    const size_t bound = earlier.size() / 4 + 64;
    return earlier.chained() >= bound ? 0 : bound - earlier.chained();
}

namespace {

// Snapshots built from changes before one is built whole again: each owns what the one before it owned.
constexpr size_t MAX_SNAPSHOT_LINKS = 64;

// The earlier snapshot with the unsnapped ids taken in, its addresses copied around them; none when the change
// is too wide for that to pay (or a document has no text id), and the snapshot is built whole.
CheckEventsSnapshot grown_snapshot(const PrefixDocs& cache) {
    const CheckEventSnapshot& earlier = *cache.snapshot;
    if (earlier.links() >= MAX_SNAPSHOT_LINKS || cache.unsnapped.size() > growth_left(earlier)) return nullptr;
    const auto before = earlier.docs();
    std::vector<const value*> views;
    views.reserve(before.size() + cache.unsnapped.size());
    std::vector<CheckEventDoc> added;
    size_t from = 0;
    for (const auto& id : cache.unsnapped) {
        // The first earlier document at or after `id`: both are in id order.
        size_t low = from;
        size_t high = before.size();
        while (low < high) {
            const size_t middle = low + (high - low) / 2;
            const auto at = text_of(*before[middle], "_id");
            if (!at) return nullptr;
            if (*at < id) {
                low = middle + 1;
            } else {
                high = middle;
            }
        }
        views.insert(views.end(), before.begin() + static_cast<std::ptrdiff_t>(from),
                     before.begin() + static_cast<std::ptrdiff_t>(low));
        from = low;
        if (from < before.size()) {
            const auto at = text_of(*before[from], "_id");
            if (!at) return nullptr;
            if (*at == id) ++from;  // its earlier body, changed or let go
        }
        if (const auto held = cache.docs.find(id); held != cache.docs.end()) {
            if (!text_of(*held->second, "_id")) return nullptr;
            views.push_back(held->second.get());
            added.push_back(held->second);
        }
    }
    views.insert(views.end(), before.begin() + static_cast<std::ptrdiff_t>(from), before.end());
    return std::make_shared<const CheckEventSnapshot>(earlier, std::move(views), std::move(added));
}

StoreResult<CheckEventsSnapshot> refresh(const dorvikdb::Database& database, CheckEventCache& set, PrefixDocs& cache,
                                         std::string_view prefix) {
    // Which checks are held is the check events' to say, as of now.
    if (cache.checks_of != nullptr) CO_TRY(co_await refresh(database, set, set, CHECK_EVENT_PREFIX));
    if (!cache.loaded && &cache == &static_cast<PrefixDocs&>(set) && !set.db_names.loaded) {
        CO_TRY(co_await load_at_start(database, set));
    } else if (!cache.loaded) {
        CO_TRY(co_await full_load(database, cache, prefix));
    } else {
        CO_TRY_ASSIGN(info, co_await database.info());
        if (info.update_seq != cache.last_seq) CO_TRY(co_await read_shared_changes(database, set, cache, prefix));
        // A change that let go of what it can no longer follow (a reopened order) reads it all again now.
        if (!cache.loaded) CO_TRY(co_await full_load(database, cache, prefix));
    }
    // What the changes did to the bounds, whoever read them.
    if (cache.bounds != nullptr) {
        CO_TRY(co_await settle_bounds(database, set));
        co_await keep_start_state(database, set, false);
    }
    // Built now, not at every change read: one check's rows, read by several caches in turn, build one.
    rebuild_snapshot(cache);
    co_return cache.snapshot;
}

// The cache of the set, made on first use.
CheckEventCache& shared_cache(SharedCheckEventCache& shared) {
    if (!shared.cache) shared.cache = std::make_shared<CheckEventCache>();
    shared.cache->calendar = &shared.calendar;
    return *shared.cache;
}

}  // namespace

void rebuild_snapshot(PrefixDocs& cache) {
    if (!cache.snapshot_whole && cache.unsnapped.empty()) return;
    CheckEventsSnapshot grown = cache.snapshot_whole ? nullptr : grown_snapshot(cache);
    if (!grown) {
        std::vector<CheckEventDoc> docs;
        docs.reserve(cache.docs.size());
        for (const auto& [id, doc] : cache.docs) docs.push_back(doc);
        grown = std::make_shared<const CheckEventSnapshot>(std::move(docs));
    }
    cache.snapshot = std::move(grown);
    cache.unsnapped.clear();
    cache.snapshot_whole = false;
}

StoreResult<CheckEventsSnapshot> refresh_check_event_cache(const WorkerContext& context) {
    SharedCheckEventCache& shared = *context.check_event_cache;
    // Held across every database call below and released on every return.
    auto held = co_await shared.mutex.lock();
    CheckEventCache& cache = shared_cache(shared);
    co_return co_await refresh(context.database, cache, cache, CHECK_EVENT_PREFIX);
}

StoreResult<std::optional<uint64_t>> business_days_seen_at(const WorkerContext& context) {
    SharedCheckEventCache& shared = *context.check_event_cache;
    auto held = co_await shared.mutex.lock();
    CheckEventCache& cache = shared_cache(shared);
    if (!cache.loaded) co_return std::nullopt;
    CO_TRY(co_await refresh(context.database, cache, cache, CHECK_EVENT_PREFIX));
    co_return cache.days_seen_at;
}

StoreResult<CheckEventsSnapshot> refresh_prefix_docs(const WorkerContext& context, std::string_view prefix) {
    SharedCheckEventCache& shared = *context.check_event_cache;
    auto held = co_await shared.mutex.lock();
    CheckEventCache& cache = shared_cache(shared);
    if (prefix == CHECK_EVENT_PREFIX) co_return co_await refresh(context.database, cache, cache, prefix);
    co_return co_await refresh(context.database, cache, prefix_docs(cache, prefix), prefix);
}

}  // namespace store

}  // namespace tezgaro::primary_workers
