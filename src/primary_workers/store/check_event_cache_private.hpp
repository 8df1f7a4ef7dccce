// The check-event cache's steps shared by its files: the snapshot (check_event_cache.cpp), the held checks and
// their bounds (held_checks.cpp), the prefix reads and shared change reads (prefix_reads.cpp), and the load at
// start with its kept start state (start_state_load.cpp).
#pragma once

#include "primary_workers/store/check_event_cache.hpp"
#include "primary_workers/store/reads.hpp"

#include <pos_guard/classify.hpp>
#include <pos_guard/closed_days.hpp>

#include <boost/json/value.hpp>

#include <functional>
#include <map>
#include <memory>
#include <memory_resource>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tezgaro::primary_workers::store {

using boost::json::value;
using pos_guard::BUSINESS_DAY_EVENT_PREFIX;
using pos_guard::CHECK_EVENT_PREFIX;

std::optional<std::string_view> text_of(const value& doc, std::string_view name);
// How many more changed ids a snapshot grown from `earlier` may take in. What the links took in stays owned until
// a snapshot is built whole, let go or not: at most a quarter of the snapshot, so that is bounded too.
size_t growth_left(const CheckEventSnapshot& earlier);
// The snapshot brought up to the cache's documents, if they changed since it was built.
void rebuild_snapshot(PrefixDocs& cache);

void clear_docs(PrefixDocs& cache);
void forget(PrefixDocs& cache, const std::string& id);
void keep(PrefixDocs& cache, const std::string& id, value doc);
// A document's body as a change leaves it (none: deleted or gone), held or not as the cache's bounds say.
void hold(PrefixDocs& cache, const std::string& id, std::optional<value> body);
// The check events have met the store's business-day events as of `seq`.
void days_seen(PrefixDocs& cache, const dorvikdb::Seq& seq);
// The closed days as the business-day events give them now: the set's calendar, read once per store state for
// all its readers, or the store's own read for a cache outside a set.
StoreResult<pos_guard::DaySet> closed_days_of(const dorvikdb::Database& database, CalendarReads* calendar);
void note_day_event(PrefixDocs& cache, const dorvikdb::ChangeRow& row);

// The check events `test` accepts, tried on the few members it reads (a projection the listing makes without
// building the body) and again on every body the listing builds anyway; in id order.
StoreResult<std::vector<value>> scan_prefix(const dorvikdb::Database& database, std::string_view prefix,
                                            std::vector<std::string> members, std::function<bool(const value&)> test);
std::vector<std::string> index_and_check_event_members();
StoreResult<std::vector<value>> scan_check_events(const dorvikdb::Database& database,
                                                  std::function<bool(const value&)> test);
// The documents of a prefix bound to checks whose check is held, read without building the others' bodies.
StoreResult<std::vector<value>> scan_held_of_checks(const dorvikdb::Database& database, std::string_view prefix,
                                                    const OpenDayEvents& checks);
// The live documents of `ids`, their bodies read by id.
StoreResult<Docs> live_docs_of(const dorvikdb::Database& database, std::vector<std::string> ids);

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

// Holds what the walk found held: the held events' bodies read by id, beside the unnamed ones.
StoreResult<void> hold_walked_events(const dorvikdb::Database& database, PrefixDocs& cache, HeldEventsWalk walk);
// Holds the check events of the checks that are held, from one projected walk of the events (each check's days
// and events, no body built) and a read of the held events' bodies by id.
StoreResult<void> load_held_events(const dorvikdb::Database& database, PrefixDocs& cache);
// After the changes are in: a changed calendar drops the checks no longer held (a day reopened loads all again),
// and reopened checks are read whole.
StoreResult<void> settle_bounds(const dorvikdb::Database& database, CheckEventCache& set);
// The open orders' marketplace events: one projected walk finds the closing events (no body built), a second
// builds the bodies of the other orders' events alone.
StoreResult<void> load_open_orders(const dorvikdb::Database& database, PrefixDocs& cache, std::string_view prefix);

StoreResult<bool> read_prefix_changes(const dorvikdb::Database& database, PrefixDocs& cache, std::string_view prefix);
// Sequence taken before the prefix read, so a change made during it is read again by the changes that follow.
StoreResult<void> full_load(const dorvikdb::Database& database, PrefixDocs& cache, std::string_view prefix);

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

StoreResult<void> read_for_all(const dorvikdb::Database& database, CheckEventCache& set, Follower caller,
                               dorvikdb::Seq since);
// The set's cache of a prefix other than the check events', made on first use.
PrefixDocs& prefix_docs(CheckEventCache& set, std::string_view prefix);

// Keeps the set's start state in the store when it is whole and a day closed or it moved far past the kept one.
boost::asio::awaitable<void> keep_start_state(const dorvikdb::Database& database, CheckEventCache& set, bool now);

}  // namespace tezgaro::primary_workers::store
