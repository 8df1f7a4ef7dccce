// Map from a page offset to a value with a use queue and per-entry used flags: second-chance
// eviction for the read-cache shards and the write buffer. No lock of its own: lookups (which only
// touch the atomic used flags) may run under a shared lock, everything else needs an exclusive one.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <optional>
#include <unordered_map>
#include <utility>

namespace tlvd {

template <class V>
class LruCache {
public:
    size_t len() const { return map_.size(); }
    size_t queue_len() const { return queue_.size(); }

    std::optional<V> insert(uint64_t key, V value) {
        auto [it, inserted] = map_.try_emplace(key, std::move(value));
        if (inserted) {
            queue_.push_back(key);
            return std::nullopt;
        }
        std::optional<V> old(std::move(it->second.value));
        it->second.value = std::move(value);
        it->second.used.store(false, std::memory_order_relaxed);
        return old;
    }

    const V* get(uint64_t key) const {
        auto it = map_.find(key);
        if (it == map_.end()) return nullptr;
        it->second.used.store(true, std::memory_order_relaxed);
        return &it->second.value;
    }

    V* get_mut(uint64_t key) {
        auto it = map_.find(key);
        if (it == map_.end()) return nullptr;
        it->second.used.store(true, std::memory_order_relaxed);
        return &it->second.value;
    }

    std::optional<V> remove(uint64_t key) {
        auto it = map_.find(key);
        if (it == map_.end()) return std::nullopt;
        std::optional<V> value(std::move(it->second.value));
        map_.erase(it);
        // Work stale keys off the front so the queue stays within twice the map's size.
        if (queue_.size() > 2 * map_.size()) {
            for (int i = 0; i < 2 && !queue_.empty(); ++i) {
                const uint64_t front = queue_.front();
                queue_.pop_front();
                auto live = map_.find(front);
                if (live != map_.end()) {
                    live->second.used.store(false, std::memory_order_relaxed);
                    queue_.push_back(front);
                }
            }
        }
        return value;
    }

    std::optional<std::pair<uint64_t, V>> pop_lowest_priority() {
        if (map_.empty()) {
            queue_.clear();
            return std::nullopt;
        }
        while (!queue_.empty()) {
            const uint64_t key = queue_.front();
            queue_.pop_front();
            auto it = map_.find(key);
            if (it == map_.end()) continue;
            bool expected = true;
            if (it->second.used.compare_exchange_strong(expected, false, std::memory_order_relaxed)) {
                queue_.push_back(key);
                continue;
            }
            std::pair<uint64_t, V> out(key, std::move(it->second.value));
            map_.erase(it);
            return out;
        }
        return std::nullopt;
    }

    template <class F>
    void for_each(F&& f) {
        for (auto& [k, e] : map_) f(k, e.value);
    }

    void clear() {
        map_.clear();
        queue_.clear();
    }

private:
    struct Entry {
        explicit Entry(V v) : value(std::move(v)) {}
        V value;
        mutable std::atomic<bool> used{false};
    };
    std::unordered_map<uint64_t, Entry> map_;
    std::deque<uint64_t> queue_;
};

}  // namespace tlvd
