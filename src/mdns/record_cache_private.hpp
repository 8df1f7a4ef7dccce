// The records heard from the network, each until its lifetime ends. A record with the cache-flush bit replaces
// the others of its name and type; a goodbye (lifetime 0) removes its record at once.
#pragma once

#include "mdns/message.hpp"

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tezgaro::mdns {

class RecordCache {
public:
    using time_point = std::chrono::steady_clock::time_point;

    enum class Change { added, refreshed, removed, ignored };

    Change insert(const Record& r, time_point now);
    // The live records of `name` with `type`.
    std::vector<Record> find(const Name& name, uint16_t type, time_point now) const;
    // Removes what has expired by `now` and returns it.
    std::vector<Record> expire(time_point now);
    std::optional<time_point> next_expiry() const;
    size_t size() const;

private:
    struct Entry {
        Record record;
        time_point expires;
    };
    // Key: the lower-case name text and the type.
    using Key = std::pair<std::string, uint16_t>;
    static Key key_of(const Name& name, uint16_t type);

    std::map<Key, std::vector<Entry>> entries_;
    size_t count_ = 0;
};

// Records heard beyond this many are not kept: a flood from the LAN cannot grow the cache without end.
inline constexpr size_t MAX_CACHED_RECORDS = 4096;

}  // namespace tezgaro::mdns
