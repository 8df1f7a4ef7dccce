// The branch pages a read transaction's tree view has already walked through, pinned for as long as
// the view lives. A later lookup in the same view finds them here without the read cache's shard
// lock, without taking a reference and without checking them again.
//
// Sound because the view's transaction stays registered while the view lives: a page its snapshot
// can reach is neither changed in place nor freed for reuse until the last reader that can see it
// has ended, so a pinned page's bytes stay the bytes that were checked. A memo must therefore never
// outlive its view's hold on the transaction, and only serves views of committed pages.
#pragma once

#include "tree_store/page_buffer.hpp"
#include "tree_store/page_store/base.hpp"
#include "tree_store/probe_table.hpp"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace tlvd {

// Names the running thread for as long as it runs; never 0.
inline uint64_t this_thread_tag() {
    static std::atomic<uint64_t> next{0};
    thread_local uint64_t tag = 0;
    if (tag == 0) tag = next.fetch_add(1, std::memory_order_relaxed) + 1;
    return tag;
}

class PageMemo {
public:
    // Bounds what one memo keeps alive beyond the read cache's budget (pinned pages the cache has
    // since let go). The pages nearest the root are walked first, so a full memo keeps those.
    static constexpr size_t MAX_PAGES = 1024;
    static constexpr size_t MAX_BYTES = size_t{8} << 20;

    explicit PageMemo(uint64_t owner = this_thread_tag()) : owner_(owner) {}

    const PageBuffer* find(PageNumber page) const {
        const Slot* s = table_.find(page.to_u64());
        return s ? s->buffer.get() : nullptr;
    }

    // Pins a checked branch page; a full memo keeps what it has.
    void keep(PageNumber page, const SharedPageBuffer& buffer) {
        if (table_.size() >= MAX_PAGES || bytes_ + buffer->size() > MAX_BYTES) return;
        auto [slot, fresh] = table_.find_or_claim(page.to_u64());
        if (!fresh) return;
        slot->key_ = page.to_u64();
        slot->buffer = buffer;
        bytes_ += buffer->size();
    }

    size_t size() const { return table_.size(); }
    // The thread that made the memo, the only one to use it.
    uint64_t owner() const { return owner_; }

private:
    struct Slot {
        bool occupied() const { return buffer != nullptr; }
        uint64_t key() const { return key_; }
        void vacate() { buffer.reset(); }

        uint64_t key_ = 0;
        SharedPageBuffer buffer;
    };

    ProbeTable<Slot, 64> table_;
    size_t bytes_ = 0;
    uint64_t owner_;
};

// A view's memo, made on the view's second lookup (a view used once pays nothing for it) for the
// thread of that lookup. A copy of the view starts without one. Lookups may run on several threads
// at once: the memo's own thread uses it, the others walk as if there were none, so the memo needs
// no lock.
class PageMemoCell {
public:
    PageMemoCell() = default;
    explicit PageMemoCell(bool enabled) : enabled_(enabled) {}
    PageMemoCell(const PageMemoCell& o) : enabled_(o.enabled_) {}
    PageMemoCell(PageMemoCell&& o) noexcept
        : enabled_(o.enabled_),
          touched_(o.touched_.load(std::memory_order_relaxed)),
          memo_(o.memo_.exchange(nullptr, std::memory_order_relaxed)) {}
    PageMemoCell& operator=(const PageMemoCell&) = delete;
    PageMemoCell& operator=(PageMemoCell&& o) noexcept {
        if (this != &o) {
            delete memo_.exchange(o.memo_.exchange(nullptr, std::memory_order_relaxed), std::memory_order_relaxed);
            enabled_ = o.enabled_;
            touched_.store(o.touched_.load(std::memory_order_relaxed), std::memory_order_relaxed);
        }
        return *this;
    }
    ~PageMemoCell() { delete memo_.load(std::memory_order_relaxed); }

    // The memo this thread may use for a lookup, or nothing (disabled, the first lookup, or the
    // memo of another thread).
    PageMemo* get() const {
        if (!enabled_) return nullptr;
        PageMemo* memo = memo_.load(std::memory_order_acquire);
        if (memo == nullptr) {
            if (!touched_.exchange(true, std::memory_order_relaxed)) return nullptr;
            auto made = std::make_unique<PageMemo>();
            if (!memo_.compare_exchange_strong(memo, made.get(), std::memory_order_acq_rel)) return nullptr;
            memo = made.release();
        }
        return memo->owner() == this_thread_tag() ? memo : nullptr;
    }

    // For tests, while no lookup runs: the pages the memo holds (0 before it is made).
    size_t pinned() const {
        const PageMemo* memo = memo_.load(std::memory_order_acquire);
        return memo ? memo->size() : 0;
    }

private:
    bool enabled_ = false;
    mutable std::atomic<bool> touched_{false};
    mutable std::atomic<PageMemo*> memo_{nullptr};
};

}  // namespace tlvd
