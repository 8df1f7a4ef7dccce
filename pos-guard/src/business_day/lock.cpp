#include "pos_guard/business_day_lock.hpp"

#include "pos_guard/closed_days.hpp"

#include <common/try.hpp>

namespace pos_guard {

dorvikdb::DbResult<BusinessDayState> read_business_day_state(dorvikdb::Adapter& adapter) {
    LoadOptions options{.persist = false};
    CO_TRY_ASSIGN(cache, co_await load_closed_days(adapter, options));
    co_return derive_held_business_day_state(cache.events, cache.days, cache.ranges);
}

}  // namespace pos_guard
