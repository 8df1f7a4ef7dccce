// Map from a page offset to a value with a use queue and per-entry used flags: second-chance
// eviction for the read-cache shards and the write buffer. No lock of its own: lookups (which only
// touch the atomic used flags) may run under a shared lock, everything else needs an exclusive one.
#pragma once

#include <atomic>
#include <bit>
#include <cstdint>
#include <deque>
#include <optional>
#include <utility>
#include <vector>

namespace tlvd {

template <class V>
class LruCache {
public:
    LruCache() = default;
    LruCache(LruCache&&) noexcept = default;
    LruCache& operator=(LruCache&&) noexcept = default;

    size_t len() const { return size_; }
    size_t queue_len() const { return queue_.size(); }

    std::optional<V> insert(uint64_t key, V value) {
        if (Slot* s = find(key)) {
            std::optional<V> old(std::move(*s->value));
            *s->value = std::move(value);
            s->used.store(false, std::memory_order_relaxed);
            return old;
        }
        if ((size_ + 1) * 4 > slots_.size() * 3) grow();
        size_t i = home(key);
        while (slots_[i].value) i = (i + 1) & mask();
        slots_[i].key = key;
        slots_[i].value.emplace(std::move(value));
        slots_[i].used.store(false, std::memory_order_relaxed);
        ++size_;
        queue_.push_back(key);
        return std::nullopt;
    }

    const V* get(uint64_t key) const {
        const Slot* s = find(key);
        if (s == nullptr) return nullptr;
        s->mark_used();
        return &*s->value;
    }

    V* get_mut(uint64_t key) {
        Slot* s = find(key);
        if (s == nullptr) return nullptr;
        s->mark_used();
        return &*s->value;
    }

    std::optional<V> remove(uint64_t key) {
        Slot* s = find(key);
        if (s == nullptr) return std::nullopt;
        std::optional<V> value(std::move(s->value));
        erase(static_cast<size_t>(s - slots_.data()));
        // Work stale keys off the front so the queue stays within twice the map's size.
        if (queue_.size() > 2 * size_) {
            for (int i = 0; i < 2 && !queue_.empty(); ++i) {
                const uint64_t front = queue_.front();
                queue_.pop_front();
                if (Slot* live = find(front)) {
                    live->used.store(false, std::memory_order_relaxed);
                    queue_.push_back(front);
                }
            }
        }
        return value;
    }

    std::optional<std::pair<uint64_t, V>> pop_lowest_priority() {
        if (size_ == 0) {
            queue_.clear();
            return std::nullopt;
        }
        while (!queue_.empty()) {
            const uint64_t key = queue_.front();
            queue_.pop_front();
            Slot* s = find(key);
            if (s == nullptr) continue;
            bool expected = true;
            if (s->used.compare_exchange_strong(expected, false, std::memory_order_relaxed)) {
                queue_.push_back(key);
                continue;
            }
            std::pair<uint64_t, V> out(key, std::move(*s->value));
            erase(static_cast<size_t>(s - slots_.data()));
            return out;
        }
        return std::nullopt;
    }

    template <class F>
    void for_each(F&& f) {
        for (Slot& s : slots_) {
            if (s.value) f(s.key, *s.value);
        }
    }

    void clear() {
        for (Slot& s : slots_) s.value.reset();
        size_ = 0;
        queue_.clear();
    }

private:
    // Entries live in one open-addressed array (linear probing, backward-shift removal): a hit costs
    // one probe into contiguous memory instead of a bucket and a separately allocated node.
    struct Slot {
        Slot() = default;
        Slot(Slot&& o) noexcept : key(o.key), used(o.used.load(std::memory_order_relaxed)), value(std::move(o.value)) {}
        Slot& operator=(Slot&& o) noexcept {
            key = o.key;
            used.store(o.used.load(std::memory_order_relaxed), std::memory_order_relaxed);
            value = std::move(o.value);
            return *this;
        }
        // Readers share the slot under a shared lock: store only when the flag changes, so hits on a
        // hot page do not keep writing its cache line.
        void mark_used() const {
            if (!used.load(std::memory_order_relaxed)) used.store(true, std::memory_order_relaxed);
        }

        uint64_t key = 0;
        mutable std::atomic<bool> used{false};
        std::optional<V> value;  // engaged for an occupied slot
    };

    size_t mask() const { return slots_.size() - 1; }
    // Offsets are multiples of the page size: multiply to spread them over the high bits.
    size_t home(uint64_t key) const { return static_cast<size_t>((key * 0x9E3779B97F4A7C15ull) >> shift_); }

    const Slot* find(uint64_t key) const {
        if (size_ == 0) return nullptr;
        for (size_t i = home(key);; i = (i + 1) & mask()) {
            const Slot& s = slots_[i];
            if (!s.value) return nullptr;
            if (s.key == key) return &s;
        }
    }
    Slot* find(uint64_t key) { return const_cast<Slot*>(std::as_const(*this).find(key)); }

    // Empties slot i and moves later entries of its probe run back, so lookups never need markers.
    void erase(size_t i) {
        slots_[i].value.reset();
        --size_;
        for (size_t j = (i + 1) & mask(); slots_[j].value; j = (j + 1) & mask()) {
            const size_t k = home(slots_[j].key);
            // Entry j may fill the hole at i only if its home does not lie cyclically in (i, j].
            const bool stays = i <= j ? (i < k && k <= j) : (i < k || k <= j);
            if (stays) continue;
            slots_[i] = std::move(slots_[j]);
            slots_[j].value.reset();
            i = j;
        }
    }

    void grow() {
        const size_t capacity = slots_.empty() ? 16 : 2 * slots_.size();
        std::vector<Slot> old = std::move(slots_);
        slots_ = std::vector<Slot>(capacity);
        shift_ = 64 - static_cast<unsigned>(std::countr_zero(capacity));
        for (Slot& s : old) {
            if (!s.value) continue;
            size_t i = home(s.key);
            while (slots_[i].value) i = (i + 1) & mask();
            slots_[i] = std::move(s);
        }
    }

    std::vector<Slot> slots_;
    unsigned shift_ = 64;
    size_t size_ = 0;
    std::deque<uint64_t> queue_;
};

}  // namespace tlvd
