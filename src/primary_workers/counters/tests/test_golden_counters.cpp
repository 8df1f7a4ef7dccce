// The counters of the shared golden checks, computed in Istanbul time as the register's counters compute them.
#include "fold_testing.hpp"
#include "counter_testing.hpp"

#include "primary_workers/counters/calculator.hpp"

#include <common/json.hpp>

#include <gtest/gtest.h>

namespace tezgaro::primary_workers::counters {
namespace {

TEST(GoldenCounters, EveryCaseCountsAsBothSidesShareAndAReopenedCheckOnce) {
    const testing::ScopedTimeZone istanbul("Europe/Istanbul");
    const auto cases = primary_workers::testing::golden_check_folds();
    ASSERT_FALSE(cases.empty());
    for (const auto& golden : cases) {
        SCOPED_TRACE(golden.name);
        if (golden.counters.is_null()) continue;
        const auto counted = testing::counters_json(count_check(golden.events));
        EXPECT_TRUE(primary_workers::testing::same_json(counted, golden.counters))
            << "ours:     " << common::json::to_string(counted)
            << "\nexpected: " << common::json::to_string(golden.counters);
    }
}

}  // namespace
}  // namespace tezgaro::primary_workers::counters
