// The maps an LruCache keeps its entries in: an open-addressed table for any keys, and a dense
// table of page slots for page-aligned file offsets. No lock of their own; lookups (which only
// touch the atomic used flags) may run under a shared lock, everything else needs an exclusive one.
#pragma once

#include "error.hpp"

#include <array>
#include <atomic>
#include <bit>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace tlvd {

template <class V>
struct CacheEntry {
    CacheEntry() = default;
    explicit CacheEntry(V v) : value(std::move(v)) {}
    CacheEntry(CacheEntry&& o) noexcept : value(std::move(o.value)), used(o.used.load(std::memory_order_relaxed)) {}
    CacheEntry& operator=(CacheEntry&& o) noexcept {
        value = std::move(o.value);
        used.store(o.used.load(std::memory_order_relaxed), std::memory_order_relaxed);
        return *this;
    }
    // Readers share the entry under a shared lock: store only when the flag changes, so hits on a
    // hot page do not keep writing its cache line.
    void mark_used() const {
        if (!used.load(std::memory_order_relaxed)) used.store(true, std::memory_order_relaxed);
    }

    V value{};
    mutable std::atomic<bool> used{false};
};

// Entries live in one open-addressed array (linear probing, backward-shift removal): a hit costs
// one probe into contiguous memory instead of a bucket and a separately allocated node.
template <class V>
class ProbedMap {
public:
    size_t size() const { return size_; }

    const CacheEntry<V>* find(uint64_t key) const {
        const Slot* s = find_slot(key);
        return s ? &s->entry : nullptr;
    }
    CacheEntry<V>* find(uint64_t key) { return const_cast<CacheEntry<V>*>(std::as_const(*this).find(key)); }

    // The key must be absent.
    void emplace(uint64_t key, V value) {
        if ((size_ + 1) * 4 > slots_.size() * 3) grow();
        size_t i = home(key);
        while (slots_[i].occupied) i = (i + 1) & mask();
        slots_[i].key = key;
        slots_[i].occupied = true;
        slots_[i].entry = CacheEntry<V>(std::move(value));
        ++size_;
    }

    std::optional<V> remove(uint64_t key) {
        const Slot* s = find_slot(key);
        if (s == nullptr) return std::nullopt;
        const auto i = static_cast<size_t>(s - slots_.data());
        std::optional<V> value(std::move(slots_[i].entry.value));
        erase(i);
        return value;
    }

    template <class F>
    void for_each(F&& f) {
        for (Slot& s : slots_) {
            if (s.occupied) f(s.key, s.entry.value);
        }
    }

    void clear() {
        for (Slot& s : slots_) s.vacate();
        size_ = 0;
    }

private:
    struct Slot {
        void vacate() {
            occupied = false;
            entry = CacheEntry<V>();
        }

        uint64_t key = 0;
        bool occupied = false;
        CacheEntry<V> entry;  // default-constructed while the slot is free
    };

    size_t mask() const { return slots_.size() - 1; }
    // Offsets are multiples of the page size: multiply to spread them over the high bits.
    size_t home(uint64_t key) const { return static_cast<size_t>((key * 0x9E3779B97F4A7C15ull) >> shift_); }

    const Slot* find_slot(uint64_t key) const {
        if (size_ == 0) return nullptr;
        for (size_t i = home(key);; i = (i + 1) & mask()) {
            const Slot& s = slots_[i];
            if (!s.occupied) return nullptr;
            if (s.key == key) return &s;
        }
    }

    // Empties slot i and moves later entries of its probe run back, so lookups never need markers.
    void erase(size_t i) {
        slots_[i].vacate();
        --size_;
        for (size_t j = (i + 1) & mask(); slots_[j].occupied; j = (j + 1) & mask()) {
            const size_t k = home(slots_[j].key);
            // Entry j may fill the hole at i only if its home does not lie cyclically in (i, j].
            const bool stays = i <= j ? (i < k && k <= j) : (i < k || k <= j);
            if (stays) continue;
            slots_[i] = std::move(slots_[j]);
            slots_[j].vacate();
            i = j;
        }
    }

    void grow() {
        const size_t capacity = slots_.empty() ? 16 : 2 * slots_.size();
        std::vector<Slot> old = std::move(slots_);
        slots_ = std::vector<Slot>(capacity);
        shift_ = 64 - static_cast<unsigned>(std::countr_zero(capacity));
        for (Slot& s : old) {
            if (!s.occupied) continue;
            size_t i = home(s.key);
            while (slots_[i].occupied) i = (i + 1) & mask();
            slots_[i] = std::move(s);
        }
    }

    std::vector<Slot> slots_;
    unsigned shift_ = 64;
    size_t size_ = 0;
};

// Entries in slots indexed by page number, for keys that are multiples of a power-of-two page
// size whose page numbers all leave one remainder divided by SPREAD (the pages of one read-cache
// shard). A lookup reads the slot its page number names, with no hashing or probing, and the slots
// of the cached pages lie close together, so the walk down a tree mostly finds them in the CPU's
// cache. Slots come in chunks allocated on first use and freed when they empty, so a large file
// with few cached pages costs few of them. V is empty when default-constructed (a pointer).
template <class V, uint64_t SPREAD>
class PageSlotMap {
public:
    PageSlotMap() = default;
    explicit PageSlotMap(uint64_t page_size) : shift_(static_cast<unsigned>(std::countr_zero(page_size))) {
        TLVD_ASSERT(std::has_single_bit(page_size), "page size is not a power of two");
    }

    size_t size() const { return size_; }

    const CacheEntry<V>* find(uint64_t key) const {
        const std::optional<uint64_t> i = index_of(key);
        if (!i) return nullptr;
        const uint64_t c = *i / CHUNK;
        if (c >= chunks_.size() || !chunks_[c]) return nullptr;
        const CacheEntry<V>& e = chunks_[c]->entries[*i % CHUNK];
        return e.value ? &e : nullptr;
    }
    CacheEntry<V>* find(uint64_t key) { return const_cast<CacheEntry<V>*>(std::as_const(*this).find(key)); }

    // The key must be absent.
    void emplace(uint64_t key, V value) {
        TLVD_ASSERT(value, "an empty value cannot be cached");
        if (size_ == 0) residue_ = (key >> shift_) % SPREAD;
        const std::optional<uint64_t> i = index_of(key);
        TLVD_ASSERT(i.has_value(), "key outside the page slots' pages");
        const uint64_t c = *i / CHUNK;
        if (c >= chunks_.size()) chunks_.resize(c + 1);
        if (!chunks_[c]) chunks_[c] = std::make_unique<Chunk>();
        Chunk& chunk = *chunks_[c];
        chunk.entries[*i % CHUNK] = CacheEntry<V>(std::move(value));
        ++chunk.used;
        ++size_;
    }

    std::optional<V> remove(uint64_t key) {
        CacheEntry<V>* e = find(key);
        if (e == nullptr) return std::nullopt;
        std::optional<V> value(std::move(e->value));
        e->value = V{};
        e->used.store(false, std::memory_order_relaxed);
        --size_;
        const uint64_t c = *index_of(key) / CHUNK;
        if (--chunks_[c]->used == 0) chunks_[c].reset();
        while (!chunks_.empty() && !chunks_.back()) chunks_.pop_back();
        return value;
    }

    template <class F>
    void for_each(F&& f) {
        for (size_t c = 0; c < chunks_.size(); ++c) {
            if (!chunks_[c]) continue;
            for (size_t j = 0; j < CHUNK; ++j) {
                CacheEntry<V>& e = chunks_[c]->entries[j];
                if (e.value) f(((c * CHUNK + j) * SPREAD + residue_) << shift_, e.value);
            }
        }
    }

    void clear() {
        chunks_.clear();
        size_ = 0;
    }

private:
    static constexpr size_t CHUNK = 64;
    struct Chunk {
        std::array<CacheEntry<V>, CHUNK> entries;
        size_t used = 0;
    };

    std::optional<uint64_t> index_of(uint64_t key) const {
        const uint64_t page = key >> shift_;
        if (page << shift_ != key || page % SPREAD != residue_) return std::nullopt;
        return page / SPREAD;
    }

    std::vector<std::unique_ptr<Chunk>> chunks_;
    unsigned shift_ = 0;
    uint64_t residue_ = 0;
    size_t size_ = 0;
};

}  // namespace tlvd
