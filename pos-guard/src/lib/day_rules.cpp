// The business-day rules: which new events each state of the business day admits. The view lock and the
// check-index lock are never held together: each rule drops the view before it looks at the index.
#include "pos_guard/check_totals.hpp"
#include "pos_guard/classify.hpp"
#include "pos_guard/guard.hpp"

#include <common/try.hpp>

namespace pos_guard {
namespace {

using dorvikdb::DbError;
using dorvikdb::DbResult;

std::expected<void, DbError> accept() { return {}; }

}  // namespace

// A close must name the open day, and that day may have no open checks. The closed test comes
// first, so closing a day twice is answered with DAY_CLOSED rather than CLOSE_NOT_OPEN.
DbResult<void> PosGuard::close_rule(const boost::json::value& body) {
    auto day = closed_day_target(body);
    if (!day) co_return std::unexpected(refuse(CLOSE_NOT_OPEN));
    {
        // The block must end before open_checks runs: locking the index may itself take the
        // business-day mutex and would wait on this view.
        CO_TRY_ASSIGN(view, co_await lock_business_day());
        if (view.entry->days.contains(*day)) co_return std::unexpected(refuse(DAY_CLOSED));
        if (view.entry->open_day != day) co_return std::unexpected(refuse(CLOSE_NOT_OPEN));
    }
    CO_TRY_ASSIGN(labels, co_await open_checks(std::move(*day)));
    if (!labels.empty()) co_return std::unexpected(refuse(open_checks_text(labels)));
    co_return accept();
}

// The index supplies only event ids; the documents are read after its lock is released. The
// returned labels go into the refusal text of close_rule.
DbResult<std::vector<std::string>> PosGuard::open_checks(std::string day) {
    std::vector<std::string> events;
    {
        CO_TRY_ASSIGN(view, co_await lock_check_index());
        events = view.index->events_of_day(day);
    }
    if (events.empty()) co_return std::vector<std::string>{};
    dorvikdb::AllDocsOptions options;
    options.keys = std::move(events);
    options.include_docs = true;
    CO_TRY_ASSIGN(listing, co_await adapter_->all_docs(std::move(options)));
    co_return open_checks_of_day(collect_row_docs(std::move(listing.rows)), day);
}

// The opening event's own document id serves as the day's key, so an id already among the closed
// days cannot open again.
DbResult<void> PosGuard::open_rule(std::string id) {
    CO_TRY_ASSIGN(view, co_await lock_business_day());
    if (view.entry->days.contains(id)) co_return std::unexpected(refuse(DAY_CLOSED));
    if (view.entry->open_day) co_return std::unexpected(refuse(ALREADY_OPEN));
    co_return accept();
}

DbResult<void> PosGuard::check_event_rule(std::optional<std::string> day, std::optional<std::string> check) {
    std::optional<std::string> effective = std::move(day);
    // An event that names no day inherits the one recorded for its check.
    if (!effective && check) {
        CO_TRY_ASSIGN(recorded, co_await day_of_check(*check));
        effective = std::move(recorded);
    }
    {
        CO_TRY_ASSIGN(view, co_await lock_business_day());
        const auto& entry = *view.entry;
        if (!effective) {
            // With no day to go by, the event passes if some day is open or none has ever been
            // recorded closed.
            if (entry.open_day || entry.days.empty()) co_return accept();
            co_return std::unexpected(refuse(NOT_OPEN_DAY));
        }
        if (entry.days.contains(*effective)) co_return std::unexpected(refuse(DAY_CLOSED));
        if (entry.open_day != effective) co_return std::unexpected(refuse(NOT_OPEN_DAY));
    }
    if (check) {
        CO_TRY_ASSIGN(recorded, co_await day_of_check(*check));
        // A check stays on its first day: if it is recorded under D1, an event naming the open day
        // D2 is refused. A check with no recorded day passes.
        if (recorded && recorded != effective) co_return std::unexpected(refuse(CHECK_MOVED));
    }
    co_return accept();
}

// Asks only that the day is not closed; unlike check_event_rule, it does not require the day to be
// open.
DbResult<void> PosGuard::closed_day_rule(std::string day) {
    CO_TRY_ASSIGN(view, co_await lock_business_day());
    if (view.entry->days.contains(day)) co_return std::unexpected(refuse(DAY_CLOSED));
    co_return accept();
}

// Holds the view to the end, since record_closed_day changes the cached entry and needs its lock.
DbResult<void> PosGuard::open_day_deletion_rule(std::string id, const boost::json::value& body,
                                                const std::optional<boost::json::value>& stored) {
    CO_TRY_ASSIGN(view, co_await lock_business_day());
    auto& entry = *view.entry;
    if (!stub_in_closed_day(id, body, stored ? &*stored : nullptr, entry.days, entry.ranges)) {
        co_return std::unexpected(refuse(OPEN_DAY_DELETE));
    }
    // Deleting a day event would take away evidence of the close, so its target day is stored
    // first. If that write fails, the deletion is refused with its error.
    if (id.starts_with(BUSINESS_DAY_EVENT_PREFIX)) {
        if (auto target = closed_day_target(body))
            CO_TRY(co_await entry.record_closed_day(*adapter_, std::move(*target)));
    }
    co_return accept();
}

}  // namespace pos_guard
