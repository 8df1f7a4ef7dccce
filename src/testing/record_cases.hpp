// Table-driven checks of record readers: each case is a JSON text and what reading it must give, the record
// as its writer writes it or "error: " and the reader's whole message.
#pragma once

#include "common/record.hpp"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <string_view>

namespace tezgaro::testing {

struct Case {
    std::string_view input;
    std::string_view expected;
};

template <class T>
std::string outcome(std::string_view text) {
    auto record = common::json::decode<T>(text);
    return record ? common::json::encode(*record) : "error: " + record.error().text();
}

template <class T>
void check_cases(std::initializer_list<Case> cases) {
    for (const Case& c : cases) EXPECT_EQ(outcome<T>(c.input), c.expected) << "input: " << c.input;
}

}  // namespace tezgaro::testing
