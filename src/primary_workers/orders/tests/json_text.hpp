// JSON text of the planners' tests read as the store's reader reads it.
#pragma once

#include <common/json.hpp>

#include <gtest/gtest.h>

#include <string_view>

namespace tezgaro::primary_workers::orders::bed {

inline boost::json::value parse(std::string_view text) {
    auto parsed = common::json::parse(text);
    EXPECT_TRUE(parsed) << text;
    return parsed ? *parsed : boost::json::value();
}

}  // namespace tezgaro::primary_workers::orders::bed
