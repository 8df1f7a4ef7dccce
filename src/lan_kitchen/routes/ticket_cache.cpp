/*
 * Holds recently computed boards in one vector, with the mutex taken for each call. A lookup does
 * not move its entry, so what leaves first is the board stored longest ago, even if displays still
 * ask for it.
 */
#include "lan_kitchen/routes/ticket_cache.hpp"

#include "primary_workers/kitchen/display_selections.hpp"

#include <algorithm>

namespace tezgaro::lan_kitchen {

std::optional<boost::json::value> TicketCache::find(std::string_view tag) const {
    std::lock_guard lock(mutex_);
    const auto found =
        std::ranges::find(entries_, tag, [](const auto& entry) { return std::string_view(entry.first); });
    if (found == entries_.end()) return std::nullopt;
    return found->second;
}

void TicketCache::store(std::string tag, boost::json::value board) {
    std::lock_guard lock(mutex_);
    primary_workers::kitchen::remove_cache_entries_by_key(entries_, tag);
    // Measured after the removal above, so storing a held tag again pushes out no other board.
    const bool full = entries_.size() >= TICKET_CACHE_ENTRIES;
    entries_.emplace_back(std::move(tag), std::move(board));
    if (full) entries_.erase(entries_.begin());
}

std::vector<std::string> TicketCache::tags() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (const auto& entry : entries_) out.push_back(entry.first);
    return out;
}

}  // namespace tezgaro::lan_kitchen
