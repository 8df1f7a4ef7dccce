// The bytes of one cached page. The reference count, the length and the bytes share one
// allocation, the count first: a lookup that takes a reference then finds the page's first bytes
// on the next cache line instead of following a pointer to a second allocation or to the far end
// of this one.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <span>

namespace tlvd {

class PageBuffer;
using SharedPageBuffer = std::shared_ptr<PageBuffer>;

class PageBuffer {
public:
    // The bytes are left as they are: the caller fills all of them.
    static SharedPageBuffer uninitialized(size_t length) {
        std::byte* page_at = nullptr;
        const size_t page_bytes = sizeof(Chunk) + (length + sizeof(Chunk) - 1) / sizeof(Chunk) * sizeof(Chunk);
        // The control block owns no object (its deleter does nothing); its allocation carries the page.
        std::shared_ptr<void> owner(
            nullptr, [](std::nullptr_t) {}, BlockAllocator<std::byte>(page_bytes, &page_at));
        auto* page = new (page_at) PageBuffer(length);
        return SharedPageBuffer(std::move(owner), page);
    }
    static SharedPageBuffer zeroed(size_t length) {
        auto page = uninitialized(length);
        std::memset(page->data(), 0, length);
        return page;
    }
    static SharedPageBuffer copy_of(std::span<const uint8_t> bytes) {
        auto page = uninitialized(bytes.size());
        if (!bytes.empty()) std::memcpy(page->data(), bytes.data(), bytes.size());
        return page;
    }

    PageBuffer(const PageBuffer&) = delete;
    PageBuffer& operator=(const PageBuffer&) = delete;

    uint8_t* data() { return reinterpret_cast<uint8_t*>(this) + sizeof(Chunk); }
    const uint8_t* data() const { return reinterpret_cast<const uint8_t*>(this) + sizeof(Chunk); }
    size_t size() const { return size_; }
    uint8_t operator[](size_t i) const { return data()[i]; }
    std::span<const uint8_t> bytes() const { return {data(), size_}; }
    // Asks for the page's first bytes: a tree page's header and search come first, and a reader that
    // asks as soon as it has the buffer has them come while it takes its reference.
    void prefetch_front() const { prefetch_front(size_); }
    // The same for a page whose length the caller knows: the asking then waits for no load of this header, so
    // its lines come while the caller's reference is taken.
    void prefetch_front(size_t length) const {
        constexpr size_t LINE = 64, FRONT = 16 * LINE;
        const uint8_t* at = data();
        const size_t end = length < FRONT ? length : FRONT;
        for (size_t i = 0; i < end; i += LINE) __builtin_prefetch(at + i);
    }

    // What is known of the page's layout, so that a tree mutation walks its offsets once while the
    // bytes stay cached: cached bytes never change under a reader, and the writer's in-place edits
    // keep a page sound. `shape` names the widths the layout was checked for (a page read from a
    // damaged file might be reached from trees of other widths).
    static constexpr uint64_t UNCHECKED = UINT64_MAX;
    static constexpr uint64_t WRITTEN_HERE = UINT64_MAX - 1;  // made whole by the running transaction
    bool layout_sound_for(uint64_t shape) const {
        const uint64_t v = layout_.load(std::memory_order_relaxed);
        return v == WRITTEN_HERE || (v == shape && v != UNCHECKED);
    }
    void set_layout_sound_for(uint64_t shape) const { layout_.store(shape, std::memory_order_relaxed); }
    void set_written_here() const { layout_.store(WRITTEN_HERE, std::memory_order_relaxed); }
    // For a buffer taken again for other bytes.
    void forget_layout() const { layout_.store(UNCHECKED, std::memory_order_relaxed); }

private:
    // The unit of the page's part of the allocation; the header takes the first one, the bytes the rest.
    struct alignas(16) Chunk {
        std::byte raw[16];
    };

    // Allocates the control block with room for the page behind it, the page starting on the cache
    // line after the block's: readers that take references on other cores then do not make the
    // page's own first bytes bounce between them.
    template <class T>
    struct BlockAllocator {
        using value_type = T;
        static constexpr size_t LINE = 64;

        BlockAllocator(size_t bytes, std::byte** at) : page_bytes(bytes), page_at(at) {}
        template <class U>
        BlockAllocator(const BlockAllocator<U>& o) : page_bytes(o.page_bytes), page_at(o.page_at) {}

        T* allocate(size_t n) {
            // Only the first allocation carries the page; the shared pointer makes just one.
            if (page_at == nullptr || *page_at != nullptr) throw std::bad_alloc();
            // Aligned by hand: an aligned allocation costs the allocator more than the spare bytes.
            auto* block = static_cast<std::byte*>(::operator new(n * sizeof(T) + LINE - 1 + page_bytes));
            const auto start = reinterpret_cast<uintptr_t>(block);
            *page_at = block + ((start + n * sizeof(T) + LINE - 1) / LINE * LINE - start);
            return reinterpret_cast<T*>(block);
        }
        void deallocate(T* p, size_t) { ::operator delete(static_cast<void*>(p)); }
        template <class U>
        bool operator==(const BlockAllocator<U>& o) const {
            return page_bytes == o.page_bytes;
        }

        size_t page_bytes;
        std::byte** page_at;  // where the page goes; only read by the one allocation
    };

    explicit PageBuffer(size_t length) : size_(length) {}

    size_t size_;
    mutable std::atomic<uint64_t> layout_{UNCHECKED};
};

static_assert(sizeof(PageBuffer) <= 16 && alignof(PageBuffer) <= 16, "the header must fit the first chunk");
static_assert(std::is_trivially_destructible_v<PageBuffer>, "the block is released without running a destructor");

}  // namespace tlvd
