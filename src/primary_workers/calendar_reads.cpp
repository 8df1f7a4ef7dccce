#include "primary_workers/calendar_reads.hpp"

#include <common/try.hpp>
#include <pos_guard/closed_days.hpp>

#include <utility>
#include <variant>

namespace tezgaro::primary_workers {

boost::asio::awaitable<std::expected<std::shared_ptr<const Calendar>, dorvikdb::DbError>> CalendarReads::read(
    const dorvikdb::Database& database, bool fresh) {
    const uint64_t writes = pos_guard::closed_days_writes();
    CO_TRY_ASSIGN(info, co_await database.info());
    const bool numbered = info.update_seq.is_number();
    const uint64_t seq = numbered ? std::get<uint64_t>(info.update_seq.value()) : 0;
    if (numbered) {
        const std::lock_guard lock(mutex_);
        if (kept_ && kept_->seq == seq && kept_->writes == writes && (kept_->fresh || !fresh))
            co_return kept_->calendar;
    }
    // What read_business_day_state reads and derives, with the closed days it derives from.
    CO_TRY_ASSIGN(loaded, co_await pos_guard::load_closed_days(*database.adapter(), {.persist = false}));
    auto state = pos_guard::derive_held_business_day_state(loaded.events, loaded.days, loaded.ranges);
    auto calendar =
        std::make_shared<const Calendar>(Calendar{.closed_days = std::move(loaded.days), .state = std::move(state)});
    // A sequence that is no number keeps nothing a later read could take as current.
    const std::lock_guard lock(mutex_);
    if (numbered) {
        kept_ = Kept{.seq = seq, .writes = writes, .fresh = fresh, .calendar = calendar};
    } else {
        kept_.reset();
    }
    co_return calendar;
}

}  // namespace tezgaro::primary_workers
