#include "pos_guard/business_day_lock.hpp"

#include "pos_guard/closed_days.hpp"

#include <common/try.hpp>

namespace pos_guard {

dorvikdb::DbResult<BusinessDayState> read_business_day_state(dorvikdb::Adapter& adapter) {
    LoadOptions options{.persist = false};
    CO_TRY_ASSIGN(cache, co_await load_closed_days(adapter, options));
    co_return derive_held_business_day_state(cache.events, cache.days, cache.ranges);
}

dorvikdb::DbResult<BusinessDayState> BusinessDayStateReads::read(dorvikdb::Adapter& adapter) {
    // Taken before anything is read: whatever lands meanwhile is looked at again by the next call.
    const uint64_t writes = closed_days_writes();
    CO_TRY_ASSIGN(info, co_await adapter.info());
    CO_TRY_ASSIGN(database_id, co_await adapter.id());
    std::optional<Held> held;
    {
        std::lock_guard lock(mutex_);
        held = held_;
    }
    if (held && held->database_id == database_id && held->closed_days_writes == writes && !held->confirm) {
        if (held->update_seq == info.update_seq) co_return held->state;
        if (seq_before(held->update_seq, info.update_seq)) {
            CO_TRY_ASSIGN(unchanged, co_await calendar_unchanged_since(adapter, held->update_seq));
            if (unchanged && seq_before(held->update_seq, *unchanged)) {
                std::lock_guard lock(mutex_);
                if (held_ && held_->database_id == database_id && seq_before(held_->update_seq, *unchanged)) {
                    held_->update_seq = *unchanged;
                }
                co_return held->state;
            }
        }
    }
    // An administrator's write of the closed-days document is counted as the guard lets it through, before it
    // lands: a read made after the count moved (or the first of a store, which cannot know) is made once more.
    const bool confirm = !held || held->database_id != database_id || held->closed_days_writes != writes;
    CO_TRY_ASSIGN(state, co_await read_business_day_state(adapter));
    {
        std::lock_guard lock(mutex_);
        held_ = Held{std::move(database_id), std::move(info.update_seq), writes, confirm, state};
    }
    co_return state;
}

}  // namespace pos_guard
