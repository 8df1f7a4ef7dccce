/*
 * Works out which business days are closed from the business-day events in the store, and keeps
 * the result in a local document so later loads need less reading. A load starts from the stored
 * days and ranges, adds what a scan finds, and writes the document back if asked to and something
 * changed. The first load walks revision history; once the document is marked as scanned, a range
 * listing is used instead. The remaining functions let a cached calendar follow the store's update
 * sequence without a reload, and count writes of the document so readers can notice them.
 */
#include "pos_guard/closed_days.hpp"

#include "pos_guard/classify.hpp"

#include <common/try.hpp>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>

#include <atomic>
#include <limits>

namespace pos_guard {
namespace {

using dorvikdb::Adapter;
using dorvikdb::DbError;
using dorvikdb::DbResult;
using dorvikdb::Document;

// End of the business-day key range: the prefix followed by U+FFF0.
const std::string BUSINESS_DAY_RANGE_END = std::string(BUSINESS_DAY_EVENT_PREFIX) + "\xEF\xBF\xB0";

struct Loaded {
    DaySet days;
    DayRanges ranges;
    // Points into the document passed to read_closed_days_doc, so that document must outlive every
    // use of this pointer.
    const boost::json::value* ranges_json = nullptr;
    bool scanned = false;
};

// Tolerates a malformed document: a member that is absent or of the wrong type leaves its default.
// Anything but a literal true in "scanned" counts as not scanned, which sends the load through
// deep_scan.
Loaded read_closed_days_doc(const boost::json::value& doc) {
    Loaded out;
    const auto* obj = doc.if_object();
    if (obj == nullptr) return out;
    if (const auto* days = obj->if_contains("days"); days != nullptr && days->is_array()) {
        collect_string_set(days->get_array(), out.days);
    }
    if (const auto* ranges = obj->if_contains("ranges")) {
        out.ranges = DayRanges::from_json(*ranges);
        out.ranges_json = ranges;
    }
    const auto* scanned = obj->if_contains("scanned");
    out.scanned = scanned != nullptr && scanned->is_bool() && scanned->get_bool();
    return out;
}

// Reads each leaf revision of every business-day event and each ancestor that can still be
// fetched, so a close shows up even if a later revision or a deletion covered it. The listing in
// listing_scan does not walk ancestors, which is why this has to succeed once before "scanned" is
// stored.
DbResult<void> deep_scan(Adapter& adapter, ClosedDaysCache& cache) {
    dorvikdb::ChangesQuery query;
    query.since = dorvikdb::Seq(uint64_t{0});
    query.all_leaves = true;
    CO_TRY_ASSIGN(feed, co_await adapter.changes(std::move(query)));
    for (const auto& row : feed.results) {
        if (!row.id.starts_with(BUSINESS_DAY_EVENT_PREFIX)) continue;
        std::set<std::string> seen;
        std::vector<boost::json::value> bodies;
        for (const auto& leaf : row.changes) {
            CO_TRY_ASSIGN(doc, co_await get_revision(adapter, row.id, leaf.rev, true));
            if (!doc) continue;
            if (seen.insert(leaf.rev).second) bodies.push_back(doc->body);
            const auto ancestry = revision_ancestry(doc->body);
            // Index 0 is the leaf itself, already handled above. Branches can share ancestors, and
            // `seen` keeps a shared one from being fetched twice.
            for (size_t i = 1; i < ancestry.size(); ++i) {
                if (!seen.insert(ancestry[i]).second) continue;
                CO_TRY_ASSIGN(ancestor, co_await get_revision(adapter, row.id, ancestry[i], false));
                if (ancestor) bodies.push_back(std::move(ancestor->body));
            }
        }
        // The row's deleted flag applies to every body gathered for it, ancestors included, so
        // record_closed_event skips its type check for all of them.
        for (const auto& body : bodies) record_closed_event(cache.ranges, cache.days, row.id, body, row.deleted);
        // A deleted event can still close a day, but it does not join the live events from which
        // the open day is derived.
        if (row.deleted) continue;
        CO_TRY_ASSIGN(live, co_await get_live_doc(adapter, row.id));
        if (live) cache.events.emplace_back(row.id, std::move(live->body));
    }
    co_return std::expected<void, DbError>{};
}

// Covers listed documents and their conflicting revisions only. Closes known solely from older or
// deleted revisions must already be in the stored days the cache was seeded with.
DbResult<void> listing_scan(Adapter& adapter, ClosedDaysCache& cache) {
    dorvikdb::AllDocsOptions options;
    options.start_key = std::string(BUSINESS_DAY_EVENT_PREFIX);
    options.end_key = BUSINESS_DAY_RANGE_END;
    options.inclusive_end = true;
    options.include_docs = true;
    // Asks for the "_conflicts" member read below; losing revisions are fetched one by one because
    // they too may hold a close.
    options.conflicts = true;
    CO_TRY_ASSIGN(listing, co_await adapter.all_docs(std::move(options)));
    for (auto& row : listing.rows) {
        if (!row.doc) continue;
        const std::string id = row.id.value_or(row.key);
        record_closed_event(cache.ranges, cache.days, id, *row.doc, false);
        const auto* obj = row.doc->if_object();
        const auto* conflicts = obj ? obj->if_contains("_conflicts") : nullptr;
        if (conflicts != nullptr && conflicts->is_array()) {
            for (const auto& rev : conflicts->get_array()) {
                if (!rev.is_string()) continue;
                CO_TRY_ASSIGN(loser, co_await get_revision(adapter, id, std::string(rev.get_string()), false));
                if (loser) record_closed_event(cache.ranges, cache.days, id, loser->body, false);
            }
        }
        // Moved last, because `obj` and `conflicts` point into this body.
        cache.events.emplace_back(id, std::move(*row.doc));
    }
    co_return std::expected<void, DbError>{};
}

}  // namespace

void collect_string_set(const boost::json::array& elements, DaySet& set) {
    for (const auto& element : elements) {
        if (const auto* text = element.if_string()) set.emplace(text->data(), text->size());
    }
}

// A missing document and a deleted one both give an empty optional; other failures are passed on
// as errors.
DbResult<std::optional<Document>> get_live_doc(Adapter& adapter, std::string_view id) {
    auto doc = co_await adapter.get(id, dorvikdb::GetOptions{});
    if (!doc) {
        if (doc.error().kind() == dorvikdb::DbErrorKind::NotFound) co_return std::optional<Document>{};
        co_return std::unexpected(doc.error());
    }
    if (doc->deleted) co_return std::optional<Document>{};
    co_return std::optional<Document>(std::move(*doc));
}

// Unlike get_live_doc, this hands back deleted revisions as well, which deep_scan needs to read
// tombstones. With `history` set, the body is requested with the "_revisions" member that
// revision_ancestry parses.
DbResult<std::optional<Document>> get_revision(Adapter& adapter, std::string_view id, std::string rev, bool history) {
    dorvikdb::GetOptions options;
    options.rev = std::move(rev);
    options.revs = history;
    auto doc = co_await adapter.get(id, std::move(options));
    if (!doc) {
        if (doc.error().kind() == dorvikdb::DbErrorKind::NotFound) co_return std::optional<Document>{};
        co_return std::unexpected(doc.error());
    }
    co_return std::optional<Document>(std::move(*doc));
}

// Rebuilds full revision ids, newest first, by counting down from "start": start 3 with ids [c, b,
// a] gives 3-c, 2-b, 1-a. A missing or malformed "_revisions" gives an empty list.
std::vector<std::string> revision_ancestry(const boost::json::value& body) {
    std::vector<std::string> out;
    const auto* obj = body.if_object();
    const auto* revisions = obj ? obj->if_contains("_revisions") : nullptr;
    if (revisions == nullptr || !revisions->is_object()) return out;
    const auto* start = revisions->get_object().if_contains("start");
    const auto* ids = revisions->get_object().if_contains("ids");
    if (start == nullptr || ids == nullptr || !ids->is_array()) return out;
    uint64_t first = 0;
    if (start->is_uint64()) {
        first = start->get_uint64();
    } else if (start->is_int64() && start->get_int64() >= 0) {
        first = static_cast<uint64_t>(start->get_int64());
    } else {
        return out;
    }
    uint64_t i = 0;
    for (const auto& id : ids->get_array()) {
        if (!id.is_string()) continue;
        // Stops before the generation would reach 0, as the unsigned subtraction below would wrap
        // after that.
        if (i >= first) break;
        out.push_back(std::to_string(first - i) + "-" + std::string(id.get_string()));
        ++i;
    }
    return out;
}

// Ranges absorb every event, while a day is added only for a close, or for a deleted event of
// whatever type whose body still names a target day.
void record_closed_event(DayRanges& ranges, DaySet& days, std::string_view id, const boost::json::value& body,
                         bool deleted) {
    ranges.absorb(id, body);
    if (!deleted && event_type(body) != BUSINESS_DAY_CLOSED) return;
    if (auto day = closed_day_target(body); day && !day->empty()) days.insert(std::move(*day));
}

boost::json::value closed_days_json(const DaySet& days, const DayRanges& ranges) {
    // The set iterates in ascending byte order already.
    boost::json::array list;
    for (const auto& day : days) list.emplace_back(day);
    boost::json::object doc;
    doc.emplace("days", std::move(list));
    doc.emplace("ranges", ranges.to_json());
    // Marks the history walk as done, so the next load takes listing_scan.
    doc.emplace("scanned", true);
    return doc;
}

namespace {

// Process-wide. Besides put_closed_days, the guard bumps it when it lets an administrator write
// the document directly.
std::atomic<uint64_t> closed_days_write_count{0};

}  // namespace

uint64_t closed_days_writes() { return closed_days_write_count.load(std::memory_order_acquire); }
void note_closed_days_write() { closed_days_write_count.fetch_add(1, std::memory_order_acq_rel); }

DbResult<void> put_closed_days(Adapter& adapter, boost::json::value doc) {
    // Counted after the write (a failed one too, which may have landed): a reader that took the count before
    // it and read the older document sees the count move.
    auto written = co_await adapter.put_local(CLOSED_DAYS_DOC, std::move(doc));
    note_closed_days_write();
    co_return written;
}

// Any read error other than NotFound ends the load, so a failed read is not mistaken for an empty
// calendar and written back.
DbResult<ClosedDaysCache> load_closed_days(Adapter& adapter, LoadOptions options) {
    auto stored = co_await adapter.get_local(CLOSED_DAYS_DOC);
    if (!stored && stored.error().kind() != dorvikdb::DbErrorKind::NotFound) co_return std::unexpected(stored.error());
    // A null value stands in for the missing document; it reads as not scanned and leads to the
    // deep scan.
    const boost::json::value empty;
    const Loaded loaded = read_closed_days_doc(stored ? *stored : empty);
    ClosedDaysCache cache{{}, loaded.days, loaded.ranges};
    if (loaded.scanned) {
        CO_TRY(co_await listing_scan(adapter, cache));
    } else {
        CO_TRY(co_await deep_scan(adapter, cache));
    }
    DayRanges merged = loaded.ranges;
    merged.merge(cache.ranges);
    cache.ranges = std::move(merged);
    if (options.persist) {
        // An unscanned document is rewritten even if no day was found, since the marker itself
        // must be saved. Otherwise a write happens only when the days or the JSON form of the
        // ranges differ.
        const bool unchanged = loaded.scanned && cache.days == loaded.days && loaded.ranges_json != nullptr &&
            cache.ranges.to_json() == *loaded.ranges_json;
        if (!unchanged) CO_TRY(co_await put_closed_days(adapter, closed_days_json(cache.days, cache.ranges)));
    }
    co_return cache;
}

namespace {
// Past this many changes (a replication that went past the guard) the calendar's own read is the cheaper one.
constexpr uint64_t CALENDAR_FEED_LIMIT = 4096;
}  // namespace

// Strictly earlier, and false unless both sequences are numbers, so callers fall back to a reload
// for other kinds.
bool seq_before(const dorvikdb::Seq& stamped, const dorvikdb::Seq& now) {
    return stamped.is_number() && now.is_number() &&
        std::get<uint64_t>(stamped.value()) < std::get<uint64_t>(now.value());
}

// Returns the sequence a cached calendar may be stamped with, or empty when it must be reloaded
// because a business-day event changed or the feed was too long.
dorvikdb::DbResult<std::optional<dorvikdb::Seq>> calendar_unchanged_since(dorvikdb::Adapter& adapter,
                                                                          dorvikdb::Seq since) {
    dorvikdb::ChangesQuery query;
    query.since = std::move(since);
    query.limit = CALENDAR_FEED_LIMIT;
    CO_TRY_ASSIGN(feed, co_await adapter.changes(std::move(query)));
    // A full page may have been cut off, so it proves nothing about later changes: 4095 rows are
    // examined, 4096 force a reload.
    if (feed.results.size() >= CALENDAR_FEED_LIMIT) co_return std::optional<dorvikdb::Seq>{};
    const bool day_event = std::ranges::any_of(
        feed.results, [](const dorvikdb::ChangeRow& row) { return row.id.starts_with(BUSINESS_DAY_EVENT_PREFIX); });
    if (day_event) co_return std::optional<dorvikdb::Seq>{};
    co_return std::optional(std::move(feed.last_seq));
}

// True only if the caller's own writes explain the whole move: from 10 with 3 written, 13 follows,
// but 14 means someone else wrote too.
bool seq_follows(const dorvikdb::Seq& stamped, uint64_t written, const dorvikdb::Seq& now) {
    if (!stamped.is_number() || !now.is_number()) return false;
    const uint64_t base = std::get<uint64_t>(stamped.value());
    // Saturates at the maximum, so a wrapped sum cannot match a small sequence by accident.
    const uint64_t sum =
        base > std::numeric_limits<uint64_t>::max() - written ? std::numeric_limits<uint64_t>::max() : base + written;
    return sum == std::get<uint64_t>(now.value());
}

// Moves the stamp alone and leaves days and open day as they are, so the batch must hold no
// business-day event; after_write checks that first. On false the entry is unchanged.
bool BusinessDayCacheEntry::advance(std::string_view current_id, const dorvikdb::Seq& new_seq, uint64_t written) {
    if (database_id != current_id || !seq_follows(update_seq, written, new_seq)) return false;
    update_seq = new_seq;
    return true;
}

// Stores the enlarged set before adopting it, so a failed write leaves memory as it was. The new
// generation makes closed_days_now compare its shared set again.
DbResult<void> BusinessDayCacheEntry::record_closed_day(Adapter& adapter, std::string day) {
    if (days.contains(day)) co_return std::expected<void, DbError>{};
    DaySet with_day = days;
    with_day.insert(day);
    CO_TRY(co_await put_closed_days(adapter, closed_days_json(with_day, ranges)));
    days = std::move(with_day);
    days_generation = next_days_generation();
    co_return std::expected<void, DbError>{};
}

uint64_t BusinessDayCacheEntry::next_days_generation() {
    // Shared by all entries, so a number is not reused when a cache is rebuilt. Relaxed order is
    // enough because only uniqueness matters.
    static std::atomic<uint64_t> last{0};
    return last.fetch_add(1, std::memory_order_relaxed) + 1;
}

}  // namespace pos_guard
