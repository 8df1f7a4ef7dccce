#include "primary_workers/store/check_event_cache.hpp"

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

namespace {

using boost::json::value;
using pos_guard::CHECK_EVENT_PREFIX;

bool marked_deleted(const value& doc) {
    const auto* obj = doc.if_object();
    const auto* deleted = obj ? obj->if_contains("_deleted") : nullptr;
    return deleted && deleted->is_bool() && deleted->get_bool();
}

using pos_guard::BUSINESS_DAY_EVENT_PREFIX;

void rebuild_snapshot(PrefixDocs& cache);
// Keeps the set's start state in the store when it is whole and a day closed or it moved far past the kept one.
boost::asio::awaitable<void> keep_start_state(const dorvikdb::Database& database, CheckEventCache& set, bool now);

std::optional<std::string_view> text_of(const value& doc, std::string_view name) {
    const auto* obj = doc.if_object();
    const auto* found = obj ? obj->if_contains(name) : nullptr;
    if (found == nullptr || !found->is_string()) return std::nullopt;
    return std::string_view(found->get_string());
}

// How many more changed ids a snapshot grown from `earlier` may take in. What the links took in stays owned until
// a snapshot is built whole, let go or not: at most a quarter of the snapshot, so that is bounded too.
size_t growth_left(const CheckEventSnapshot& earlier) {
    const size_t bound = earlier.size() / 4 + 64;
    return earlier.chained() >= bound ? 0 : bound - earlier.chained();
}

// The cache's documents changed at `id`: the next snapshot takes it in. Past what a snapshot grows by, it is built
// whole and the ids are let go: a cache no reader asks for would gather every id its changes name.
void note_changed(PrefixDocs& cache, std::string_view id) {
    if (cache.snapshot_whole) return;
    cache.unsnapped.emplace(id);
    if (cache.unsnapped.size() > growth_left(*cache.snapshot)) {
        cache.unsnapped.clear();
        cache.snapshot_whole = true;
    }
}

void clear_docs(PrefixDocs& cache) {
    cache.docs.clear();
    cache.unsnapped.clear();
    cache.snapshot_whole = true;
}

void forget(PrefixDocs& cache, const std::string& id) {
    const auto found = cache.docs.find(id);
    if (found == cache.docs.end()) return;
    note_changed(cache, id);
    if (cache.bounds != nullptr)
        if (const auto check = text_of(*found->second, "aggregateId")) {
            auto& held = cache.bounds->events_of_check;
            if (const auto ids = held.find(*check); ids != held.end()) {
                ids->second.erase(id);
                if (ids->second.empty()) held.erase(ids);
            }
        }
    cache.docs.erase(found);
}

void keep(PrefixDocs& cache, const std::string& id, value doc) {
    if (auto* obj = doc.if_object()) (*obj)["_id"] = id;
    if (cache.bounds != nullptr) {
        forget(cache, id);
        if (const auto check = text_of(doc, "aggregateId"))
            cache.bounds->events_of_check[std::string(*check)].insert(id);
    }
    cache.docs.insert_or_assign(id, std::make_shared<const value>(std::move(doc)));
    note_changed(cache, id);
}

bool closes_order(std::optional<std::string_view> type) {
    return type == "marketplace_order_accepted" || type == "marketplace_order_rejected" ||
        type == "marketplace_order_cancelled";
}

void forget_order_event(PrefixDocs& cache, const std::string& id) {
    OpenOrderEvents& orders = *cache.orders;
    if (const auto found = cache.docs.find(id); found != cache.docs.end())
        if (const auto order = text_of(*found->second, "aggregateId"))
            if (const auto held = orders.events_of_order.find(*order); held != orders.events_of_order.end()) {
                held->second.erase(id);
                if (held->second.empty()) orders.events_of_order.erase(held);
            }
    forget(cache, id);
    const auto closing = orders.order_of_closing.find(id);
    if (closing == orders.order_of_closing.end()) return;
    const std::string order = closing->second;
    orders.order_of_closing.erase(closing);
    // The last closing event gone reopens the order, whose events were let go: all are read again.
    if (std::ranges::none_of(orders.order_of_closing, [&](const auto& entry) { return entry.second == order; }))
        cache.loaded = false;
}

// A marketplace event held while its order is open; a closing one lets go of the order's events.
void hold_order_event(PrefixDocs& cache, const std::string& id, std::optional<value> body) {
    OpenOrderEvents& orders = *cache.orders;
    forget_order_event(cache, id);
    if (!body) return;
    const auto order = text_of(*body, "aggregateId");
    if (!order) {
        keep(cache, id, std::move(*body));
        return;
    }
    if (closes_order(text_of(*body, "eventType"))) {
        orders.order_of_closing.insert_or_assign(id, std::string(*order));
        orders.closed_orders.emplace(*order);
        if (const auto held = orders.events_of_order.find(*order); held != orders.events_of_order.end()) {
            for (const auto& event : held->second) forget(cache, event);
            orders.events_of_order.erase(held);
        }
        return;
    }
    if (orders.closed_orders.contains(*order)) return;
    orders.events_of_order[std::string(*order)].insert(id);
    keep(cache, id, std::move(*body));
}

// A document's body as a change leaves it (none: deleted or gone), held or not as the cache's bounds say.
void hold(PrefixDocs& cache, const std::string& id, std::optional<value> body) {
    if (cache.orders) {
        hold_order_event(cache, id, std::move(body));
        return;
    }
    if (!body) {
        forget(cache, id);
        return;
    }
    if (cache.checks_of != nullptr)
        if (const auto check = text_of(*body, "checkId"); check && cache.checks_of->dropped_checks.contains(*check)) {
            forget(cache, id);
            return;
        }
    if (OpenDayEvents* bounds = cache.bounds)
        if (const auto check = text_of(*body, "aggregateId")) {
            const auto day = text_of(*body, "businessDayId");
            const bool closed = day && bounds->closed_days.contains(*day);
            if (bounds->dropped_checks.contains(*check)) {
                // Reopened on a day that is not closed: all its events are read again once the changes are in.
                if (day && !closed) bounds->revived.emplace(*check);
                forget(cache, id);
                return;
            }
            if (closed && !bounds->events_of_check.contains(*check)) {
                bounds->dropped_checks.insert(*check);  // a late event of a closed day's check
                forget(cache, id);
                return;
            }
        }
    keep(cache, id, std::move(*body));
}

uint64_t seen_at(const dorvikdb::Seq& seq) {
    return seq.is_number() ? std::get<uint64_t>(seq.value()) : std::numeric_limits<uint64_t>::max();
}

// The check events have met the store's business-day events as of `seq`.
void days_seen(PrefixDocs& cache, const dorvikdb::Seq& seq) {
    cache.days_seen_at = std::max(cache.days_seen_at, seen_at(seq));
}

// The closed days as the business-day events give them now: the set's calendar, read once per store state for
// all its readers, or the store's own read for a cache outside a set.
StoreResult<pos_guard::DaySet> closed_days_of(const dorvikdb::Database& database, CalendarReads* calendar) {
    if (calendar != nullptr) {
        CO_TRY_ASSIGN(read, co_await calendar->read(database));
        co_return read->closed_days;
    }
    CO_TRY_ASSIGN(closed, co_await pos_guard::load_closed_days(*database.adapter(), {.persist = false}));
    co_return std::move(closed.days);
}

void note_day_event(PrefixDocs& cache, const dorvikdb::ChangeRow& row) {
    if (cache.bounds == nullptr || !row.id.starts_with(BUSINESS_DAY_EVENT_PREFIX)) return;
    cache.bounds->days_changed = true;
    days_seen(cache, row.seq);
}

// The check events `test` accepts, tried on the few members it reads (a projection the listing makes without
// building the body) and again on every body the listing builds anyway; in id order.
StoreResult<std::vector<value>> scan_prefix(const dorvikdb::Database& database, std::string_view prefix,
                                            std::vector<std::string> members, std::function<bool(const value&)> test) {
    const dorvikdb::ScopedPrefilterTest scoped(test);
    auto prefilter = std::make_shared<dorvikdb::DocPrefilter>();
    prefilter->members = std::move(members);
    prefilter->test = scoped.test();
    dorvikdb::AllDocsOptions options;
    options.start_key = std::string(prefix);
    options.end_key = std::string(prefix.substr(0, prefix.size() - 1)) + ";";
    options.inclusive_end = false;
    options.include_docs = true;
    options.prefilter = std::move(prefilter);
    CO_TRY_ASSIGN(reply, co_await database.all_docs(std::move(options)));
    auto docs = collect_live_docs(std::move(reply.rows));
    std::erase_if(docs, [&](const value& doc) { return !test(doc); });
    co_return docs;
}

// What the check events' walk reads of each event.
constexpr std::string_view CHECK_EVENT_WALK_MEMBERS[] = {"_id", "aggregateId", "businessDayId"};

std::vector<std::string> index_and_check_event_members() {
    std::vector<std::string> members(std::begin(DB_NAME_INDEX_MEMBERS), std::end(DB_NAME_INDEX_MEMBERS));
    members.insert(members.end(), std::begin(CHECK_EVENT_WALK_MEMBERS), std::end(CHECK_EVENT_WALK_MEMBERS));
    std::ranges::sort(members);
    members.erase(std::unique(members.begin(), members.end()), members.end());
    return members;
}

StoreResult<std::vector<value>> scan_check_events(const dorvikdb::Database& database,
                                                  std::function<bool(const value&)> test) {
    std::vector<std::string> members(std::begin(CHECK_EVENT_WALK_MEMBERS), std::end(CHECK_EVENT_WALK_MEMBERS));
    co_return co_await scan_prefix(database, CHECK_EVENT_PREFIX, std::move(members), std::move(test));
}

// The documents of a prefix bound to checks whose check is held, read without building the others' bodies.
StoreResult<std::vector<value>> scan_held_of_checks(const dorvikdb::Database& database, std::string_view prefix,
                                                    const OpenDayEvents& checks) {
    std::vector<std::string> members{"_id", "checkId"};
    co_return co_await scan_prefix(database, prefix, std::move(members), [&](const value& doc) {
        const auto check = text_of(doc, "checkId");
        return !check || !checks.dropped_checks.contains(*check);
    });
}

// Whether the check is held: an event of a day that is not closed, or no dated event at all.
struct CheckDays {
    bool dated = false;
    bool open = false;
    // Documents of the check the walk passed while it was not held: read again should a later one hold it.
    bool passed_events = false;
    bool passed_bound = false;
    void add(std::optional<std::string_view> day, const pos_guard::DaySet& closed) {
        if (!day) return;
        dated = true;
        if (!closed.contains(*day)) open = true;
    }
    bool held() const { return open || !dated; }
};

// The open orders' marketplace events: one projected walk finds the closing events (no body built), a second
// builds the bodies of the other orders' events alone.
StoreResult<void> load_open_orders(const dorvikdb::Database& database, PrefixDocs& cache, std::string_view prefix) {
    OpenOrderEvents fresh;
    std::vector<std::string> members{"_id", "aggregateId", "eventType"};
    CO_TRY(co_await scan_prefix(database, prefix, members, [&](const value& doc) {
        const auto id = text_of(doc, "_id");
        const auto order = text_of(doc, "aggregateId");
        if (id && order && closes_order(text_of(doc, "eventType"))) {
            fresh.order_of_closing.insert_or_assign(std::string(*id), std::string(*order));
            fresh.closed_orders.emplace(*order);
        }
        return false;
    }));
    CO_TRY_ASSIGN(docs, co_await scan_prefix(database, prefix, std::move(members), [&](const value& doc) {
                      const auto order = text_of(doc, "aggregateId");
                      return !order || !fresh.closed_orders.contains(*order);
                  }));
    *cache.orders = std::move(fresh);
    clear_docs(cache);
    for (auto& doc : docs) {
        const std::string id(doc.get_object().at("_id").get_string());
        hold_order_event(cache, id, std::move(doc));
    }
    co_return std::expected<void, dorvikdb::DbError>{};
}

// What a projected walk of the check events gathers: each check's days and events (no body built), and the
// events that name no check, whose bodies the walk builds to be held as they are.
struct HeldEventsWalk {
    // The walk's many small pieces come from memory of its own, let go as a whole when it ends: made between the
    // db_name index's entries and freed after, they would stay as holes every later allocation pays for.
    std::unique_ptr<std::pmr::monotonic_buffer_resource> memory =
        std::make_unique<std::pmr::monotonic_buffer_resource>();
    pos_guard::DaySet closed;
    std::pmr::map<std::pmr::string, CheckDays, std::less<>> days{memory.get()};
    // (id, its check) of the events of checks held when the walk passed them, so the id's characters sit in
    // `memory` and the entry holds a view of them, not a string object of its own. A closed day's check is not
    // held from its first dated event on: its events are passed, not listed, so a year of history costs an
    // entry per check here, not per event. The list itself is one block that grows: from `memory`, each
    // outgrown copy would be kept until the walk ends.
    std::vector<std::pair<std::string_view, const std::pmr::string*>> events;
    Docs unnamed;

    // False for an event that names no check (or has no id): it is held as it is, its body built.
    bool add(const value& event) {
        const auto check = text_of(event, "aggregateId");
        const auto id = text_of(event, "_id");
        if (!check || !id) return false;
        auto at = days.find(*check);
        if (at == days.end()) at = days.emplace(*check, CheckDays()).first;
        at->second.add(text_of(event, "businessDayId"), closed);
        if (!at->second.held()) {
            at->second.passed_events = true;
            return true;
        }
        auto* chars = static_cast<char*>(memory->allocate(id->size(), 1));
        std::ranges::copy(*id, chars);
        events.emplace_back(std::string_view(chars, id->size()), &at->first);
        return true;
    }
    // Whether the check is known not to be held so far: its documents can be passed, and are read again should
    // a later event hold it.
    bool passes(std::string_view check) {
        const auto at = days.find(check);
        if (at == days.end() || at->second.held()) return false;
        at->second.passed_bound = true;
        return true;
    }
    // The held checks some of whose documents were passed (`of` the member saying so).
    std::set<std::string, std::less<>> passed_but_held(bool CheckDays::*of) const {
        std::set<std::string, std::less<>> out;
        for (const auto& [check, its_days] : days)
            if (its_days.held() && its_days.*of) out.emplace(check);
        return out;
    }
};

// The live documents of `ids`, their bodies read by id.
StoreResult<Docs> live_docs_of(const dorvikdb::Database& database, std::vector<std::string> ids) {
    if (ids.empty()) co_return Docs{};
    dorvikdb::AllDocsOptions listing;
    listing.keys = std::move(ids);
    listing.include_docs = true;
    CO_TRY_ASSIGN(reply, co_await database.all_docs(std::move(listing)));
    co_return collect_live_docs(std::move(reply.rows));
}

// Holds what the walk found held: the held events' bodies read by id, beside the unnamed ones.
StoreResult<void> hold_walked_events(const dorvikdb::Database& database, PrefixDocs& cache, HeldEventsWalk walk) {
    OpenDayEvents& bounds = *cache.bounds;
    // A check held only by an event after some it passed (a closed day's check reopened on an open day): all its
    // events are read again, as the held ones of a revived check are.
    const auto reread = walk.passed_but_held(&CheckDays::passed_events);
    std::vector<std::string> held_ids;
    for (const auto& [id, check] : walk.events)
        if (walk.days.find(*check)->second.held() && !reread.contains(std::string_view(*check)))
            held_ids.emplace_back(id);
    CO_TRY_ASSIGN(held, co_await live_docs_of(database, std::move(held_ids)));
    if (!reread.empty()) {
        CO_TRY_ASSIGN(events, co_await scan_check_events(database, [&](const value& event) {
                          const auto check = text_of(event, "aggregateId");
                          return check && reread.contains(*check);
                      }));
        for (auto& event : events) held.push_back(std::move(event));
    }
    clear_docs(cache);
    bounds = OpenDayEvents();
    bounds.closed_days = std::move(walk.closed);
    for (const auto& [check, its_days] : walk.days)
        if (!its_days.held()) bounds.dropped_checks.insert(check);
    for (auto* docs : {&walk.unnamed, &held})
        for (auto& doc : *docs) {
            const std::string id(doc.get_object().at("_id").get_string());
            keep(cache, id, std::move(doc));
        }
    co_return std::expected<void, dorvikdb::DbError>{};
}

// Holds the check events of the checks that are held, from one projected walk of the events (each check's days
// and events, no body built) and a read of the held events' bodies by id.
StoreResult<void> load_held_events(const dorvikdb::Database& database, PrefixDocs& cache) {
    CO_TRY_ASSIGN(info, co_await database.info());
    days_seen(cache, info.update_seq);
    HeldEventsWalk walk;
    CO_TRY_ASSIGN(closed, co_await closed_days_of(database, cache.calendar));
    walk.closed = std::move(closed);
    CO_TRY_ASSIGN(unnamed, co_await scan_check_events(database, [&](const value& event) { return !walk.add(event); }));
    walk.unnamed = std::move(unnamed);
    co_return co_await hold_walked_events(database, cache, std::move(walk));
}

// The documents bound to `checks` leave the prefixes that hold them; none leaves when `checks` is empty.
void drop_of_checks(CheckEventCache& set, const std::set<std::string, std::less<>>& checks) {
    for (auto& [prefix, docs] : set.other_prefixes) {
        if (docs.checks_of == nullptr) continue;
        std::vector<std::string> leaving;
        for (const auto& [id, doc] : docs.docs)
            if (const auto check = text_of(*doc, "checkId"); check && checks.contains(*check)) leaving.push_back(id);
        for (const auto& id : leaving) forget(docs, id);
    }
}

// After the changes are in: a changed calendar drops the checks no longer held (a day reopened loads all again),
// and reopened checks are read whole.
StoreResult<void> settle_bounds(const dorvikdb::Database& database, CheckEventCache& set) {
    PrefixDocs& cache = set;
    OpenDayEvents& bounds = *cache.bounds;
    if (bounds.days_changed) {
        CO_TRY_ASSIGN(closed, co_await closed_days_of(database, cache.calendar));
        bounds.days_changed = false;
        if (closed != bounds.closed_days) {
            if (!std::ranges::includes(closed, bounds.closed_days)) {
                CO_TRY(co_await load_held_events(database, cache));  // a closed day opened again
                for (auto& [prefix, docs] : set.other_prefixes)
                    if (docs.checks_of != nullptr) docs.loaded = false;
                co_return std::expected<void, dorvikdb::DbError>{};
            }
            bounds.closed_days = std::move(closed);
            set.keep_due = true;
            std::vector<std::string> leaving;
            for (const auto& [check, ids] : bounds.events_of_check) {
                CheckDays its_days;
                for (const auto& id : ids)
                    its_days.add(text_of(*cache.docs.at(id), "businessDayId"), bounds.closed_days);
                if (!its_days.held()) leaving.push_back(check);
            }
            std::set<std::string, std::less<>> dropped;
            for (const auto& check : leaving) {
                const auto ids = bounds.events_of_check.at(check);
                for (const auto& id : ids) forget(cache, id);
                bounds.dropped_checks.insert(check);
                dropped.insert(check);
            }
            drop_of_checks(set, dropped);
        }
    }
    if (!bounds.revived.empty()) {
        CO_TRY_ASSIGN(events, co_await scan_check_events(database, [&](const value& event) {
                          const auto check = text_of(event, "aggregateId");
                          return check && bounds.revived.contains(*check);
                      }));
        for (const auto& check : bounds.revived) bounds.dropped_checks.erase(check);
        bounds.revived.clear();
        // Their tickets were left out too: those prefixes are read again (a check reopened is rare).
        for (auto& [prefix, docs] : set.other_prefixes)
            if (docs.checks_of != nullptr) docs.loaded = false;
        for (auto& doc : events) {
            const std::string id(doc.get_object().at("_id").get_string());
            keep(cache, id, std::move(doc));
        }
    }
    co_return std::expected<void, dorvikdb::DbError>{};
}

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

// The snapshot brought up to the cache's documents, if they changed since it was built.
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

// Applies one change row that concerns the cached prefix.
StoreResult<void> apply_row(const dorvikdb::Database& database, PrefixDocs& cache, dorvikdb::ChangeRow& row) {
    CO_TRY_ASSIGN(body, co_await change_row_body(database, row));
    hold(cache, row.id, std::move(body));
    co_return std::expected<void, dorvikdb::DbError>{};
}

StoreResult<bool> read_prefix_changes(const dorvikdb::Database& database, PrefixDocs& cache, std::string_view prefix) {
    dorvikdb::ChangesQuery query;
    query.since = cache.last_seq;
    query.include_docs = true;
    CO_TRY_ASSIGN(reply, co_await database.changes(std::move(query)));
    bool seen = false;
    for (auto& row : reply.results) {
        note_day_event(cache, row);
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
    if (cache.bounds != nullptr) {
        CO_TRY(co_await load_held_events(database, cache));
    } else if (cache.orders) {
        CO_TRY(co_await load_open_orders(database, cache, prefix));
    } else if (cache.checks_of != nullptr) {
        CO_TRY_ASSIGN(docs, co_await scan_held_of_checks(database, prefix, *cache.checks_of));
        clear_docs(cache);
        for (auto& doc : docs) {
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
    CO_TRY(co_await read_prefix_changes(database, cache, prefix));
    rebuild_snapshot(cache);
    cache.loaded = true;
    co_return std::expected<void, dorvikdb::DbError>{};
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

// One cache of the set that a shared changes read brings up to date.
struct Follower {
    PrefixDocs* docs = nullptr;  // with `prefix`, or else the index
    std::string_view prefix;
    DbNameIndex* index = nullptr;
    bool dropped = false;  // left where it was: it reads its own changes

    bool wants(std::string_view id) const { return !dropped && (index != nullptr || id.starts_with(prefix)); }
    void apply(const std::string& id, const std::optional<value>& body) {
        if (index != nullptr) {
            index->apply(id, body ? &*body : nullptr);
        } else {
            hold(*docs, id, body);
        }
    }
    void finish(const dorvikdb::Seq& last_seq) {
        if (dropped) return;
        if (index != nullptr) {
            index->last_seq = last_seq;
            return;
        }
        docs->last_seq = last_seq;  // its snapshot is built when it is next asked for
    }
};

// The loaded caches of the set other than `caller` that stand at `since`.
std::vector<Follower> others_at(CheckEventCache& set, const dorvikdb::Seq& since, const Follower& caller) {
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
    if (row.deleted || (row.doc && marked_deleted(*row.doc))) return std::optional<value>();
    if (row.doc) return std::optional<value>(std::move(*row.doc));
    return std::nullopt;
}

StoreResult<void> read_for_all(const dorvikdb::Database& database, CheckEventCache& set, Follower caller,
                               dorvikdb::Seq since) {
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
            body = std::move(read);
        }
        for (auto& other : others) {
            if (!other.wants(row.id)) continue;
            if (!body) body = carried_body(row);
            if (body) {
                other.apply(row.id, *body);
            } else {
                other.dropped = true;  // no body to read on its behalf
            }
        }
    }
    caller.finish(reply.last_seq);
    for (auto& other : others) other.finish(reply.last_seq);
    co_return std::expected<void, dorvikdb::DbError>{};
}

// The set's cache of a prefix other than the check events', made on first use.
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

// What the first walk finds of the documents of CHECK_BOUND_PREFIXES: each id with its text `checkId`, but for
// those of checks the walk already knows are not held (a closed day's: the check events sort before them), and
// the bodies of those the listing built whole.
struct BoundDocsWalk {
    std::vector<std::pair<std::string, std::optional<std::string>>> listed;
    Docs built;

    void add(std::string_view id, std::optional<std::string_view> check) {
        listed.emplace_back(id, check ? std::optional<std::string>(*check) : std::nullopt);
    }
};

std::optional<size_t> bound_prefix_of(std::string_view id) {
    for (size_t at = 0; at < std::size(CHECK_BOUND_PREFIXES); ++at)
        if (id.starts_with(CHECK_BOUND_PREFIXES[at])) return at;
    return std::nullopt;
}

// Holds the walked documents of one of CHECK_BOUND_PREFIXES whose check is held, as its own load would (the held
// ones' bodies read by id), complete up to `seq`. Not `whole` (the walk passed a document of a check held in the
// end): the prefix is read again instead.
StoreResult<void> hold_walked_bound_docs(const dorvikdb::Database& database, CheckEventCache& set,
                                         std::string_view prefix, BoundDocsWalk walk, const dorvikdb::Seq& seq,
                                         bool whole) {
    PrefixDocs& cache = prefix_docs(set, prefix);
    const auto held = [&](std::optional<std::string_view> check) {
        return !check || !set.open_days.dropped_checks.contains(*check);
    };
    Docs docs;
    if (whole) {
        std::vector<std::string> held_ids;
        for (auto& [id, check] : walk.listed)
            if (held(check)) held_ids.push_back(std::move(id));
        CO_TRY_ASSIGN(read, co_await live_docs_of(database, std::move(held_ids)));
        docs = std::move(read);
        for (auto& doc : walk.built)
            if (held(text_of(doc, "checkId"))) docs.push_back(std::move(doc));
    } else {
        CO_TRY_ASSIGN(read, co_await scan_held_of_checks(database, prefix, set.open_days));
        docs = std::move(read);
    }
    cache.loaded = false;
    clear_docs(cache);
    for (auto& doc : docs) {
        const std::string id(doc.get_object().at("_id").get_string());
        keep(cache, id, std::move(doc));
    }
    cache.last_seq = seq;
    rebuild_snapshot(cache);
    cache.loaded = true;
    co_return std::expected<void, dorvikdb::DbError>{};
}

// The cache of the set, made on first use.
CheckEventCache& shared_cache(SharedCheckEventCache& shared) {
    if (!shared.cache) shared.cache = std::make_shared<CheckEventCache>();
    shared.cache->calendar = &shared.calendar;
    return *shared.cache;
}

// 2: receipts left the names the index holds; a copy of the first format holds them, and is read as a walk.
constexpr int64_t START_STATE_FORMAT = 2;
static_assert(START_STATE_DOC.starts_with(pos_guard::GUARD_LOCAL_PREFIX.substr(std::string_view("_local/").size())));

void write_text_or_null(std::string& out, std::optional<std::string_view> text) {
    if (text) {
        common::json::write_string(out, *text);
    } else {
        out += "null";
    }
}

// The loaded CHECK_BOUND_PREFIXES caches at the set's sequence, in that order; none while one of them is not.
std::optional<std::vector<PrefixDocs*>> bound_caches_at(CheckEventCache& set) {
    std::vector<PrefixDocs*> out;
    for (const auto prefix : CHECK_BOUND_PREFIXES) {
        const auto found = set.other_prefixes.find(prefix);
        if (found == set.other_prefixes.end() || !found->second.loaded || found->second.last_seq != set.last_seq)
            return std::nullopt;
        out.push_back(&found->second);
    }
    return out;
}

// Whether every part of the set is loaded at one sequence, settled: only then is it what a start reads back.
bool start_state_whole(CheckEventCache& set) {
    const DbNameIndex& index = set.db_names;
    if (!set.loaded || !index.loaded || index.last_seq != set.last_seq || !set.last_seq.is_number()) return false;
    if (!set.open_days.revived.empty() || set.open_days.days_changed) return false;
    return bound_caches_at(set).has_value();
}

// What the set holds, after the stamp in `out`, as a start reads it back. Written straight into the text: the
// same as a tree it is several times the text's size, at the moment the set is largest.
void write_start_state_members(std::string& out, CheckEventCache& set) {
    const OpenDayEvents& bounds = set.open_days;
    const DbNameIndex& index = set.db_names;
    pos_guard::write_kept_member(out, "closedDays");
    pos_guard::write_kept_texts(out, bounds.closed_days);
    pos_guard::write_kept_member(out, "dropped");
    write_dropped_checks(out, bounds.dropped_checks);
    // Each held event with the members the cache decides by, so a change read on top of it finds what it found.
    pos_guard::write_kept_member(out, "events");
    out.push_back('[');
    bool first = true;
    for (const auto& [id, doc_of] : set.docs) {
        if (!first) out.push_back(',');
        first = false;
        out.push_back('[');
        common::json::write_string(out, id);
        out.push_back(',');
        write_text_or_null(out, text_of(*doc_of, "aggregateId"));
        out.push_back(',');
        write_text_or_null(out, text_of(*doc_of, "businessDayId"));
        out.push_back(']');
    }
    out.push_back(']');
    pos_guard::write_kept_member(out, "bound");
    const auto bound = *bound_caches_at(set);
    for (size_t at = 0; at < bound.size(); ++at) {
        out.push_back(at == 0 ? '{' : ',');
        common::json::write_string(out, CHECK_BOUND_PREFIXES[at]);
        out.push_back(':');
        pos_guard::write_kept_texts(out, std::views::keys(bound[at]->docs));
    }
    out.push_back('}');
    pos_guard::write_kept_member(out, "names");
    // By name and then in id order, as the start adds them back (each at the end of its name's ids).
    KeptNamesText names;
    index.for_each_entry([&](const DbNameIndex::Entry& entry) {
        names.add(
            {.id = entry.id, .name = entry.name, .linked = entry.linked, .check = entry.check, .status = entry.status});
    });
    common::json::write_string(out, names.text());
}

boost::asio::awaitable<void> keep_start_state(const dorvikdb::Database& database, CheckEventCache& set, bool now) {
    if (!now && !set.keep_due && !pos_guard::kept_far_behind(set.kept_seq, set.last_seq, START_STATE_KEEP_EVERY))
        co_return;
    if (!start_state_whole(set)) co_return;  // kept once it is whole again
    auto db_id = co_await database.adapter()->id();
    if (!db_id) co_return;
    const uint64_t seq = std::get<uint64_t>(set.last_seq.value());
    std::string text;
    // A little over the last one's size: the next copy is usually a few changes larger.
    text.reserve(set.kept_size + set.kept_size / 16);
    pos_guard::write_kept_stamp(text, START_STATE_FORMAT, *db_id, seq);
    write_start_state_members(text, set);
    text.push_back('}');
    set.kept_size = text.size();
    // A failure leaves the older copy, which a start still catches up from; tried again once as far past this
    // one, so a store that refuses it is not written the whole state at every refresh.
    (void)co_await dorvikdb::put_local_text(*database.adapter(), START_STATE_DOC, std::move(text));
    set.kept_seq = seq;
    set.keep_due = false;
    // The calendar beside it, which a start would otherwise list and fold from every business-day event.
    if (set.calendar != nullptr) co_await set.calendar->keep(database, *db_id, seq, set.days_seen_at);
}

// Fills the set's caches from a kept start state as its text is read.
class StartStateLoad final : public StartStateSink {
public:
    explicit StartStateLoad(CheckEventCache& set) : set_(set) {}

    std::array<std::vector<std::string>, std::size(CHECK_BOUND_PREFIXES)> bound_ids;
    // Each held event as the stub it was kept as: one no change replaces is read by id after the changes.
    std::vector<std::pair<std::string, const value*>> stubs;

    void closed_day(std::string_view day) override { set_.open_days.closed_days.emplace(day); }
    bool dropped_checks(std::string_view entries) override {
        return set_.open_days.dropped_checks.take_front_coded(entries);
    }
    void dropped_check(std::string_view check) override {
        set_.open_days.dropped_checks.insert(check);  // kept in order: straight into the packed part
    }
    void held_event(std::string_view id, std::optional<std::string_view> check,
                    std::optional<std::string_view> day) override {
        // Only the members the cache decides by, until its body is read.
        boost::json::object stub;
        if (check) stub.emplace("aggregateId", *check);
        if (day) stub.emplace("businessDayId", *day);
        std::string held(id);
        keep(set_, held, value(std::move(stub)));
        const value* kept = set_.docs.find(held)->second.get();
        stubs.emplace_back(std::move(held), kept);
    }
    void bound_doc(size_t prefix, std::string_view id) override { bound_ids[prefix].emplace_back(id); }
    void named(std::string_view id, std::string_view name, bool linked, std::optional<std::string_view> check,
               std::optional<std::string_view> status) override {
        set_.db_names.add_kept(id, name, linked ? check : std::nullopt, linked ? status : std::nullopt);
    }
    bool named_text(std::string_view text) override {
        DbNameIndex& index = set_.db_names;
        index.take_kept_text(text);
        const bool read = read_kept_names(
            text, [&](const KeptName& entry) { named(entry.id, entry.name, entry.linked, entry.check, entry.status); });
        index.take_kept_text({});
        return read;
    }

private:
    CheckEventCache& set_;
};

// Loads the set from a kept state that fits the store; false (the set left for the walk to load) when it does
// not parse, lets go of a day no longer closed, or names a held document the store lost without a change.
StoreResult<bool> load_kept_state(const dorvikdb::Database& database, CheckEventCache& set) {
    CO_TRY_ASSIGN(info, co_await database.info());
    CO_TRY_ASSIGN(db_id, co_await database.adapter()->id());
    auto text = co_await dorvikdb::get_local_text(*database.adapter(), START_STATE_DOC);
    if (!text) {
        if (text.error().kind() == dorvikdb::DbErrorKind::NotFound) co_return false;
        co_return std::unexpected(std::move(text.error()));
    }
    CO_TRY_ASSIGN(closed_now, co_await closed_days_of(database, set.calendar));

    const auto give_up = [&set] {
        set.loaded = false;
        clear_docs(set);
        set.open_days = OpenDayEvents();
        set.db_names = DbNameIndex();
        for (const auto prefix : CHECK_BOUND_PREFIXES) set.other_prefixes.erase(std::string(prefix));
        return false;
    };
    DbNameIndex& index = set.db_names;
    index = DbNameIndex();
    clear_docs(set);
    set.open_days = OpenDayEvents();
    StartStateLoad load(set);
    // Read into the caches as it is parsed; a copy that turns out not to fit is dropped from them after.
    const auto stamp = read_start_state(*text, load);
    index.seal_kept();
    text->clear();
    text->shrink_to_fit();
    if (!stamp || !stamp->fits(START_STATE_FORMAT, db_id, info.update_seq)) co_return give_up();
    const dorvikdb::Seq seq(stamp->seq);
    days_seen(set, seq);  // the changes after it are read as rows below
    const pos_guard::DaySet& kept_closed = set.open_days.closed_days;
    if (!std::ranges::includes(closed_now, kept_closed)) co_return give_up();  // a closed day opened again
    // A calendar that moved since is settled after the changes, as a running set would settle it; one that did
    // not is what the kept state holds, unless a change read below moves it.
    set.open_days.days_changed = kept_closed != closed_now;
    auto& bound_ids = load.bound_ids;
    const auto& stubs = load.stubs;
    for (size_t at = 0; at < bound_ids.size(); ++at) {
        PrefixDocs& cache = prefix_docs(set, CHECK_BOUND_PREFIXES[at]);
        clear_docs(cache);
        CO_TRY_ASSIGN(docs, co_await live_docs_of(database, std::move(bound_ids[at])));
        for (auto& doc : docs) {
            const std::string id(doc.get_object().at("_id").get_string());
            keep(cache, id, std::move(doc));
        }
        cache.last_seq = seq;
        cache.loaded = true;
    }
    index.last_seq = seq;
    index.loaded = true;
    set.last_seq = seq;
    set.loaded = true;
    // The changes since the kept state, read once for all of them, as a running set reads them.
    if (seq != info.update_seq)
        CO_TRY(co_await read_for_all(database, set, Follower{.docs = &set, .prefix = CHECK_EVENT_PREFIX}, seq));
    // The held events no change reached are as they were kept: their bodies are read now.
    std::vector<std::string> unread;
    for (const auto& [id, stub] : stubs)
        if (const auto held = set.docs.find(id); held != set.docs.end() && held->second.get() == stub)
            unread.push_back(id);
    const size_t asked = unread.size();
    CO_TRY_ASSIGN(bodies, co_await live_docs_of(database, std::move(unread)));
    if (bodies.size() != asked) co_return give_up();
    for (auto& doc : bodies) {
        const std::string id(doc.get_object().at("_id").get_string());
        keep(set, id, std::move(doc));
    }
    rebuild_snapshot(set);
    for (const auto prefix : CHECK_BOUND_PREFIXES) rebuild_snapshot(prefix_docs(set, prefix));
    set.kept_seq = std::get<uint64_t>(seq.value());
    co_return true;
}

}  // namespace

StoreResult<void> load_first_walk(const dorvikdb::Database& database, CheckEventCache& set) {
    CO_TRY_ASSIGN(info, co_await database.info());
    DbNameIndex& index = set.db_names;
    // No reserve by the store's count: most documents of a year are of HISTORY_NAMES, which the index holds none of.
    index = DbNameIndex();  // what a failed load left
    days_seen(set, info.update_seq);
    HeldEventsWalk walk;
    CO_TRY_ASSIGN(closed, co_await closed_days_of(database, set.calendar));
    walk.closed = std::move(closed);
    std::set<std::string, std::less<>> built;  // check events the test sent to be built: they name no check
    std::array<BoundDocsWalk, std::size(CHECK_BOUND_PREFIXES)> bound;
    auto prefilter = std::make_shared<dorvikdb::DocPrefilter>();
    prefilter->members = index_and_check_event_members();
    // Called on the listing's thread while this coroutine waits for the listing: the caches are not shared then.
    const dorvikdb::ScopedPrefilterTest scoped([&](const value& members) {
        const auto id = text_of(members, "_id");
        if (!id) return false;
        index.add_listed(*id, members);
        if (const auto at = bound_prefix_of(*id)) {
            const auto check = text_of(members, "checkId");
            if (!check || !walk.passes(*check)) bound[*at].add(*id, check);
            return false;
        }
        if (!id->starts_with(CHECK_EVENT_PREFIX) || walk.add(members)) return false;
        built.emplace(*id);
        return true;
    });
    prefilter->test = scoped.test();
    dorvikdb::AllDocsOptions listing;
    listing.include_docs = true;
    listing.prefilter = std::move(prefilter);
    CO_TRY_ASSIGN(reply, co_await database.all_docs(std::move(listing)));
    // The rest the listing built are those it could not project: each is read from its body.
    for (auto& doc : collect_live_docs(std::move(reply.rows))) {
        const std::string id(doc.get_object().at("_id").get_string());
        if (built.contains(id)) {
            walk.unnamed.push_back(std::move(doc));
            continue;
        }
        index.apply(id, &doc);
        if (const auto at = bound_prefix_of(id)) {
            bound[*at].built.push_back(std::move(doc));
        } else if (id.starts_with(CHECK_EVENT_PREFIX) && !walk.add(doc)) {
            walk.unnamed.push_back(std::move(doc));
        }
    }
    // Both are complete up to the sequence taken before the walk; a change made during it is read again.
    index.last_seq = info.update_seq;
    index.loaded = true;
    // Read before the walk's list of checks goes with it.
    const bool bound_whole = walk.passed_but_held(&CheckDays::passed_bound).empty();
    CO_TRY(co_await hold_walked_events(database, set, std::move(walk)));
    set.last_seq = info.update_seq;
    CO_TRY(co_await read_prefix_changes(database, set, CHECK_EVENT_PREFIX));
    rebuild_snapshot(set);
    set.loaded = true;
    // The Kitchen's tickets and their events follow the checks now held; changes made during the walk reach them
    // (and the index) in one read.
    for (size_t at = 0; at < bound.size(); ++at)
        CO_TRY(co_await hold_walked_bound_docs(database, set, CHECK_BOUND_PREFIXES[at], std::move(bound[at]),
                                               info.update_seq, bound_whole));
    if (set.last_seq != info.update_seq) {
        const std::string_view first = CHECK_BOUND_PREFIXES[0];
        CO_TRY(co_await read_for_all(database, set, Follower{.docs = &prefix_docs(set, first), .prefix = first},
                                     info.update_seq));
    }
    co_return std::expected<void, dorvikdb::DbError>{};
}

StoreResult<void> load_at_start(const dorvikdb::Database& database, CheckEventCache& set) {
    // The walk's steps free far more than the set goes on holding (its lists, the state built and written): given
    // back at once, not when the slowest worker's first pass ends, and the walk's before the state is built, or
    // the two would add up. A kept state frees about its own text (a few hundred KB at a year), less than a give-
    // back costs once the heap is large: the one at the end of the start's first passes returns it.
    CO_TRY_ASSIGN(taken, co_await load_kept_state(database, set));
    if (taken) co_return std::expected<void, dorvikdb::DbError>{};
    CO_TRY(co_await load_first_walk(database, set));
    common::give_back_freed_memory();
    co_await keep_start_state(database, set, true);
    common::give_back_freed_memory();
    co_return std::expected<void, dorvikdb::DbError>{};
}

StoreResult<std::optional<value>> change_row_body(const dorvikdb::Database& database, dorvikdb::ChangeRow& row) {
    if (auto carried = carried_body(row)) co_return std::move(*carried);
    auto got = co_await database.get(row.id);
    if (got) co_return std::move(got->body);
    if (got.error().kind() == dorvikdb::DbErrorKind::NotFound) co_return std::nullopt;
    co_return std::unexpected(std::move(got.error()));
}

StoreResult<bool> read_changes_since(const dorvikdb::Database& database, CheckEventCache& cache) {
    co_return co_await read_prefix_changes(database, cache, CHECK_EVENT_PREFIX);
}

StoreResult<void> read_shared_changes(const dorvikdb::Database& database, CheckEventCache& set, PrefixDocs& caller,
                                      std::string_view prefix) {
    co_return co_await read_for_all(database, set, Follower{.docs = &caller, .prefix = prefix}, caller.last_seq);
}

StoreResult<void> read_shared_changes(const dorvikdb::Database& database, CheckEventCache& set, DbNameIndex& caller) {
    co_return co_await read_for_all(database, set, Follower{.index = &caller}, caller.last_seq);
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
