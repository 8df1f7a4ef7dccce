/*
 * Turns literal test text into JSON values, ending the whole test program with a message when the
 * text does not parse, and builds deeply nested input.
 */
#pragma once

#include <common/json.hpp>

#include <boost/json/value.hpp>

#include <cstdlib>
#include <iostream>
#include <string_view>

inline boost::json::value J(std::string_view text) {
    common::json::ReadOptions options;
    // Must stay above the 4000 levels the collation tests parse.
    options.max_depth = 5000;
    auto value = common::json::parse(text, options);
    if (!value) {
        std::cerr << "bad test JSON: " << value.error().text() << '\n';
        std::abort();
    }
    return std::move(*value);
}

inline std::string nested_arrays(std::size_t levels) { return std::string(levels, '[') + std::string(levels, ']'); }
