// Table-driven checks of records read from an already parsed value (command arguments, settings values): each
// case is a JSON text, parsed first, and what reading the value must give, the record as its writer writes it
// or "error: " and the reader's message (which has no position).
#pragma once

#include "common/json.hpp"
#include "common/record.hpp"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <string_view>

namespace tezgaro::testing {

struct ValueCase {
    std::string_view input;
    std::string_view expected;
};

template <class T>
std::string value_outcome(std::string_view text) {
    auto value = common::json::parse(text);
    if (!value) return "parse error: " + value.error().text();
    auto record = common::json::decode_value<T>(*value);
    return record ? common::json::encode(*record) : "error: " + record.error().text();
}

template <class T>
void check_value_cases(std::initializer_list<ValueCase> cases) {
    for (const ValueCase& c : cases) EXPECT_EQ(value_outcome<T>(c.input), c.expected) << "input: " << c.input;
}

}  // namespace tezgaro::testing
