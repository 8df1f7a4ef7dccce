// The bytes of one cached page. The reference count, the length and the bytes share one
// allocation: a lookup that takes a reference then finds the page's first bytes on the same or
// the next cache line instead of following a pointer to a second allocation.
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
        auto block = std::make_shared_for_overwrite<Chunk[]>(1 + (length + sizeof(Chunk) - 1) / sizeof(Chunk));
        auto* page = new (block.get()) PageBuffer(length);
        return SharedPageBuffer(std::move(block), page);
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

private:
    // The unit of the allocation; the header takes the first one, the bytes the rest.
    struct alignas(16) Chunk {
        std::byte raw[16];
    };

    explicit PageBuffer(size_t length) : size_(length) {}

    size_t size_;
    mutable std::atomic<uint64_t> layout_{UNCHECKED};
};

static_assert(sizeof(PageBuffer) <= 16 && alignof(PageBuffer) <= 16, "the header must fit the first chunk");
static_assert(std::is_trivially_destructible_v<PageBuffer>, "the block is released without running a destructor");

}  // namespace tlvd
