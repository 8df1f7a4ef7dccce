// The maps an LruCache keeps its entries in: an open-addressed table for any keys, and a dense
// table of page slots for page-aligned file offsets. No lock of their own; lookups (which only
// touch the atomic used flags) may run under a shared lock, everything else needs an exclusive one.
#pragma once

#include "error.hpp"
#include "tree_store/probe_table.hpp"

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

// Entries in one open-addressed array (ProbeTable): for keys of any spread.
template <class V>
class ProbedMap {
public:
    size_t size() const { return table_.size(); }

    const CacheEntry<V>* find(uint64_t key) const {
        const Slot* s = table_.find(key);
        return s ? &s->entry : nullptr;
    }
    CacheEntry<V>* find(uint64_t key) { return const_cast<CacheEntry<V>*>(std::as_const(*this).find(key)); }

    // The key must be absent.
    void emplace(uint64_t key, V value) {
        Slot& s = *table_.find_or_claim(key).first;
        s.key_ = key;
        s.occupied_ = true;
        s.entry = CacheEntry<V>(std::move(value));
    }

    std::optional<V> remove(uint64_t key) {
        Slot* s = table_.find(key);
        if (s == nullptr) return std::nullopt;
        std::optional<V> value(std::move(s->entry.value));
        table_.erase(*s);
        return value;
    }

    template <class F>
    void for_each(F&& f) {
        table_.for_each([&](Slot& s) { f(s.key_, s.entry.value); });
    }

    void clear() { table_.clear(); }

private:
    struct Slot {
        bool occupied() const { return occupied_; }
        uint64_t key() const { return key_; }
        void vacate() {
            occupied_ = false;
            entry = CacheEntry<V>();
        }

        uint64_t key_ = 0;
        bool occupied_ = false;
        CacheEntry<V> entry;  // default-constructed while the slot is free
    };

    ProbeTable<Slot, 16> table_;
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
