// The order of a `_bulk_docs` reply that the write gate ran as several inner requests: by the position of
// each result's document in the request.
#pragma once

#include <boost/json/value.hpp>

#include <algorithm>
#include <cstdint>
#include <span>
#include <utility>

namespace tezgaro::backend {

// The position of a result that matched no document of the request: after every matched one.
inline constexpr uint64_t UNMATCHED_POSITION = UINT64_MAX;

inline void sort_rows_by_u64(std::span<std::pair<uint64_t, boost::json::value>> rows) {
    std::stable_sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
}

}  // namespace tezgaro::backend
