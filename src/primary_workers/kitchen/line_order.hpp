// The order of an order's line events: by the line number at the end of their `operationId`, numerically.
#pragma once

#include <boost/json/value.hpp>

#include <algorithm>
#include <cstdint>
#include <span>
#include <utility>

namespace tezgaro::primary_workers::kitchen {

using NumberedLine = std::pair<uint64_t, const boost::json::value*>;

inline void sort_pairs_by_line_number(std::span<NumberedLine> lines) {
    std::stable_sort(lines.begin(), lines.end(),
                     [](const NumberedLine& a, const NumberedLine& b) { return a.first < b.first; });
}

}  // namespace tezgaro::primary_workers::kitchen
