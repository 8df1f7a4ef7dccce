// The ticket boards the feed computed lately, by their tag: a changed board is computed once per tag and then
// served to every display that asks with the same filter in the same window.
#pragma once

#include <boost/json/value.hpp>

#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tezgaro::lan_kitchen {

inline constexpr size_t TICKET_CACHE_ENTRIES = 8;

class TicketCache {
public:
    // A copy of the board stored under the tag; none when there is none.
    std::optional<boost::json::value> find(std::string_view tag) const;
    // Replaces the tag's board, or appends it and drops the oldest once the cache is full.
    void store(std::string tag, boost::json::value board);
    // The tags held, oldest first.
    std::vector<std::string> tags() const;

private:
    // Held for the scan or the update only: no database call and no wait happens under it.
    mutable std::mutex mutex_;
    std::vector<std::pair<std::string, boost::json::value>> entries_;  // GUARDED_BY(mutex_), oldest first
};

}  // namespace tezgaro::lan_kitchen
