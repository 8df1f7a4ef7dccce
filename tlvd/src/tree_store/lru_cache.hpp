// Map from a page offset to a value with a use queue and per-entry used flags: second-chance
// eviction for the read-cache shards and the write buffer. No lock of its own: lookups (which only
// touch the atomic used flags) may run under a shared lock, everything else needs an exclusive one.
#pragma once

#include "tree_store/cache_maps.hpp"

#include <cstdint>
#include <deque>
#include <optional>
#include <utility>

namespace tlvd {

template <class V, class Map = ProbedMap<V>>
class LruCache {
public:
    LruCache() = default;
    explicit LruCache(Map map) : map_(std::move(map)) {}
    LruCache(LruCache&&) noexcept = default;
    LruCache& operator=(LruCache&&) noexcept = default;

    size_t len() const { return map_.size(); }
    size_t queue_len() const { return queue_.size(); }

    std::optional<V> insert(uint64_t key, V value) {
        if (CacheEntry<V>* e = map_.find(key)) {
            std::optional<V> old(std::move(e->value));
            e->value = std::move(value);
            e->used.store(false, std::memory_order_relaxed);
            return old;
        }
        map_.emplace(key, std::move(value));
        queue_.push_back(key);
        return std::nullopt;
    }

    const V* get(uint64_t key) const {
        const CacheEntry<V>* e = map_.find(key);
        if (e == nullptr) return nullptr;
        e->mark_used();
        return &e->value;
    }

    // The value without marking it used: a look ahead is no use.
    const V* peek(uint64_t key) const {
        const CacheEntry<V>* e = map_.find(key);
        return e == nullptr ? nullptr : &e->value;
    }

    V* get_mut(uint64_t key) {
        CacheEntry<V>* e = map_.find(key);
        if (e == nullptr) return nullptr;
        e->mark_used();
        return &e->value;
    }

    std::optional<V> remove(uint64_t key) {
        std::optional<V> value = map_.remove(key);
        if (!value) return std::nullopt;
        // Work stale keys off the front so the queue stays within twice the map's size.
        if (queue_.size() > 2 * map_.size()) {
            for (int i = 0; i < 2 && !queue_.empty(); ++i) {
                const uint64_t front = queue_.front();
                queue_.pop_front();
                if (CacheEntry<V>* live = map_.find(front)) {
                    live->used.store(false, std::memory_order_relaxed);
                    queue_.push_back(front);
                }
            }
        }
        return value;
    }

    std::optional<std::pair<uint64_t, V>> pop_lowest_priority() {
        if (map_.size() == 0) {
            queue_.clear();
            return std::nullopt;
        }
        while (!queue_.empty()) {
            const uint64_t key = queue_.front();
            queue_.pop_front();
            CacheEntry<V>* e = map_.find(key);
            if (e == nullptr) continue;
            bool expected = true;
            if (e->used.compare_exchange_strong(expected, false, std::memory_order_relaxed)) {
                queue_.push_back(key);
                continue;
            }
            return std::pair<uint64_t, V>(key, std::move(*map_.remove(key)));
        }
        return std::nullopt;
    }

    template <class F>
    void for_each(F&& f) {
        map_.for_each(std::forward<F>(f));
    }

    void clear() {
        map_.clear();
        queue_.clear();
    }

private:
    Map map_;
    std::deque<uint64_t> queue_;
};

}  // namespace tlvd
