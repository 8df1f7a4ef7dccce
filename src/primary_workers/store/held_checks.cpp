// The held checks: which check events, tickets and marketplace events the cache holds as changes come, and
// the bounds that decide it (the closed days, the checks dropped and revived, the open orders).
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

// The cache's documents changed at `id`: the next snapshot takes it in. Past what a snapshot grows by, it is built
// whole and the ids are let go: a cache no reader asks for would gather every id its changes name.
void note_changed(PrefixDocs& cache, std::string_view id) {
    // `snapshot` is read two lines below, so it must be set whenever `snapshot_whole` is false.
    if (cache.snapshot_whole) return;
    cache.unsnapped.emplace(id);
    if (cache.unsnapped.size() > growth_left(*cache.snapshot)) {
        cache.unsnapped.clear();
        cache.snapshot_whole = true;
    }
}

// An event without a text `eventType` gives none, which equals no literal, so it closes nothing.
bool closes_order(std::optional<std::string_view> type) {
    return type == "marketplace_order_accepted" || type == "marketplace_order_rejected" ||
        type == "marketplace_order_cancelled";
}

// Undoes what `id` added to the cache, whether it was a held event or a closing one;
// `cache.orders` must be set.
void forget_order_event(PrefixDocs& cache, const std::string& id) {
    OpenOrderEvents& orders = *cache.orders;
    // The order's name is read from the held document, so this has to come before `forget` drops
    // that document.
    if (const auto found = cache.docs.find(id); found != cache.docs.end())
        if (const auto order = text_of(*found->second, "aggregateId"))
            if (const auto held = orders.events_of_order.find(*order); held != orders.events_of_order.end()) {
                held->second.erase(id);
                if (held->second.empty()) orders.events_of_order.erase(held);
            }
    forget(cache, id);
    const auto closing = orders.order_of_closing.find(id);
    if (closing == orders.order_of_closing.end()) return;
    // Copied, because erasing the entry on the next line would leave a reference to its order
    // dangling. With closing events c1 and c2 of one order, removing c1 still finds c2 and the
    // order stays closed.
    const std::string order = closing->second;
    orders.order_of_closing.erase(closing);
    // The last closing event gone reopens the order, whose events were let go: all are read again.
    if (std::ranges::none_of(orders.order_of_closing, [&](const auto& entry) { return entry.second == order; }))
        cache.loaded = false;
}

// A marketplace event held while its order is open; a closing one lets go of the order's events.
void hold_order_event(PrefixDocs& cache, const std::string& id, std::optional<value> body) {
    OpenOrderEvents& orders = *cache.orders;
    // Run for a new body too: an event whose `aggregateId` changed from A to B would otherwise
    // stay listed under A.
    forget_order_event(cache, id);
    if (!body) return;
    const auto order = text_of(*body, "aggregateId");
    // No closing event can name the order of such an event, so it is held until its own document
    // changes or goes.
    if (!order) {
        keep(cache, id, std::move(*body));
        return;
    }
    if (closes_order(text_of(*body, "eventType"))) {
        // The closing event itself is not kept as a document; its id and order are enough to tell
        // later whether the order has another closing event.
        orders.order_of_closing.insert_or_assign(id, std::string(*order));
        orders.closed_orders.emplace(*order);
        if (const auto held = orders.events_of_order.find(*order); held != orders.events_of_order.end()) {
            // `forget` leaves `events_of_order` alone, so the set being walked stays intact;
            // `forget_order_event` would erase from it.
            for (const auto& event : held->second) forget(cache, event);
            orders.events_of_order.erase(held);
        }
        return;
    }
    // A late event of a closed order stays out; an earlier body under this id was already
    // forgotten above.
    if (orders.closed_orders.contains(*order)) return;
    // `order` is a view into the body, so its text is copied here, before the body is moved away.
    orders.events_of_order[std::string(*order)].insert(id);
    keep(cache, id, std::move(*body));
}

// A sequence that is not a number counts as the highest one, so `days_seen`, which takes the
// larger of two, stays there once it has met one.
uint64_t seen_at(const dorvikdb::Seq& seq) {
    return seq.is_number() ? std::get<uint64_t>(seq.value()) : std::numeric_limits<uint64_t>::max();
}

// The documents bound to `checks` leave the prefixes that hold them; none leaves when `checks` is empty.
void drop_of_checks(CheckEventCache& set, const std::set<std::string, std::less<>>& checks) {
    for (auto& [prefix, docs] : set.other_prefixes) {
        if (docs.checks_of == nullptr) continue;
        // The ids are gathered first because `forget` erases from the map being walked.
        std::vector<std::string> leaving;
        for (const auto& [id, doc] : docs.docs)
            if (const auto check = text_of(*doc, "checkId"); check && checks.contains(*check)) leaving.push_back(id);
        for (const auto& id : leaving) forget(docs, id);
    }
}

}  // namespace

// The result is a view into `doc`, valid while that document lives unchanged. None stands for a
// non-object, an absent member or a member that is not text; an empty text is still a text.
std::optional<std::string_view> text_of(const value& doc, std::string_view name) {
    const auto* obj = doc.if_object();
    const auto* found = obj ? obj->if_contains(name) : nullptr;
    if (found == nullptr || !found->is_string()) return std::nullopt;
    return std::string_view(found->get_string());
}

// `bounds` and `orders` are left as they are: a caller that clears the documents must replace
// these as well, or they would name ids no longer held.
void clear_docs(PrefixDocs& cache) {
    cache.docs.clear();
    cache.unsnapped.clear();
    cache.snapshot_whole = true;
}

void forget(PrefixDocs& cache, const std::string& id) {
    const auto found = cache.docs.find(id);
    // An id not held changes nothing, so it is not noted for the snapshot either.
    if (found == cache.docs.end()) return;
    note_changed(cache, id);
    if (cache.bounds != nullptr)
        if (const auto check = text_of(*found->second, "aggregateId")) {
            auto& held = cache.bounds->events_of_check;
            if (const auto ids = held.find(*check); ids != held.end()) {
                ids->second.erase(id);
                // An emptied set goes with its check, because `hold` takes a check's presence in
                // `events_of_check` to mean that at least one of its events is held.
                if (ids->second.empty()) held.erase(ids);
            }
        }
    cache.docs.erase(found);
}

// Stores without asking whether the document belongs here; `hold` makes that choice for changes,
// and the loads make it before they call this.
void keep(PrefixDocs& cache, const std::string& id, value doc) {
    // Readers of the held documents find the id in the body itself, whatever the body carried.
    if (auto* obj = doc.if_object()) (*obj)["_id"] = id;
    if (cache.bounds != nullptr) {
        // Takes the id off the check its former body named, which may differ from the new one.
        forget(cache, id);
        if (const auto check = text_of(doc, "aggregateId"))
            cache.bounds->events_of_check[std::string(*check)].insert(id);
    }
    // A replaced document is a new object, so a holder of the earlier pointer still sees the
    // earlier body.
    cache.docs.insert_or_assign(id, std::make_shared<const value>(std::move(doc)));
    note_changed(cache, id);
}

// Decides what a change does to the cache: the document is kept, or an earlier one under its id is
// forgotten. It reads nothing from the database; what needs a read is marked, in `revived` or by
// `loaded`, for a later step.
void hold(PrefixDocs& cache, const std::string& id, std::optional<value> body) {
    if (cache.orders) {
        hold_order_event(cache, id, std::move(body));
        return;
    }
    if (!body) {
        forget(cache, id);
        return;
    }
    // Tickets follow their check: once the check is dropped they are left out, while a document
    // without a text `checkId` is held.
    if (cache.checks_of != nullptr)
        if (const auto check = text_of(*body, "checkId"); check && cache.checks_of->dropped_checks.contains(*check)) {
            forget(cache, id);
            return;
        }
    if (OpenDayEvents* bounds = cache.bounds)
        if (const auto check = text_of(*body, "aggregateId")) {
            // An event without a day counts as not closed, yet it does not revive a dropped check
            // either.
            const auto day = text_of(*body, "businessDayId");
            const bool closed = day && bounds->closed_days.contains(*day);
            if (bounds->dropped_checks.contains(*check)) {
                // Reopened on a day that is not closed: all its events are read again once the changes are in.
                if (day && !closed) bounds->revived.emplace(*check);
                forget(cache, id);
                return;
            }
            // With D1 closed, a D1 event of a check with no held events drops the check; if the
            // check still has held events, the same event is kept with them. A later event of the
            // dropped check on an open day D2 marks it revived.
            if (closed && !bounds->events_of_check.contains(*check)) {
                bounds->dropped_checks.insert(*check);  // a late event of a closed day's check
                forget(cache, id);
                return;
            }
        }
    keep(cache, id, std::move(*body));
}

void days_seen(PrefixDocs& cache, const dorvikdb::Seq& seq) {
    cache.days_seen_at = std::max(cache.days_seen_at, seen_at(seq));
}

StoreResult<pos_guard::DaySet> closed_days_of(const dorvikdb::Database& database, CalendarReads* calendar) {
    if (calendar != nullptr) {
        // The calendar's reading is shared, so its days are copied out; without a calendar they
        // are loaded directly.
        CO_TRY_ASSIGN(read, co_await calendar->read(database));
        co_return read->closed_days;
    }
    CO_TRY_ASSIGN(closed, co_await pos_guard::load_closed_days(*database.adapter(), {.persist = false}));
    co_return std::move(closed.days);
}

void note_day_event(PrefixDocs& cache, const dorvikdb::ChangeRow& row) {
    if (cache.bounds == nullptr || !row.id.starts_with(BUSINESS_DAY_EVENT_PREFIX)) return;
    // Just a mark: `settle_bounds` reads the closed days once for however many day events came
    // before it.
    cache.bounds->days_changed = true;
    days_seen(cache, row.seq);
}

StoreResult<void> load_open_orders(const dorvikdb::Database& database, PrefixDocs& cache, std::string_view prefix) {
    // Built aside, so a scan that fails leaves the cache's orders and documents untouched.
    OpenOrderEvents fresh;
    std::vector<std::string> members{"_id", "aggregateId", "eventType"};
    // The closed orders must all be known before any event is chosen, since an event may be
    // scanned before the one that closes its order; hence two scans. This one returns false for
    // each document and collects none.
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
        // Goes through the same path as a change, so a closing event written after the first scan
        // still closes its order here.
        hold_order_event(cache, id, std::move(doc));
    }
    co_return std::expected<void, dorvikdb::DbError>{};
}

// Does all its reads before it changes the cache, so a failed one leaves the held events and
// bounds as they were.
StoreResult<void> hold_walked_events(const dorvikdb::Database& database, PrefixDocs& cache, HeldEventsWalk walk) {
    OpenDayEvents& bounds = *cache.bounds;
    // A check held only by an event after some it passed (a closed day's check reopened on an open day): all its
    // events are read again, as the held ones of a revived check are.
    const auto reread = walk.passed_but_held(&CheckDays::passed_events);
    // Events of a reread check are skipped here, as the scan below brings them all.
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
    // Must precede the `keep` calls, which fill `events_of_check` anew; marks such as `revived`
    // are reset with it.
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

StoreResult<void> load_held_events(const dorvikdb::Database& database, PrefixDocs& cache) {
    // The sequence is taken before the closed days are read. Taken after, it could cover a day's
    // change that the reading had missed.
    CO_TRY_ASSIGN(info, co_await database.info());
    days_seen(cache, info.update_seq);
    HeldEventsWalk walk;
    CO_TRY_ASSIGN(closed, co_await closed_days_of(database, cache.calendar));
    walk.closed = std::move(closed);
    // The walk notes what it needs from each event as it passes; whole documents are collected
    // just for the events `add` turns down.
    CO_TRY_ASSIGN(unnamed, co_await scan_check_events(database, [&](const value& event) { return !walk.add(event); }));
    walk.unnamed = std::move(unnamed);
    co_return co_await hold_walked_events(database, cache, std::move(walk));
}

// Finishes what `hold` and `note_day_event` marked, so it runs after a batch of changes was handed
// to them: first the closed days, then the revived checks.
StoreResult<void> settle_bounds(const dorvikdb::Database& database, CheckEventCache& set) {
    PrefixDocs& cache = set;
    OpenDayEvents& bounds = *cache.bounds;
    if (bounds.days_changed) {
        CO_TRY_ASSIGN(closed, co_await closed_days_of(database, cache.calendar));
        // Cleared after the reading succeeded; a failed one returns above and the next call reads
        // again.
        bounds.days_changed = false;
        if (closed != bounds.closed_days) {
            // Both sets are sorted, as `includes` requires. From {D1} to {D1, D2} the held events
            // suffice to decide; from {D1, D2} to {D1, D3} day D2 reopened, and events of checks
            // dropped for it are not in memory.
            if (!std::ranges::includes(closed, bounds.closed_days)) {
                CO_TRY(co_await load_held_events(database, cache));  // a closed day opened again
                for (auto& [prefix, docs] : set.other_prefixes)
                    if (docs.checks_of != nullptr) docs.loaded = false;
                // The load replaced the bounds, `revived` included, so nothing is left to settle.
                co_return std::expected<void, dorvikdb::DbError>{};
            }
            bounds.closed_days = std::move(closed);
            set.keep_due = true;
            std::vector<std::string> leaving;
            // Each listed id must have its document in `docs`, or `at` throws; `keep` and `forget`
            // change the two together.
            for (const auto& [check, ids] : bounds.events_of_check) {
                CheckDays its_days;
                for (const auto& id : ids)
                    its_days.add(text_of(*cache.docs.at(id), "businessDayId"), bounds.closed_days);
                if (!its_days.held()) leaving.push_back(check);
            }
            std::set<std::string, std::less<>> dropped;
            for (const auto& check : leaving) {
                // A copy, because `forget` erases from the original set and removes it with its
                // last id.
                const auto ids = bounds.events_of_check.at(check);
                for (const auto& id : ids) forget(cache, id);
                bounds.dropped_checks.insert(check);
                dropped.insert(check);
            }
            drop_of_checks(set, dropped);
        }
    }
    if (!bounds.revived.empty()) {
        // Scanned while `revived` still names the checks, and before anything changes: a failure
        // keeps the marks for the next call.
        CO_TRY_ASSIGN(events, co_await scan_check_events(database, [&](const value& event) {
                          const auto check = text_of(event, "aggregateId");
                          return check && bounds.revived.contains(*check);
                      }));
        // Until a check leaves `dropped_checks`, `hold` would go on refusing its events.
        for (const auto& check : bounds.revived) bounds.dropped_checks.erase(check);
        bounds.revived.clear();
        // Their tickets were left out too: those prefixes are read again (a check reopened is rare).
        for (auto& [prefix, docs] : set.other_prefixes)
            if (docs.checks_of != nullptr) docs.loaded = false;
        for (auto& doc : events) {
            const std::string id(doc.get_object().at("_id").get_string());
            // `keep` rather than `hold`: a revived check is held with all its events, and `hold`
            // would drop it again if its first one lay on a closed day.
            keep(cache, id, std::move(doc));
        }
    }
    co_return std::expected<void, dorvikdb::DbError>{};
}

}  // namespace tezgaro::primary_workers::store
