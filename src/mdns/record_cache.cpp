/*
 * Keeps received records in sets by name and type, each with its expiry time, and tells the caller
 * what an insert changed. The caller supplies the time throughout. `count_` is the total over all
 * sets and must follow every addition and removal, and a set that becomes empty is erased from
 * `entries_`.
 */
#include "mdns/record_cache_private.hpp"

#include <algorithm>

namespace tezgaro::mdns {

namespace {

// A record announced with the cache-flush bit replaces the others of its set, except those heard within the
// last second: they belong to the same announcement burst (RFC 6762 §10.2).
constexpr auto FLUSH_GRACE = std::chrono::seconds(1);

}  // namespace

RecordCache::Key RecordCache::key_of(const Name& name, uint16_t type) {
    std::string text = name.text();
    // Lower-cased to agree with Name::equals; otherwise one name in two spellings would land in
    // two sets.
    for (auto& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    }
    return {std::move(text), type};
}

RecordCache::Change RecordCache::insert(const Record& r, time_point now) {
    if (r.rclass != wire::CLASS_IN) return Change::ignored;
    auto key = key_of(r.name, r.type);
    // This creates the set if it is missing, so each return that stores nothing must erase it when
    // empty.
    auto& set = entries_[key];
    const auto same = std::find_if(set.begin(), set.end(), [&](const Entry& e) { return same_record(e.record, r); });
    if (r.ttl == wire::GOODBYE_TTL) {
        if (same == set.end()) {
            if (set.empty()) entries_.erase(key);
            return Change::ignored;
        }
        set.erase(same);
        --count_;
        if (set.empty()) entries_.erase(key);
        return Change::removed;
    }
    const auto expires = now + std::chrono::seconds(r.ttl);
    const bool known = same != set.end();
    if (known) {
        // Done before the flush, which invalidates `same`; `ttl` and `expires` must change
        // together, because the flush subtracts them to get the time heard.
        same->record.ttl = r.ttl;
        same->expires = expires;
    }
    if (r.cache_flush) {
        // A record heard at 10 s with a TTL of 120 expires at 130: a flush at 10.5 s keeps it (11
        // is not below 10.5), one at 11.5 s drops it.
        count_ -= std::erase_if(set, [&](const Entry& e) {
            return !same_record(e.record, r) && e.expires - std::chrono::seconds(e.record.ttl) + FLUSH_GRACE < now;
        });
    }
    if (known) return Change::refreshed;
    if (count_ >= MAX_CACHED_RECORDS) {
        if (set.empty()) entries_.erase(key);
        return Change::ignored;
    }
    set.push_back({r, expires});
    ++count_;
    return Change::added;
}

std::vector<Record> RecordCache::find(const Name& name, uint16_t type, time_point now) const {
    std::vector<Record> out;
    const auto it = entries_.find(key_of(name, type));
    if (it == entries_.end()) return out;
    for (const auto& e : it->second) {
        // Skips records that have run out but that expire() has not yet removed.
        if (e.expires > now) out.push_back(e.record);
    }
    return out;
}

std::vector<Record> RecordCache::expire(time_point now) {
    std::vector<Record> gone;
    for (auto it = entries_.begin(); it != entries_.end();) {
        count_ -= std::erase_if(it->second, [&](const Entry& e) {
            if (e.expires > now) return false;
            gone.push_back(e.record);
            return true;
        });
        it = it->second.empty() ? entries_.erase(it) : std::next(it);
    }
    return gone;
}

// Scans every record; the result may already be past if expire() has not run since.
std::optional<RecordCache::time_point> RecordCache::next_expiry() const {
    std::optional<time_point> first;
    for (const auto& [key, set] : entries_) {
        for (const auto& e : set) {
            if (!first || e.expires < *first) first = e.expires;
        }
    }
    return first;
}

size_t RecordCache::size() const { return count_; }

}  // namespace tezgaro::mdns
