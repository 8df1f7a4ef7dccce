// A set of page numbers in one flat open-addressed array: the pages the running write transaction
// allocated. Every step of a tree mutation asks it whether a page is its own, so a lookup is one
// probe into contiguous memory instead of a bucket and a separately allocated node. No lock of
// its own.
#pragma once

#include "tree_store/page_store/base.hpp"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <vector>

namespace tlvd {

class PageSet {
public:
    size_t size() const { return size_; }

    // False when the page was already in the set.
    bool insert(PageNumber page) {
        const uint64_t key = stored(page);
        if ((size_ + 1) * 4 > slots_.size() * 3) grow();
        size_t i = home(key);
        for (; slots_[i] != EMPTY; i = (i + 1) & mask()) {
            if (slots_[i] == key) return false;
        }
        slots_[i] = key;
        ++size_;
        return true;
    }

    bool contains(PageNumber page) const { return find(stored(page)) != NOT_FOUND; }

    // False when the page was not in the set.
    bool erase(PageNumber page) {
        size_t i = find(stored(page));
        if (i == NOT_FOUND) return false;
        slots_[i] = EMPTY;
        --size_;
        // Moves later entries of the probe run back, so lookups never need markers.
        for (size_t j = (i + 1) & mask(); slots_[j] != EMPTY; j = (j + 1) & mask()) {
            const size_t k = home(slots_[j]);
            // Entry j may fill the hole at i only if its home does not lie cyclically in (i, j].
            const bool stays = i <= j ? (i < k && k <= j) : (i < k || k <= j);
            if (stays) continue;
            slots_[i] = slots_[j];
            slots_[j] = EMPTY;
            i = j;
        }
        return true;
    }

    template <class F>
    void for_each(F&& f) const {
        for (uint64_t key : slots_) {
            if (key != EMPTY) f(PageNumber::from_u64(key - 1));
        }
    }

    // A small array is kept for the next transaction; the large one of a bulk load is let go, so
    // that the small commits after it do not pay for clearing it.
    void clear() {
        if (slots_.size() > KEPT_SLOTS) {
            slots_ = {};
            shift_ = 64;
        } else if (size_ != 0) {
            std::fill(slots_.begin(), slots_.end(), EMPTY);
        }
        size_ = 0;
    }

private:
    static constexpr uint64_t EMPTY = 0;
    static constexpr size_t NOT_FOUND = SIZE_MAX;
    static constexpr size_t KEPT_SLOTS = 4096;

    // The stored form plus one, so that zero marks an empty slot (the order field keeps the top
    // bits below all ones).
    static uint64_t stored(PageNumber page) { return page.to_u64() + 1; }
    size_t mask() const { return slots_.size() - 1; }
    size_t home(uint64_t key) const { return static_cast<size_t>((key * 0x9E3779B97F4A7C15ull) >> shift_); }

    size_t find(uint64_t key) const {
        if (size_ == 0) return NOT_FOUND;
        for (size_t i = home(key);; i = (i + 1) & mask()) {
            if (slots_[i] == key) return i;
            if (slots_[i] == EMPTY) return NOT_FOUND;
        }
    }

    void grow() {
        const size_t capacity = slots_.empty() ? 64 : 2 * slots_.size();
        std::vector<uint64_t> old = std::move(slots_);
        slots_.assign(capacity, EMPTY);
        shift_ = 64 - static_cast<unsigned>(std::countr_zero(capacity));
        for (uint64_t key : old) {
            if (key == EMPTY) continue;
            size_t i = home(key);
            while (slots_[i] != EMPTY) i = (i + 1) & mask();
            slots_[i] = key;
        }
    }

    std::vector<uint64_t> slots_;
    unsigned shift_ = 64;
    size_t size_ = 0;
};

}  // namespace tlvd
