#include "primary_workers/store/reads.hpp"

#include "primary_workers/store/db_name_index.hpp"

#include <common/try.hpp>
#include <pos_guard/business_day_lock.hpp>
#include <pos_guard/classify.hpp>
#include <pos_guard/closed_days.hpp>

#include <boost/json/object.hpp>

#include <utility>

namespace tezgaro::primary_workers::store {

namespace {

bool marked_deleted(const boost::json::object& doc) {
    const auto* deleted = doc.if_contains("_deleted");
    return deleted && deleted->is_bool() && deleted->get_bool();
}

// ";" is the character after ":", so the range [prefix, end) holds exactly the ids starting with the prefix.
std::string prefix_end_key(std::string_view prefix) {
    while (prefix.ends_with(':')) prefix.remove_suffix(1);
    std::string end(prefix);
    end.push_back(';');
    return end;
}

}  // namespace

Docs collect_live_docs(std::vector<dorvikdb::AllDocsRow> rows) {
    Docs out;
    out.reserve(rows.size());
    for (auto& row : rows) {
        if (!row.id || !row.doc || !row.doc->is_object()) continue;
        auto& doc = row.doc->get_object();
        if (marked_deleted(doc)) continue;
        doc["_id"] = *row.id;
        out.push_back(std::move(*row.doc));
    }
    return out;
}

StoreResult<Docs> fetch_docs_by_id_prefix(const dorvikdb::Database& database, std::string prefix,
                                          std::shared_ptr<const dorvikdb::DocPrefilter> prefilter) {
    dorvikdb::AllDocsOptions options;
    options.end_key = prefix_end_key(prefix);
    options.start_key = std::move(prefix);
    options.inclusive_end = false;
    options.include_docs = true;
    options.prefilter = std::move(prefilter);
    CO_TRY_ASSIGN(reply, co_await database.all_docs(std::move(options)));
    co_return collect_live_docs(std::move(reply.rows));
}

StoreResult<Docs> fetch_docs_by_id_prefix(const WorkerContext& context, std::string prefix) {
    co_return co_await fetch_docs_by_id_prefix(context.database, std::move(prefix));
}

StoreResult<Docs> docs_by_id_prefix(const WorkerContext& context, std::string prefix) {
    if (prefix != pos_guard::CHECK_EVENT_PREFIX)
        co_return co_await fetch_docs_by_id_prefix(context.database, std::move(prefix));
    CO_TRY_ASSIGN(snapshot, co_await refresh_check_event_cache(context));
    co_return snapshot->copy();
}

StoreResult<Docs> find_docs(const WorkerContext& context, boost::json::value selector, uint64_t limit) {
    dorvikdb::FindOptions options;
    options.selector = std::move(selector);
    options.limit = limit;
    co_return co_await indexed_find(context, std::move(options));
}

StoreResult<Docs> find_by_db_name(const WorkerContext& context, std::string db_name, uint64_t limit) {
    boost::json::object selector;
    selector["db_name"] = db_name;
    co_return co_await find_docs(context, std::move(selector), limit);
}

namespace {

StoreResult<std::optional<OpenBusinessDay>> read_open_day(const WorkerContext& context, bool fresh) {
    CO_TRY_ASSIGN(calendar, co_await context.check_event_cache->calendar.read(context.database, fresh));
    const pos_guard::BusinessDayState& state = calendar->state;
    if (!state.currentBusinessDayId) co_return std::nullopt;
    co_return OpenBusinessDay{.id = *state.currentBusinessDayId, .opened_at = state.openedAt.value_or(std::string())};
}

}  // namespace

StoreResult<std::optional<OpenBusinessDay>> open_business_day(const WorkerContext& context) {
    co_return co_await read_open_day(context, false);
}

StoreResult<std::optional<std::string>> open_business_day_id(const WorkerContext& context) {
    CO_TRY_ASSIGN(day, co_await open_business_day(context));
    if (!day) co_return std::nullopt;
    co_return std::move(day->id);
}

StoreResult<std::optional<OpenBusinessDay>> KeptOpenDay::get(const WorkerContext& context) {
    // The closed-days document by the count of its writes, and the business-day events by the sequence of the
    // last change of one that the check events' reads met: neither reads a year of days to find it unchanged.
    // Taken before the reads, so a change made during them is met by the next call.
    const uint64_t closed_days = pos_guard::closed_days_writes();
    // Without the check events loaded (no cycle read them: no day was open), only a store that did not move
    // since the read is known unchanged; they are never loaded for this, so a cycle without an open day reads
    // none of them.
    CO_TRY_ASSIGN(info, co_await context.database.info());
    if (kept_ && kept_->closed_days == closed_days && !kept_->confirm) {
        CO_TRY_ASSIGN(seen_at, co_await business_days_seen_at(context));
        const bool unmoved =
            info.update_seq.is_number() && std::get<uint64_t>(info.update_seq.value()) == kept_->read_at;
        if (seen_at ? *seen_at <= kept_->read_at : unmoved) co_return kept_->day;
    }
    // The read that confirms one made after the count moved reads the store, not the calendar the set kept of it.
    const bool fresh = kept_ && kept_->confirm;
    kept_.reset();
    // An administrator's write of the closed-days document is counted as the guard lets it through, before it
    // lands: a read after a count moved (or the first, which cannot know) is read once more at the next call.
    const bool confirm = read_count_ != closed_days;
    read_count_ = closed_days;
    CO_TRY_ASSIGN(day, co_await read_open_day(context, fresh));
    // A sequence that is no number keeps nothing that a later call could take as current.
    if (info.update_seq.is_number())
        kept_ = Kept{.read_at = std::get<uint64_t>(info.update_seq.value()), .closed_days = closed_days,
                     .confirm = confirm, .day = day};
    co_return day;
}

}  // namespace tezgaro::primary_workers::store
