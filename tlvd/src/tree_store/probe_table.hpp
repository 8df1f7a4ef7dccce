// Slots in one open-addressed array of a power-of-two size: linear probing from a multiplicative
// hash (page offsets and page numbers are spread over the high bits), and backward-shift removal,
// so lookups never need markers. A lookup is one probe into contiguous memory instead of a bucket
// and a separately allocated node. No lock of its own.
//
// A Slot is movable and empty when default-constructed, with `bool occupied() const`,
// `uint64_t key() const` and `void vacate()`.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace tlvd {

template <class Slot, size_t FIRST_CAPACITY>
class ProbeTable {
    static_assert(std::has_single_bit(FIRST_CAPACITY), "the capacity must be a power of two");

public:
    size_t size() const { return size_; }
    size_t capacity() const { return slots_.size(); }

    const Slot* find(uint64_t key) const {
        if (size_ == 0) return nullptr;
        for (size_t i = home(key);; i = (i + 1) & mask()) {
            const Slot& s = slots_[i];
            if (!s.occupied()) return nullptr;
            if (s.key() == key) return &s;
        }
    }
    Slot* find(uint64_t key) { return const_cast<Slot*>(std::as_const(*this).find(key)); }

    // The slot holding `key` and false, or an empty slot for it and true: the caller fills that slot
    // with `key` at once (it already counts in the size).
    std::pair<Slot*, bool> find_or_claim(uint64_t key) {
        if ((size_ + 1) * 4 > slots_.size() * 3) grow();
        size_t i = home(key);
        for (; slots_[i].occupied(); i = (i + 1) & mask()) {
            if (slots_[i].key() == key) return {&slots_[i], false};
        }
        ++size_;
        return {&slots_[i], true};
    }

    // Empties `slot`, one of this table's, and moves later entries of its probe run back.
    void erase(Slot& slot) {
        auto i = static_cast<size_t>(&slot - slots_.data());
        slots_[i].vacate();
        --size_;
        for (size_t j = (i + 1) & mask(); slots_[j].occupied(); j = (j + 1) & mask()) {
            const size_t k = home(slots_[j].key());
            // Entry j may fill the hole at i only if its home does not lie cyclically in (i, j].
            const bool stays = i <= j ? (i < k && k <= j) : (i < k || k <= j);
            if (stays) continue;
            slots_[i] = std::move(slots_[j]);
            slots_[j].vacate();
            i = j;
        }
    }

    template <class F>
    void for_each(F&& f) {
        for (Slot& s : slots_) {
            if (s.occupied()) f(s);
        }
    }
    template <class F>
    void for_each(F&& f) const {
        for (const Slot& s : slots_) {
            if (s.occupied()) f(s);
        }
    }

    // Empties every slot and keeps the array.
    void clear() {
        if (size_ != 0) {
            for (Slot& s : slots_) s.vacate();
        }
        size_ = 0;
    }
    // Empties the table and lets its array go.
    void release() {
        slots_ = {};
        shift_ = 64;
        size_ = 0;
    }

private:
    size_t mask() const { return slots_.size() - 1; }
    size_t home(uint64_t key) const { return static_cast<size_t>((key * 0x9E3779B97F4A7C15ull) >> shift_); }

    void grow() {
        const size_t capacity = slots_.empty() ? FIRST_CAPACITY : 2 * slots_.size();
        std::vector<Slot> old = std::move(slots_);
        slots_ = std::vector<Slot>(capacity);
        shift_ = 64 - static_cast<unsigned>(std::countr_zero(capacity));
        for (Slot& s : old) {
            if (!s.occupied()) continue;
            size_t i = home(s.key());
            while (slots_[i].occupied()) i = (i + 1) & mask();
            slots_[i] = std::move(s);
        }
    }

    std::vector<Slot> slots_;
    unsigned shift_ = 64;
    size_t size_ = 0;
};

}  // namespace tlvd
