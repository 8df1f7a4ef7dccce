#include "common/json_arena.hpp"

#include <boost/json/memory_resource.hpp>
#include <boost/json/monotonic_resource.hpp>

#include <cstddef>
#include <mutex>
#include <new>
#include <utility>
#include <vector>

namespace common::json {

namespace {

// What the cache keeps at most, in bytes.
constexpr std::size_t ARENA_CACHE_BYTES = std::size_t{32} << 20;

// Freed arena blocks by size. An arena asks for blocks of doubling sizes, so arenas of a like size
// ask for the same few sizes again. Each block carries its size in front, because an arena frees a
// block naming another size than it asked for.
class BlockCache final : public boost::json::memory_resource {
public:
    static BlockCache& instance() {
        // Never destroyed: arenas still alive at exit give their blocks back to it.
        static auto* cache = new BlockCache();
        return *cache;
    }

private:
    struct alignas(alignof(std::max_align_t)) Header {
        std::size_t bytes;
    };

    void* do_allocate(std::size_t n, std::size_t align) override {
        if (align > alignof(Header)) throw std::bad_alloc();  // arenas ask for their blocks' alignment only
        const std::size_t bytes = sizeof(Header) + n;
        Header* block = take(bytes);
        if (block == nullptr) block = static_cast<Header*>(::operator new(bytes));
        block->bytes = bytes;
        return block + 1;
    }

    void do_deallocate(void* p, std::size_t, std::size_t) override {
        Header* block = static_cast<Header*>(p) - 1;
        if (!keep(block)) ::operator delete(block);
    }

    bool do_is_equal(const memory_resource& other) const noexcept override { return this == &other; }

public:
    void release() {
        std::vector<std::pair<std::size_t, std::vector<Header*>>> bins;
        {
            std::lock_guard lock(mu_);
            bins.swap(bins_);
            held_ = 0;
        }
        for (auto& [size, blocks] : bins)
            for (Header* block : blocks) ::operator delete(block);
    }

private:
    Header* take(std::size_t bytes) {
#ifdef __SANITIZE_ADDRESS__
        (void)bytes;
        return nullptr;  // the address checker must see every freed block as freed
#else
        std::lock_guard lock(mu_);
        for (auto& [size, blocks] : bins_) {
            if (size != bytes || blocks.empty()) continue;
            Header* block = blocks.back();
            blocks.pop_back();
            held_ -= bytes;
            return block;
        }
        return nullptr;
#endif
    }

    bool keep(Header* block) {
#ifdef __SANITIZE_ADDRESS__
        (void)block;
        return false;
#else
        const std::size_t bytes = block->bytes;
        std::lock_guard lock(mu_);
        if (held_ + bytes > ARENA_CACHE_BYTES) return false;
        std::vector<Header*>* bin = nullptr;
        for (auto& [size, blocks] : bins_) {
            if (size == bytes) {
                bin = &blocks;
                break;
            }
        }
        if (bin == nullptr) bin = &bins_.emplace_back(bytes, std::vector<Header*>()).second;
        bin->push_back(block);
        held_ += bytes;
        return true;
#endif
    }

    std::mutex mu_;
    std::vector<std::pair<std::size_t, std::vector<Header*>>> bins_;
    std::size_t held_ = 0;
};

}  // namespace

void release_cached_blocks() { BlockCache::instance().release(); }

boost::json::storage_ptr make_arena() {
    // The arena's own first block size: it doubles from there.
    constexpr std::size_t first_block = 1024;
    return boost::json::make_shared_resource<boost::json::monotonic_resource>(
        first_block, boost::json::storage_ptr(&BlockCache::instance()));
}

}  // namespace common::json
