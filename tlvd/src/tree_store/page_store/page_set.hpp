// A set of page numbers in one flat open-addressed array (ProbeTable, eight bytes a slot): the
// pages the running write transaction allocated. Every step of a tree mutation asks it whether a
// page is its own. No lock of its own.
#pragma once

#include "tree_store/page_store/base.hpp"
#include "tree_store/probe_table.hpp"

#include <cstddef>
#include <cstdint>

namespace tlvd {

class PageSet {
public:
    size_t size() const { return table_.size(); }

    // False when the page was already in the set.
    bool insert(PageNumber page) {
        const uint64_t key = stored(page);
        auto [slot, fresh] = table_.find_or_claim(key);
        if (fresh) slot->value = key;
        return fresh;
    }

    bool contains(PageNumber page) const { return table_.find(stored(page)) != nullptr; }

    // False when the page was not in the set.
    bool erase(PageNumber page) {
        Slot* slot = table_.find(stored(page));
        if (slot == nullptr) return false;
        table_.erase(*slot);
        return true;
    }

    template <class F>
    void for_each(F&& f) const {
        table_.for_each([&](const Slot& s) { f(PageNumber::from_u64(s.value - 1)); });
    }

    // A small array is kept for the next transaction; the large one of a bulk load is let go, so
    // that the small commits after it do not pay for clearing it.
    void clear() {
        if (table_.capacity() > KEPT_SLOTS) {
            table_.release();
        } else {
            table_.clear();
        }
    }

private:
    static constexpr size_t KEPT_SLOTS = 4096;

    // The stored form plus one, so that zero marks an empty slot (the order field keeps the top
    // bits below all ones).
    static uint64_t stored(PageNumber page) { return page.to_u64() + 1; }

    struct Slot {
        bool occupied() const { return value != 0; }
        uint64_t key() const { return value; }
        void vacate() { value = 0; }

        uint64_t value = 0;
    };

    ProbeTable<Slot, 64> table_;
};

}  // namespace tlvd
