// The check folds that the register's fold reads too: both sides must give every case's projection.
#include "fold_testing.hpp"

#include <common/json.hpp>

#include <gtest/gtest.h>

namespace tezgaro::primary_workers {
namespace {

TEST(GoldenFolds, EveryCaseFoldsToTheProjectionBothSidesShare) {
    const auto cases = testing::golden_check_folds();
    ASSERT_FALSE(cases.empty());
    for (const auto& golden : cases) {
        SCOPED_TRACE(golden.name);
        const auto folded = testing::projection_json(fold_check(golden.events));
        EXPECT_TRUE(testing::same_json(folded, golden.fold)) << "ours:     " << common::json::to_string(folded)
                                                             << "\nexpected: " << common::json::to_string(golden.fold);
    }
}

}  // namespace
}  // namespace tezgaro::primary_workers
