// Shared interface: the page cache over the store's backend. A read cache of 131 shards of clean
// pages, a write buffer of the running transaction's dirty pages, and a sticky I/O-error flag.
#pragma once

#include "error.hpp"
#include "tree_store/lru_cache.hpp"
#include "tree_store/page_buffer.hpp"

#include <tlvd/backend.hpp>

#include <array>
#include <atomic>
#include <cstdint>
#include <concepts>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <span>
#include <type_traits>
#include <vector>

namespace tlvd {

// Dirty pages by file offset; a null buffer means the page is lent out as a WritablePage.
struct WriteBuffer {
    // Lock order: WriteBuffer::mu before a read-cache shard's mu.
    std::mutex mu;  // guards cache
    LruCache<SharedPageBuffer> cache;
};

class WritablePage {
public:
    WritablePage(std::shared_ptr<WriteBuffer> wb, uint64_t offset, SharedPageBuffer buffer)
        : write_buffer_(std::move(wb)), offset_(offset), buffer_(std::move(buffer)) {}
    WritablePage(WritablePage&&) noexcept = default;
    WritablePage& operator=(WritablePage&&) = delete;
    WritablePage(const WritablePage&) = delete;
    ~WritablePage();

    uint64_t offset() const { return offset_; }
    std::span<const uint8_t> bytes() const { return {buffer_->data(), buffer_->size()}; }
    // Requires that no reader shares the buffer.
    std::span<uint8_t> bytes_mut();

private:
    std::shared_ptr<WriteBuffer> write_buffer_;
    uint64_t offset_;
    SharedPageBuffer buffer_;
};

struct CachedFileOptions {
    // The write buffer may also use the part of the read cache's budget the read cache does not
    // hold (the read cache then stays below its budget by as much); the two together never exceed
    // the sum of the budgets.
    bool write_buffer_borrows_idle_read_cache = false;
};

class CachedFile {
public:
    static constexpr size_t NUM_SHARDS = 131;

    CachedFile(std::unique_ptr<StoreBackend> backend, uint64_t page_size, size_t read_cache_budget,
               size_t write_buffer_budget, CachedFileOptions options = {});
    ~CachedFile();
    CachedFile(const CachedFile&) = delete;
    CachedFile& operator=(const CachedFile&) = delete;

    StorageResult<uint64_t> file_len();
    StorageResult<std::vector<uint8_t>> read_uncached(uint64_t offset, size_t length);
    // Checks bytes loaded from the backend before they enter the read cache; cached bytes are not
    // checked again.
    // Borrows the callable it is made from, so a read costs no allocation or copy for it.
    class LoadCheck {
    public:
        template <class F>
        requires(!std::same_as<std::remove_cvref_t<F>, LoadCheck>) explicit LoadCheck(const F& f)
            : f_(&f), call_([](const void* f, std::span<const uint8_t> bytes) -> StorageResult<void> {
                  return (*static_cast<const F*>(f))(bytes);
              }) {}
        StorageResult<void> operator()(std::span<const uint8_t> bytes) const { return call_(f_, bytes); }

    private:
        const void* f_;
        StorageResult<void> (*call_)(const void*, std::span<const uint8_t>);
    };
    // known_clean: the caller promises the page is not in the write buffer.
    StorageResult<SharedPageBuffer> read(uint64_t offset, size_t length, bool known_clean,
                                         const LoadCheck* check = nullptr);
    // Asks for the lines of a committed page a reader is about to read, where the read cache holds it: its
    // cache slot, reference count and first bytes then arrive while the reader is still on the page before.
    // Reads nothing from the backend and changes nothing.
    void prefetch(uint64_t offset, size_t length) const;
    // fresh: the page's present contents are not needed (no backend read); it starts zeroed, or,
    // with caller_fills, holds undefined bytes that the caller overwrites every one of.
    StorageResult<WritablePage> write(uint64_t offset, size_t length, bool fresh, bool caller_fills = false);
    // What the undefined bytes of a fresh page are in a debug build.
    static constexpr uint8_t UNWRITTEN_PATTERN = 0xA5;
    StorageResult<void> flush_write_buffer();
    StorageResult<void> flush(bool eventual = false);
    StorageResult<void> resize(uint64_t length);
    void invalidate(uint64_t offset, size_t length);
    void invalidate_all();
    void cancel_buffered_write(uint64_t offset);
    bool has_failed() const { return io_failed_.load(std::memory_order_acquire); }

    uint64_t page_size() const { return page_size_; }
    size_t read_cache_used() const { return read_cache_used_.load(); }
    size_t write_buffer_used() const { return write_buffer_used_.load(); }

private:
    // One shard's lock at a time, taken after the write buffer's when both are held. Lookups
    // share it; inserts and evictions hold it alone.
    // A shard holds the pages whose offsets leave its index divided by NUM_SHARDS, so their page
    // numbers share one remainder too and index the shard's page slots densely.
    using ShardCache = LruCache<SharedPageBuffer, PageSlotMap<SharedPageBuffer, NUM_SHARDS>>;
    struct Shard {
        mutable std::shared_mutex mu;  // guards cache
        ShardCache cache;
    };

    template <class F>
    auto backend_call(F&& f) -> StorageResult<typename std::invoke_result_t<F>::value_type>;
    Shard& shard_for(uint64_t offset) { return shards_[offset % NUM_SHARDS]; }
    const Shard& shard_for(uint64_t offset) const { return shards_[offset % NUM_SHARDS]; }
    // The budgets as the other side's use leaves them.
    size_t read_cache_budget_now() const;
    size_t write_buffer_budget_now() const;
    StorageResult<void> write_out_for(size_t length);
    // Writes the pages in file order, each run of neighbouring pages with one backend call.
    StorageResult<void> write_pages(std::vector<std::pair<uint64_t, const PageBuffer*>>& pages);
    // Drops the cached pages that do not lie wholly below `length`.
    void invalidate_from(uint64_t length);
    // Pages the read cache let go of, kept for the next misses: a long read misses a page for every one it
    // evicts, and a fresh allocation for each made the allocator sort its freed blocks each time.
    SharedPageBuffer take_spare(size_t length);  // null if none of that length is kept
    void keep_spare(SharedPageBuffer buffer);
    static constexpr size_t MAX_SPARE = 16;

    // The byte counts and the failure flag are atomics, read and changed without a lock.
    std::unique_ptr<StoreBackend> backend_;
    uint64_t page_size_;
    size_t read_cache_budget_;
    std::atomic<size_t> read_cache_used_{0};
    size_t write_buffer_budget_;
    bool write_buffer_borrows_;
    std::atomic<size_t> write_buffer_used_{0};
    std::atomic<bool> io_failed_{false};
    std::array<Shard, NUM_SHARDS> shards_;
    // Taken after a shard's lock where both are held.
    std::mutex spare_mu_;
    std::vector<SharedPageBuffer> spare_;  // GUARDED_BY(spare_mu_)
    std::shared_ptr<WriteBuffer> write_buffer_;
};

// The store file of the operating system, locked as a whole for as long as the backend lives.
// The lock belongs to the open file description, so a second open of the same file fails also
// inside this process. All I/O is positional.
class FileBackend final : public StoreBackend {
public:
    // Takes ownership of the descriptor; it is closed when locking fails.
    static std::expected<std::unique_ptr<FileBackend>, KvDatabaseError> lock_file(int fd);
    // The same with a shared lock, for a descriptor opened read-only: other shared holders may read too.
    static std::expected<std::unique_ptr<FileBackend>, KvDatabaseError> lock_file_shared(int fd);
    ~FileBackend() override;

    std::string debug_text() const override;
    IoResult<uint64_t> len() override;
    IoResult<std::vector<uint8_t>> read(uint64_t offset, size_t length) override;
    IoResult<void> read_into(uint64_t offset, std::span<uint8_t> out) override;
    IoResult<void> set_len(uint64_t length) override;
    IoResult<void> sync(bool eventual) override;
    IoResult<void> write(uint64_t offset, std::span<const uint8_t> bytes) override;
    IoResult<void> write_vectored(uint64_t offset, std::span<const std::span<const uint8_t>> pieces) override;

private:
    explicit FileBackend(int fd) : fd_(fd) {}
    static std::expected<std::unique_ptr<FileBackend>, KvDatabaseError> lock_whole_file(int fd, short type);
    int fd_;
};

}  // namespace tlvd
