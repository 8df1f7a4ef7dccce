#include "pos_guard/guard.hpp"

#include "pos_guard/classify.hpp"
#include "pos_guard/kept_copy.hpp"

#include <common/try.hpp>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <fmt/format.h>

#include <algorithm>

namespace pos_guard {
namespace {

using dorvikdb::DbError;
using dorvikdb::DbResult;
using dorvikdb::Document;

const std::string CHECK_RANGE_END = std::string(CHECK_EVENT_PREFIX) + "\xEF\xBF\xB0";
constexpr size_t MAX_LISTED_CHECKS = 5;

std::expected<void, DbError> success() { return {}; }

bool same_attachments(const dorvikdb::Attachments& stored, const dorvikdb::Attachments& incoming) {
    if (stored.size() != incoming.size()) return false;
    for (const auto& [name, old] : stored) {
        const auto it = incoming.find(name);
        if (it == incoming.end()) return false;
        const auto& partner = it->second;
        if (partner.content_type != old.content_type) return false;
        if (!partner.data) {
            if (!partner.stub || old.digest.empty() || old.digest != partner.digest || old.length != partner.length) {
                return false;
            }
            continue;
        }
        const std::string computed = dorvikdb::attachment_digest(*partner.data);
        if (!partner.digest.empty() && partner.digest != computed) return false;
        if (computed != old.digest || partner.data->size() != old.length) return false;
    }
    return true;
}

bool is_check_event(std::string_view id, const boost::json::value& body) {
    return id.starts_with(CHECK_EVENT_PREFIX) || string_member(body, "db_name") == "check_events" ||
        string_member(body, "type") == "check_event";
}

// Drops a cache built before the last reset; called with the cache's mutex held.
template <typename Cache>
void drop_if_reset(std::optional<Cache>& cache, uint64_t& seen, const std::atomic<uint64_t>& epoch) {
    const uint64_t now = epoch.load(std::memory_order_acquire);
    if (seen == now) return;
    cache.reset();
    seen = now;
}

// The database's identity and update sequence, which every cache stamp is compared with.
struct Stamp {
    std::string db_id;
    dorvikdb::Seq seq;
};

DbResult<Stamp> current_stamp(dorvikdb::Adapter& adapter) {
    CO_TRY_ASSIGN(info, co_await adapter.info());
    CO_TRY_ASSIGN(db_id, co_await adapter.id());
    co_return Stamp{std::move(db_id), std::move(info.update_seq)};
}

DbResult<void> catch_up(dorvikdb::Adapter& adapter, CheckDayIndex& index, dorvikdb::Seq since) {
    dorvikdb::ChangesQuery query;
    query.since = std::move(since);
    query.include_docs = true;
    CO_TRY_ASSIGN(feed, co_await adapter.changes(std::move(query)));
    for (const auto& row : feed.results) {
        if (!row.id.starts_with(CHECK_EVENT_PREFIX)) continue;
        if (row.deleted) {
            index.forget(row.id);
        } else if (row.doc) {
            index.apply(row.id, *row.doc);
        }
    }
    index.set_update_seq(feed.last_seq);
    co_return success();
}

// Every stored check event, read through `prefilter`.
dorvikdb::AllDocsOptions check_event_listing(std::shared_ptr<dorvikdb::DocPrefilter> prefilter) {
    dorvikdb::AllDocsOptions options;
    options.start_key = std::string(CHECK_EVENT_PREFIX);
    options.end_key = CHECK_RANGE_END;
    options.inclusive_end = true;
    options.include_docs = true;
    options.prefilter = std::move(prefilter);
    return options;
}

// The members of a check event the index reads, in ascending byte order.
const std::vector<std::string> INDEXED_MEMBERS{"_id", "aggregateId", "businessDayId", "dayId", "eventType", "payload"};

// Every check event into `index`, read as a projection of the members it needs: the listing hands the test
// those members and builds no body the test refuses, so a year of events is never held whole. An event the
// listing builds anyway is read from its body.
DbResult<void> index_check_events(dorvikdb::Adapter& adapter, CheckDayIndex& index) {
    auto prefilter = std::make_shared<dorvikdb::DocPrefilter>();
    prefilter->members = INDEXED_MEMBERS;
    const dorvikdb::ScopedPrefilterTest scoped([&index](const boost::json::value& members) {
        if (const auto id = string_member(members, "_id")) index.apply(std::string(*id), members);
        return false;
    });
    prefilter->test = scoped.test();
    CO_TRY_ASSIGN(listing, co_await adapter.all_docs(check_event_listing(std::move(prefilter))));
    for (const auto& row : listing.rows) {
        if (row.doc) index.apply(row.id.value_or(row.key), *row.doc);
    }
    co_return success();
}

// The ids of the stored check events of `checks` with their checks, read as a projection of their check alone.
DbResult<std::vector<std::pair<std::string, std::string>>> check_events_of(
    dorvikdb::Adapter& adapter, const std::set<std::string, std::less<>>& checks) {
    std::vector<std::pair<std::string, std::string>> found;
    auto prefilter = std::make_shared<dorvikdb::DocPrefilter>();
    prefilter->members = {"_id", "aggregateId"};
    const dorvikdb::ScopedPrefilterTest scoped([&](const boost::json::value& members) {
        const auto id = string_member(members, "_id");
        const auto check = nonempty_member(members, "aggregateId");
        if (id && check && checks.contains(*check)) found.emplace_back(*id, *check);
        return false;
    });
    prefilter->test = scoped.test();
    CO_TRY_ASSIGN(listing, co_await adapter.all_docs(check_event_listing(std::move(prefilter))));
    for (const auto& row : listing.rows) {
        const auto check = row.doc ? nonempty_member(*row.doc, "aggregateId") : std::nullopt;
        if (check && checks.contains(*check)) found.emplace_back(row.id.value_or(row.key), *check);
    }
    co_return found;
}

// Holds again every stored event of the checks that moved off a closed day; kept for the next try on a failure.
DbResult<void> hold_revived(dorvikdb::Adapter& adapter, CheckDayIndex& index) {
    std::set<std::string, std::less<>> checks;
    for (const auto& check : index.revived())
        if (index.holds_events_of(check)) checks.insert(check);
    if (!checks.empty()) {
        CO_TRY_ASSIGN(events, co_await check_events_of(adapter, checks));
        for (const auto& [event, check] : events) index.hold(event, check);
    }
    index.clear_revived();
    co_return success();
}

}  // namespace

dorvikdb::DbError refuse(std::string_view text) { return DbError::forbidden(std::string(text)); }

std::string open_checks_text(const std::vector<std::string>& labels) {
    const size_t n = labels.size();
    std::string text = fmt::format("{}: {} açık adisyon var (", OPEN_CHECKS, n);
    for (size_t i = 0; i < std::min(n, MAX_LISTED_CHECKS); ++i) {
        if (i > 0) text += ", ";
        text += labels[i];
    }
    if (n > MAX_LISTED_CHECKS) text += fmt::format(" ve {} hesap daha", n - MAX_LISTED_CHECKS);
    text += ").";
    return text;
}

static_assert(CLOSED_DAYS_DOC.starts_with(GUARD_LOCAL_PREFIX.substr(std::string_view("_local/").size())));
static_assert(CHECK_DAYS_DOC.starts_with(GUARD_LOCAL_PREFIX.substr(std::string_view("_local/").size())));

std::expected<void, DbError> check_closed_days_write(std::string_view doc_id, const dorvikdb::UserCtx& user) {
    if (doc_id.starts_with(GUARD_LOCAL_PREFIX) && !dorvikdb::has_role(user.roles, ROLE_ADMIN)) {
        return std::unexpected(refuse(CLOSED_DAYS_WRITE));
    }
    // An administrator's write of the document is counted as it is let through.
    constexpr std::string_view LOCAL = "_local/";
    if (doc_id.starts_with(LOCAL) && doc_id.substr(LOCAL.size()) == CLOSED_DAYS_DOC) note_closed_days_write();
    return success();
}

PosGuard::PosGuard(dorvikdb::AdapterPtr adapter, std::optional<std::string> tenant_id)
    : tenant_id_(std::move(tenant_id)), adapter_(std::move(adapter)) {}

DbResult<std::optional<Document>> PosGuard::live_doc(std::string_view id) { return get_live_doc(*adapter_, id); }

DbResult<void> PosGuard::validate(const Document& incoming, const std::optional<Document>& stored,
                                  dorvikdb::ValidationRequest& request) {
    const auto& roles = request.user().roles;
    const bool cloud = dorvikdb::has_role(roles, ROLE_CLOUD);
    if (!cloud && tenant_id_ && !tenant_id_->empty() && is_foreign_tenant(incoming.body, *tenant_id_)) {
        co_return std::unexpected(refuse(TENANT_MISMATCH));
    }
    if (!cloud && dorvikdb::has_role(roles, ROLE_LAN) && !dorvikdb::has_role(roles, ROLE_ADMIN) &&
        touches_primary_only_data(incoming.body, stored ? &stored->body : nullptr, incoming.deleted)) {
        co_return std::unexpected(refuse(PRIMARY_ONLY));
    }
    // The write read its batch's records from this guard's store: the stored document comes from there.
    const bool batch_read = request.adapter() == adapter_;
    std::optional<Document> live;
    if (!incoming.id.empty()) {
        if (auto known = batch_read ? request.known_live_doc(incoming.id) : std::nullopt) {
            live = std::move(*known);
        } else {
            CO_TRY_ASSIGN(found, co_await live_doc(incoming.id));
            live = std::move(found);
        }
    }
    if (!is_immutable_event(incoming.id, incoming.body) && !(live && is_event_kind(live->body))) {
        co_return success();
    }
    if (incoming.deleted) {
        const bool admissible =
            cloud && !request.new_edits() && incoming.attachments.empty() && is_event_stub(incoming.body);
        if (!admissible) co_return std::unexpected(refuse(EVENT_DELETE));
        std::optional<boost::json::value> stored_body;
        if (live) stored_body = std::move(live->body);
        co_return co_await open_day_deletion_rule(incoming.id, incoming.body, stored_body);
    }
    if (live) {
        if (!same_event_content(live->body, incoming.body)) co_return std::unexpected(refuse(EVENT_MUTATION));
        if (!same_attachments(live->attachments, incoming.attachments)) {
            co_return std::unexpected(refuse(EVENT_ATTACHMENTS));
        }
        co_return success();
    }
    std::optional<bool> tombstone;
    if (batch_read) tombstone = request.known_winner_deleted(incoming.id);
    co_return co_await validate_new_event(incoming, cloud, tombstone);
}

DbResult<void> PosGuard::validate_new_event(const Document& incoming, bool cloud, std::optional<bool> tombstone) {
    if (incoming.rev && incoming.rev->pos > 1) co_return std::unexpected(refuse(EVENT_MUTATION));
    if (cloud) co_return success();
    const std::string& id = incoming.id;
    if (!id.empty()) {
        if (!tombstone) {
            std::vector<dorvikdb::BulkGetItem> items{{id, std::nullopt}};
            CO_TRY_ASSIGN(found, co_await adapter_->bulk_get(std::move(items)));
            tombstone = has_deleted_revision(std::move(found.results));
        }
        if (*tombstone) co_return std::unexpected(refuse(EVENT_MUTATION));
    }
    const auto& body = incoming.body;
    const std::string_view type = event_type(body);
    if (type == BUSINESS_DAY_CLOSED || type == BUSINESS_DAY_OPENED) {
        if (!id.starts_with(BUSINESS_DAY_EVENT_PREFIX)) co_return std::unexpected(refuse(DAY_EVENT_PREFIX_ONLY));
        if (type == BUSINESS_DAY_CLOSED) co_return co_await close_rule(body);
        co_return co_await open_rule(id);
    }
    if (is_check_event(id, body)) {
        std::optional<std::string> check;
        if (auto aggregate = nonempty_member(body, "aggregateId")) check = std::string(*aggregate);
        co_return co_await check_event_rule(business_day_key(id, body), std::move(check));
    }
    auto day = business_day_key(id, body);
    if (!day) co_return success();
    co_return co_await closed_day_rule(std::move(*day));
}

DbResult<void> PosGuard::after_write(const std::vector<dorvikdb::DocResult>& results) {
    const auto written = static_cast<uint64_t>(std::ranges::count_if(results, [](const auto& r) { return r.ok; }));
    if (written == 0) co_return success();
    const bool day_event_written =
        std::ranges::any_of(results, [](const auto& r) { return r.ok && r.id.starts_with(BUSINESS_DAY_EVENT_PREFIX); });
    // A cache already seen behind a write it could not follow never follows another: its next use catches it up
    // from the store. With both so (writes at once, grouped into one commit, leave them so), the write reads
    // nothing more: the store's stamp was most of what the guard added to a write of an ordinary document.
    bool day_follows = false;
    {
        auto lock = co_await business_day_mutex_.lock();
        drop_if_reset(business_day_cache_, business_day_epoch_, reset_epoch_);
        day_follows =
            !day_event_written && business_day_cache_ && business_day_behind_ != business_day_cache_->update_seq;
    }
    bool index_follows = false;
    {
        auto lock = co_await check_index_mutex_.lock();
        drop_if_reset(check_day_index_, check_index_epoch_, reset_epoch_);
        index_follows = check_day_index_ && check_index_behind_ != check_day_index_->update_seq();
    }
    if (!day_follows && !index_follows) co_return success();
    CO_TRY_ASSIGN(stamp, co_await current_stamp(*adapter_));
    const std::string& db_id = stamp.db_id;
    if (day_follows) {
        auto lock = co_await business_day_mutex_.lock();
        drop_if_reset(business_day_cache_, business_day_epoch_, reset_epoch_);
        if (business_day_cache_ && !business_day_cache_->advance(db_id, stamp.seq, written))
            business_day_behind_ = business_day_cache_->update_seq;
    }
    if (!index_follows) co_return success();
    bool loaded = false;
    {
        auto lock = co_await check_index_mutex_.lock();
        drop_if_reset(check_day_index_, check_index_epoch_, reset_epoch_);
        loaded = check_day_index_ && check_day_index_->database_id() == db_id;
    }
    std::vector<CheckDayIndex::Reread> reread;
    if (loaded) {
        for (const auto& result : results) {
            if (!result.ok || !result.id.starts_with(CHECK_EVENT_PREFIX)) continue;
            CO_TRY_ASSIGN(doc, co_await live_doc(result.id));
            reread.emplace_back(result.id, doc ? std::optional(std::move(doc->body)) : std::nullopt);
        }
    }
    auto lock = co_await check_index_mutex_.lock();
    drop_if_reset(check_day_index_, check_index_epoch_, reset_epoch_);
    if (check_day_index_) {
        if (!check_day_index_->advance(db_id, stamp.seq, written, reread))
            check_index_behind_ = check_day_index_->update_seq();
        if (kept_far_behind()) co_await keep_check_index();
    }
    co_return success();
}

DbResult<PosGuard::BusinessDayView> PosGuard::lock_business_day() {
    CO_TRY_ASSIGN(stamp, co_await current_stamp(*adapter_));
    auto lock = co_await business_day_mutex_.lock();
    drop_if_reset(business_day_cache_, business_day_epoch_, reset_epoch_);
    auto& cache = business_day_cache_;
    if (cache && cache->update_seq == stamp.seq && cache->database_id == stamp.db_id) {
        co_return BusinessDayView{std::move(lock), &*cache};
    }
    // Other writers (the Kitchen, the counters, a replication) moved the sequence: their changes are read by id,
    // and only one of them that is a business-day event reads the calendar again. A failed read reloads too.
    if (cache && cache->database_id == stamp.db_id && seq_before(cache->update_seq, stamp.seq)) {
        auto unchanged = co_await calendar_unchanged_since(*adapter_, cache->update_seq);
        if (unchanged && *unchanged && seq_before(cache->update_seq, **unchanged)) {
            cache->update_seq = std::move(**unchanged);
            co_return BusinessDayView{std::move(lock), &*cache};
        }
    }
    LoadOptions options{.persist = true};
    CO_TRY_ASSIGN(loaded, co_await load_closed_days(*adapter_, options));
    const auto state = derive_held_business_day_state(loaded.events, loaded.days, loaded.ranges);
    std::optional<std::string> open_day;
    if (state.state == STATE_OPEN && state.currentBusinessDayId && !state.currentBusinessDayId->empty()) {
        open_day = state.currentBusinessDayId;
    }
    cache = BusinessDayCacheEntry{std::move(stamp.db_id), std::move(stamp.seq), std::move(open_day),
                                  std::move(loaded.days), std::move(loaded.ranges)};
    co_return BusinessDayView{std::move(lock), &*cache};
}

DbResult<std::shared_ptr<const DaySet>> PosGuard::closed_days_now(const std::string& db_id, const dorvikdb::Seq& seq) {
    const auto given = [this](const BusinessDayCacheEntry& entry) {
        // The same set while the calendar's days did not move; compared (a year of days) only when they may have,
        // and a new set only when a day closed or reopened.
        if (closed_days_given_ && closed_days_given_generation_ == entry.days_generation) return closed_days_given_;
        if (!closed_days_given_ || *closed_days_given_ != entry.days)
            closed_days_given_ = std::make_shared<const DaySet>(entry.days);
        closed_days_given_generation_ = entry.days_generation;
        return closed_days_given_;
    };
    {
        // The cache the guard's own writes keep current: no read of the calendar while it is.
        auto lock = co_await business_day_mutex_.lock();
        drop_if_reset(business_day_cache_, business_day_epoch_, reset_epoch_);
        if (business_day_cache_ && business_day_cache_->database_id == db_id && business_day_cache_->update_seq == seq)
            co_return given(*business_day_cache_);
    }
    CO_TRY_ASSIGN(view, co_await lock_business_day());
    co_return given(*view.entry);
}

DbResult<PosGuard::CheckIndexView> PosGuard::lock_check_index() {
    CO_TRY_ASSIGN(stamp, co_await current_stamp(*adapter_));
    // Taken before the index's mutex: the two are never held together.
    CO_TRY_ASSIGN(closed, co_await closed_days_now(stamp.db_id, stamp.seq));
    auto lock = co_await check_index_mutex_.lock();
    drop_if_reset(check_day_index_, check_index_epoch_, reset_epoch_);
    auto& index = check_day_index_;
    // The set it last let go of is one it follows: each is taken only after follows() (or by an index built on it).
    if (index && index->database_id() == stamp.db_id && (closed == index_closed_days_ || index->follows(*closed))) {
        if (index->update_seq() != stamp.seq) {
            // The feed arrives whole before a row is applied, so a failure leaves the index as it was.
            CO_TRY(co_await catch_up(*adapter_, *index, index->update_seq()));
        }
        const bool days_closed = closed != index_closed_days_;
        if (days_closed) {
            index->close_days(*closed);
            index_closed_days_ = closed;
        }
        CO_TRY(co_await hold_revived(*adapter_, *index));
        // Kept again once smaller (a closed day's events left it), or once far from the kept copy (writes that
        // went past the guard's own, which the catch-up above read).
        if (days_closed || kept_far_behind()) co_await keep_check_index();
        co_return CheckIndexView{std::move(lock), &*index};
    }
    // A start reads the kept copy and the changes after it; only a store without one (or after a reset, or with
    // one that does not fit the store) reads every check event.
    if (!kept_copy_tried_ && reset_epoch_.load(std::memory_order_acquire) == 0) {
        kept_copy_tried_ = true;
        CO_TRY_ASSIGN(kept, co_await kept_check_index(stamp.db_id, stamp.seq, *closed));
        if (kept) {
            kept->close_days(*closed);
            if (kept->update_seq() != stamp.seq) CO_TRY(co_await catch_up(*adapter_, *kept, kept->update_seq()));
            CO_TRY(co_await hold_revived(*adapter_, *kept));
            index = std::move(*kept);
            index_closed_days_ = closed;
            index_source_ = IndexSource::kept_copy;
            co_return CheckIndexView{std::move(lock), &*index};
        }
    }
    CheckDayIndex fresh(stamp.db_id, stamp.seq);
    fresh.close_days(*closed);  // so the walk holds no closed day's events even for a moment
    CO_TRY(co_await index_check_events(*adapter_, fresh));
    CO_TRY_ASSIGN(after, co_await adapter_->info());
    if (after.update_seq != stamp.seq) CO_TRY(co_await catch_up(*adapter_, fresh, stamp.seq));
    CO_TRY(co_await hold_revived(*adapter_, fresh));
    index = std::move(fresh);
    index_closed_days_ = closed;
    index_source_ = IndexSource::every_event;
    co_await keep_check_index();
    co_return CheckIndexView{std::move(lock), &*index};
}

bool PosGuard::kept_far_behind() const {
    // None kept (the last keep failed): kept on the next chance.
    return check_day_index_ &&
        pos_guard::kept_far_behind(kept_seq_, check_day_index_->update_seq(), CHECK_DAYS_KEEP_EVERY);
}

boost::asio::awaitable<void> PosGuard::keep_check_index() {
    if (!check_day_index_) co_return;
    auto text = check_day_index_->to_text(kept_size_ + kept_size_ / 16);
    if (!text) co_return;
    const uint64_t seq = std::get<uint64_t>(check_day_index_->update_seq().value());
    kept_size_ = text->size();
    if (auto kept = co_await dorvikdb::put_local_text(*adapter_, CHECK_DAYS_DOC, std::move(*text)); kept)
        kept_seq_ = seq;
}

DbResult<std::optional<CheckDayIndex>> PosGuard::kept_check_index(const std::string& db_id, const dorvikdb::Seq& seq,
                                                                  const DaySet& closed) {
    using Kept = std::optional<CheckDayIndex>;
    CO_TRY_ASSIGN(text, co_await read_kept_text(*adapter_, CHECK_DAYS_DOC));
    if (!text) co_return Kept{};
    auto kept = CheckDayIndex::from_text(*text, db_id, seq);
    kept_size_ = text->size();  // what the next copy reserves
    // A copy that lets go of a day the calendar no longer calls closed: every event is read instead.
    if (!kept || !kept->follows(closed)) co_return Kept{};
    kept_seq_ = std::get<uint64_t>(kept->update_seq().value());
    co_return kept;
}

DbResult<void> PosGuard::warm_check_index() {
    CO_TRY(co_await lock_check_index());
    co_return success();
}

void PosGuard::warm_check_index_in_background(std::function<void(const DbError&)> on_failure) {
    if (warm_thread_.joinable()) return;
    warm_thread_ = std::jthread([this, on_failure = std::move(on_failure)] {
        boost::asio::io_context io;
        boost::asio::co_spawn(io, warm_check_index(),
                              [&](std::exception_ptr thrown, std::expected<void, DbError> warmed) {
                                  if (thrown)
                                      warmed = std::unexpected(DbError::database("the check-day index build threw"));
                                  if (!warmed && on_failure) on_failure(warmed.error());
                              });
        io.run();
    });
}

PosGuard::IndexSource PosGuard::check_index_source() {
    const auto lock = check_index_mutex_.try_lock_guard();
    if (!lock) return IndexSource::none;
    drop_if_reset(check_day_index_, check_index_epoch_, reset_epoch_);
    return check_day_index_ ? index_source_ : IndexSource::none;
}

bool PosGuard::check_index_built() {
    const auto lock = check_index_mutex_.try_lock_guard();
    if (!lock) return false;
    drop_if_reset(check_day_index_, check_index_epoch_, reset_epoch_);
    return check_day_index_.has_value();
}

DbResult<std::optional<std::string>> PosGuard::day_of_check(std::string check) {
    CO_TRY_ASSIGN(view, co_await lock_check_index());
    co_return view.index->day_of_check(check);
}

DbResult<std::vector<std::string>> PosGuard::events_of_checks(std::set<std::string, std::less<>> checks) {
    std::set<std::string, std::less<>> let_go;
    std::vector<std::string> events;
    {
        CO_TRY_ASSIGN(view, co_await lock_check_index());
        for (auto it = checks.begin(); it != checks.end();) {
            if (view.index->holds_events_of(*it)) {
                ++it;
            } else {
                let_go.insert(checks.extract(it++));
            }
        }
        events = view.index->events_of_checks(checks);
    }
    if (let_go.empty()) co_return events;
    // A closed day's checks: their events are read from the store, as the index no longer holds them.
    CO_TRY_ASSIGN(stored, co_await check_events_of(*adapter_, let_go));
    for (auto& [event, check] : stored) events.push_back(std::move(event));
    std::ranges::sort(events);
    events.erase(std::unique(events.begin(), events.end()), events.end());
    co_return events;
}

std::shared_ptr<PosGuard> registered_guard(const dorvikdb::Database& database) {
    for (const auto& validator : database.validators())
        if (auto guard = std::dynamic_pointer_cast<PosGuard>(validator)) return guard;
    return nullptr;
}

std::pair<dorvikdb::Database, std::shared_ptr<PosGuard>> register_guard(dorvikdb::Database db,
                                                                        std::optional<std::string> tenant_id) {
    auto guard = std::make_shared<PosGuard>(db.adapter(), std::move(tenant_id));
    auto guarded = std::move(db).with_validator(guard);
    return {std::move(guarded), std::move(guard)};
}

}  // namespace pos_guard
