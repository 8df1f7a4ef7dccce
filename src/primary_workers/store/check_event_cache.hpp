// The check events of alldata as every worker reads them: one cache per worker set that follows the database's
// change sequence instead of reading every event again, handing out shared snapshots that never change.
#pragma once

#include "primary_workers/mod.hpp"
#include "primary_workers/store/db_name_index.hpp"

#include <common/packed_texts.hpp>
#include <dorvikdb/error.hpp>
#include <pos_guard/state.hpp>
#include <dorvikdb/revision.hpp>

#include <boost/asio/awaitable.hpp>
#include <boost/json/value.hpp>

#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

namespace tezgaro::primary_workers {

using CheckEventDoc = std::shared_ptr<const boost::json::value>;

// The cached check events in `_id` byte order. Never changed once built, so a holder of an older snapshot keeps
// a consistent list; the documents are shared with the cache, not copied.
class CheckEventSnapshot {
public:
    CheckEventSnapshot() = default;
    // Built whole: it owns every document it lists.
    explicit CheckEventSnapshot(std::vector<CheckEventDoc> docs);
    // `earlier` with a few documents taken in, changed or let go: `docs` in order, of which `added` are those
    // `earlier` does not hold. It owns `added` and, through `earlier`'s ownership, every document `earlier`
    // held: a change costs a copy of the addresses, not a count taken on every document scattered in the heap.
    CheckEventSnapshot(const CheckEventSnapshot& earlier, std::vector<const boost::json::value*> docs,
                       std::vector<CheckEventDoc> added);

    std::span<const boost::json::value* const> docs() const { return views_; }
    size_t size() const { return views_.size(); }
    bool empty() const { return views_.empty(); }
    const boost::json::value& operator[](size_t i) const { return *views_[i]; }
    // A list of the caller's own.
    std::vector<boost::json::value> copy() const;
    // Whether every document of `earlier` is still in this snapshot, in the same order: the cache took in new
    // documents only, and none of the earlier ones was changed or dropped. While `earlier` is held, no new
    // document can share the address of one of its own.
    bool extends(const CheckEventSnapshot& earlier) const;

    // Snapshots built from changes since the last whole one, and the documents they took in (some of which
    // may be let go since, still owned): what tells the cache to build the next one whole instead.
    size_t links() const { return links_; }
    size_t chained() const { return chained_; }

private:
    // What a snapshot owns: the documents it took in, and the earlier snapshot's ownership.
    struct Owned {
        std::shared_ptr<const Owned> earlier;
        std::vector<CheckEventDoc> docs;
    };
    std::shared_ptr<const Owned> owned_;
    std::vector<const boost::json::value*> views_;
    size_t links_ = 0;
    size_t chained_ = 0;
};
using CheckEventsSnapshot = std::shared_ptr<const CheckEventSnapshot>;

// Which checks the check events are held for: a check with an event of a business day that is not closed, or
// with no event of any day (and every event that names no check). A check whose every dated event is of a
// closed day is dropped with its events, late ones of that day included, and is held again, all its events,
// once an event of a day that is not closed reaches it. Every worker reads only checks that are held: the
// open day's, and those whose day is not yet closed.
struct OpenDayEvents {
    pos_guard::DaySet closed_days;                      // as the business-day events give them
    common::PackedTextSet dropped_checks;  // all their dated events are of closed days: most checks of history
    std::set<std::string, std::less<>> revived;         // dropped, then reached by an event of a day not closed
    std::map<std::string, std::set<std::string>, std::less<>> events_of_check;  // the held events' ids
    bool days_changed = false;  // a business-day event was among the rows read
};

// The prefixes of the documents that belong to one check by their `checkId` (the Kitchen's tickets and their
// events): they are held only while their check is, so a closed day's tickets leave with its checks.
inline constexpr std::string_view CHECK_BOUND_PREFIXES[] = {"kitchen-ticket:", "kitchen-event:"};

// The marketplace events are held only for orders still open: an accepted, rejected or cancelled event closes
// its order, which leaves with every event of it (a late one included); a closed order is known by its id alone.
inline constexpr std::string_view ORDER_BOUND_PREFIX = "marketplace-event:";
struct OpenOrderEvents {
    std::set<std::string, std::less<>> closed_orders;
    std::map<std::string, std::string, std::less<>> order_of_closing;           // closing event id: its order
    std::map<std::string, std::set<std::string>, std::less<>> events_of_order;  // the held events' ids
};

// The live documents of one id prefix, followed through the changes. GUARDED_BY(SharedCheckEventCache::mutex).
struct PrefixDocs {
    OpenDayEvents* bounds = nullptr;           // set for the check events: what is held of them
    CalendarReads* calendar = nullptr;         // for the check events: the set's reads of the closed days, if any
    const OpenDayEvents* checks_of = nullptr;  // set for CHECK_BOUND_PREFIXES: whose checks are held
    std::unique_ptr<OpenOrderEvents> orders;   // set for ORDER_BOUND_PREFIX: the open orders' events alone
    bool loaded = false;
    dorvikdb::Seq last_seq;  // docs is complete up to here; meaningless until loaded
    std::map<std::string, CheckEventDoc, std::less<>> docs;
    // Built when a reader asks for it, from the earlier one and what changed since: the ids kept or let go
    // since it was built, or (`snapshot_whole`) a change too wide to list, which builds it from `docs`.
    CheckEventsSnapshot snapshot = std::make_shared<const CheckEventSnapshot>();
    std::set<std::string, std::less<>> unsnapped;
    bool snapshot_whole = false;
    // For the check events: the sequence of the last business-day event change their change reads met, or of
    // their last load (which met none of them as changes); never lower. UINT64_MAX after a sequence that is
    // no number.
    uint64_t days_seen_at = 0;
};

// The check events, and the set's other caches under the same mutex, each on its own sequence. GUARDED_BY(
// SharedCheckEventCache::mutex) as a whole. Lock order: the business-day lock before that mutex; no refresh
// takes the business-day lock.
struct CheckEventCache : PrefixDocs {
    CheckEventCache() { bounds = &open_days; }
    CheckEventCache(const CheckEventCache&) = delete;
    CheckEventCache& operator=(const CheckEventCache&) = delete;

    OpenDayEvents open_days;
    DbNameIndex db_names;
    std::map<std::string, PrefixDocs, std::less<>> other_prefixes;  // by the prefix asked for
    // The start state as last kept in the store (see START_STATE_DOC): the sequence it was last kept (or tried)
    // at, and whether a day closed since, which makes it smaller.
    std::optional<uint64_t> kept_seq;
    bool keep_due = false;
    size_t kept_size = 0;  // bytes of the last text kept: what the next one reserves
};

// The start state of the set kept in the store: which checks are held and which were let go, the ids of the
// documents held, and the db_name index, so that a start reads it, the held documents and the changes after it
// instead of every document of history. Under the guard's local prefix, which no client may write.
inline constexpr std::string_view START_STATE_DOC = "pos-guard-workers-start";
// Changes the set may move past its kept state before it is kept again: what a start after a kill reads of the
// changes on top of it.
inline constexpr uint64_t START_STATE_KEEP_EVERY = 1000;

namespace store {

template <typename T>
using StoreResult = boost::asio::awaitable<std::expected<T, dorvikdb::DbError>>;

// A full load the first time (and after a failed one), then only the changes since `last_seq`; an unchanged
// update sequence costs one info call. The cache's mutex is held across every database call.
StoreResult<CheckEventsSnapshot> refresh_check_event_cache(const WorkerContext& context);

// The same for the documents whose `_id` starts with `prefix` (which ends in one ":"): their snapshot, in id
// order, the documents `fetch_docs_by_id_prefix` reads (for ORDER_BOUND_PREFIX those of the open orders).
StoreResult<CheckEventsSnapshot> refresh_prefix_docs(const WorkerContext& context, std::string_view prefix);

// The first loads of the check events, of the db_name index and of CHECK_BOUND_PREFIXES from one walk of every
// document, projected to the members they read (no body built but those of events that name no check, and
// then of the held ones by id): what their own loads give one after the other, for one walk of history instead
// of four. The caller holds the cache's mutex.
StoreResult<void> load_first_walk(const dorvikdb::Database& database, CheckEventCache& set);
// The same loads from the start state kept in the store and the changes after it, what the walk would give;
// the walk (which keeps the state afterwards) when none is kept, or the kept one is of another store, of a later
// state than the store's, damaged, or let go of a day no longer closed. The caller holds the cache's mutex.
StoreResult<void> load_at_start(const dorvikdb::Database& database, CheckEventCache& set);

// Applies every change after `cache.last_seq`; true when a check-event row was seen. `last_seq` moves only
// after the last row. The caller holds the cache's mutex.
StoreResult<bool> read_changes_since(const dorvikdb::Database& database, CheckEventCache& cache);

// The changes after the loaded `caller`'s last sequence, read once for it and for every other loaded cache of
// the set complete up to the same sequence, so that their next refresh finds nothing left to read. The caller's
// rows are applied as its own read would apply them, errors alike; another cache takes only rows that carry
// their body, and one that would have to read a body stays where it was and reads for itself. Each `last_seq`
// moves only after the last row. The caller holds the cache's mutex.
StoreResult<void> read_shared_changes(const dorvikdb::Database& database, CheckEventCache& set, PrefixDocs& caller,
                                      std::string_view prefix);
StoreResult<void> read_shared_changes(const dorvikdb::Database& database, CheckEventCache& set, DbNameIndex& caller);

// The check events' days_seen_at once they are brought up to date: a business-day state derived from the store
// as of a sequence at or after it is still the store's. None while they are not loaded: this loads nothing.
StoreResult<std::optional<uint64_t>> business_days_seen_at(const WorkerContext& context);

// The body a change row leaves its document with, read when the row carries none; none when the document is
// deleted or gone.
StoreResult<std::optional<boost::json::value>> change_row_body(const dorvikdb::Database& database,
                                                               dorvikdb::ChangeRow& row);

}  // namespace store
}  // namespace tezgaro::primary_workers
