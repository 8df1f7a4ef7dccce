#include "tree_store/cached_file.hpp"

#include "tree_store/cached_reads.hpp"

#include <common/try.hpp>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

namespace tlvd {

WritablePage::~WritablePage() {
    if (!write_buffer_) return;  // moved from
    std::lock_guard lock(write_buffer_->mu);
    auto* slot = write_buffer_->cache.get_mut(offset_);
    TLVD_ASSERT(slot != nullptr && *slot == nullptr, "writable page returned to a slot that is not lent out");
    *slot = std::move(buffer_);
}

std::span<uint8_t> WritablePage::bytes_mut() {
    TLVD_ASSERT(buffer_.use_count() == 1, "writable page buffer is shared with a reader");
    return {buffer_->data(), buffer_->size()};
}

CachedFile::CachedFile(std::unique_ptr<StoreBackend> backend, uint64_t page_size, size_t read_cache_budget,
                       size_t write_buffer_budget, CachedFileOptions options)
    : backend_(std::move(backend)),
      page_size_(page_size),
      read_cache_budget_(read_cache_budget),
      write_buffer_budget_(write_buffer_budget),
      write_buffer_borrows_(options.write_buffer_borrows_idle_read_cache),
      write_buffer_(std::make_shared<WriteBuffer>()) {
    for (Shard& shard : shards_) shard.cache = ShardCache(PageSlotMap<SharedPageBuffer, NUM_SHARDS>(page_size_));
}

size_t CachedFile::read_cache_budget_now() const {
    if (!write_buffer_borrows_) return read_cache_budget_;
    const size_t written = write_buffer_used_.load(std::memory_order_relaxed);
    const size_t borrowed = written > write_buffer_budget_ ? written - write_buffer_budget_ : 0;
    return borrowed < read_cache_budget_ ? read_cache_budget_ - borrowed : 0;
}

size_t CachedFile::write_buffer_budget_now() const {
    if (!write_buffer_borrows_) return write_buffer_budget_;
    const size_t cached = read_cache_used_.load(std::memory_order_relaxed);
    return write_buffer_budget_ + (cached < read_cache_budget_ ? read_cache_budget_ - cached : 0);
}

CachedFile::~CachedFile() {
    // The file lock goes first, then the cached buffers.
    backend_.reset();
}

template <class F>
auto CachedFile::backend_call(F&& f) -> StorageResult<typename std::invoke_result_t<F>::value_type> {
    if (io_failed_.load(std::memory_order_acquire)) return std::unexpected(StorageError::previous_io());
    auto result = f();
    if (!result) {
        io_failed_.store(true, std::memory_order_release);
        return std::unexpected(StorageError::io(std::move(result.error())));
    }
    if constexpr (std::is_void_v<typename std::invoke_result_t<F>::value_type>) {
        return {};
    } else {
        return std::move(*result);
    }
}

StorageResult<uint64_t> CachedFile::file_len() {
    return backend_call([&] { return backend_->len(); });
}

StorageResult<std::vector<uint8_t>> CachedFile::read_uncached(uint64_t offset, size_t length) {
    return backend_call([&] { return backend_->read(offset, length); });
}

StorageResult<SharedPageBuffer> CachedFile::read(uint64_t offset, size_t length, bool known_clean,
                                                 const LoadCheck* check) {
    TLVD_ASSERT(offset % page_size_ == 0, "read offset is not a multiple of the page size");
    if (!known_clean) {
        std::lock_guard lock(write_buffer_->mu);
        if (const auto* slot = write_buffer_->cache.get(offset)) {
            TLVD_ASSERT(*slot != nullptr, "read of a page lent out as writable");
            return *slot;
        }
    }
    Shard& shard = shard_for(offset);
    {
        std::shared_lock lock(shard.mu);
        if (const auto* hit = shard.cache.get(offset)) {
            // Only for readers of committed pages: a write transaction copies or edits the pages it reads,
            // and the asking costs it more than it gains.
            if (known_clean) (*hit)->prefetch_front(length);
            return *hit;
        }
    }
    // Not through backend_call: a refused miss is no I/O failure and must not mark the file failed.
    if (cached_reads::refuse_miss()) return std::unexpected(StorageError::io(IoError{EAGAIN, "page not cached"}));
    // Read straight into the buffer the cache keeps: no second copy of each page missed.
    SharedPageBuffer buffer = take_spare(length);
    if (!buffer) buffer = PageBuffer::uninitialized(length);
    TRY(backend_call([&] { return backend_->read_into(offset, {buffer->data(), length}); }));
    if (check) TRY((*check)(buffer->bytes()));
    const size_t before = read_cache_used_.fetch_add(length);
    {
        std::unique_lock lock(shard.mu);
        if (auto replaced = shard.cache.insert(offset, buffer)) read_cache_used_.fetch_sub((*replaced)->size());
        if (length != 0 && before + length > read_cache_budget_now()) {
            size_t removed = 0;
            while (removed < length) {
                auto popped = shard.cache.pop_lowest_priority();
                if (!popped) break;
                removed += popped->second->size();
                keep_spare(std::move(popped->second));
            }
            read_cache_used_.fetch_sub(removed);
        }
    }
    return buffer;
}

void CachedFile::prefetch(uint64_t offset, size_t length) const {
    const Shard& shard = shard_for(offset);
    std::shared_lock lock(shard.mu);
    const auto* hit = shard.cache.peek(offset);
    if (hit == nullptr) return;
    const PageBuffer* page = hit->get();
    // The reference count lies in the block in front of the page's header (see PageBuffer), which may reach
    // two lines back; the taking of a reference writes it.
    __builtin_prefetch(reinterpret_cast<const uint8_t*>(page) - 64, 1);
    __builtin_prefetch(reinterpret_cast<const uint8_t*>(page) - 128, 1);
    page->prefetch_front(length);
}

SharedPageBuffer CachedFile::take_spare(size_t length) {
    std::lock_guard lock(spare_mu_);
    if (spare_.empty() || spare_.back()->size() != length) return nullptr;
    SharedPageBuffer buffer = std::move(spare_.back());
    spare_.pop_back();
    buffer->forget_layout();
    return buffer;
}

void CachedFile::keep_spare(SharedPageBuffer buffer) {
    // A page some reader still holds goes when the reader lets it go; one held by the cache alone can no
    // longer be reached by anyone else.
    if (buffer.use_count() != 1 || buffer->size() != page_size_) return;
    std::lock_guard lock(spare_mu_);
    if (spare_.size() < MAX_SPARE) spare_.push_back(std::move(buffer));
}

StorageResult<void> CachedFile::write_out_for(size_t length) {
    // Called with the write-buffer lock held.
    size_t written = 0;
    while (written < length) {
        size_t tries = write_buffer_->cache.len();
        std::optional<std::pair<uint64_t, SharedPageBuffer>> victim;
        while (tries-- > 0) {
            auto popped = write_buffer_->cache.pop_lowest_priority();
            if (!popped) break;
            if (popped->second == nullptr) {
                write_buffer_->cache.insert(popped->first, nullptr);
                continue;
            }
            victim = std::move(popped);
            break;
        }
        if (!victim) return {};
        const SharedPageBuffer& buf = victim->second;
        auto res = backend_call([&] { return backend_->write(victim->first, {buf->data(), buf->size()}); });
        if (!res) {
            write_buffer_->cache.insert(victim->first, std::move(victim->second));
            return res;
        }
        write_buffer_used_.fetch_sub(buf->size());
        written += buf->size();
    }
    return {};
}

StorageResult<void> CachedFile::write_pages(std::vector<std::pair<uint64_t, const PageBuffer*>>& pages) {
    // In file order the kernel and the disk see few long writes instead of many scattered ones; the
    // bytes and the single sync after them are the same, so a crash can leave nothing a page-by-page
    // flush could not have left.
    std::sort(pages.begin(), pages.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<std::span<const uint8_t>> run;
    for (size_t i = 0; i < pages.size();) {
        const uint64_t start = pages[i].first;
        uint64_t end = start;
        run.clear();
        for (; i < pages.size() && pages[i].first == end; ++i) {
            run.emplace_back(pages[i].second->data(), pages[i].second->size());
            end += pages[i].second->size();
        }
        if (run.size() == 1) {
            TRY(backend_call([&] { return backend_->write(start, run.front()); }));
        } else {
            TRY(backend_call([&] { return backend_->write_vectored(start, run); }));
        }
    }
    return {};
}

StorageResult<WritablePage> CachedFile::write(uint64_t offset, size_t length, bool fresh, bool caller_fills) {
    TLVD_ASSERT(offset % page_size_ == 0, "write offset is not a multiple of the page size");
    std::lock_guard lock(write_buffer_->mu);
    // A buffered page is in no read-cache shard: it was taken out when it entered the write buffer,
    // and only readers of committed pages fill the shards.
    if (auto* slot = write_buffer_->cache.get_mut(offset)) {
        TLVD_ASSERT(*slot != nullptr, "second writable page for one offset");
        SharedPageBuffer buf = std::move(*slot);
        *slot = nullptr;
        return WritablePage(write_buffer_, offset, std::move(buf));
    }
    std::optional<SharedPageBuffer> existing;
    {
        Shard& shard = shard_for(offset);
        std::unique_lock slock(shard.mu);
        if (auto removed = shard.cache.remove(offset)) {
            if ((*removed)->size() != length) {
                fatal("cache inconsistency " + std::to_string(length) + " != " + std::to_string((*removed)->size()) +
                      " for offset " + std::to_string(offset));
            }
            read_cache_used_.fetch_sub(length);
            existing = std::move(*removed);
        }
    }
    const size_t before = write_buffer_used_.fetch_add(length);
    if (before + length > write_buffer_budget_now()) {
        if (auto res = write_out_for(length); !res) {
            write_buffer_used_.fetch_sub(length);
            return std::unexpected(std::move(res.error()));
        }
    }
    SharedPageBuffer buf;
    if (existing) {
        buf = std::move(*existing);
    } else if (fresh) {
        if (caller_fills) {
            buf = PageBuffer::uninitialized(length);
#ifndef NDEBUG
            // A pattern instead of whatever the allocator left, so that a byte the caller does not
            // write shows in the tests.
            std::memset(buf->data(), UNWRITTEN_PATTERN, length);
#endif
        } else {
            buf = PageBuffer::zeroed(length);
        }
    } else {
        auto bytes = read_uncached(offset, length);
        if (!bytes) {
            write_buffer_used_.fetch_sub(length);
            return std::unexpected(std::move(bytes.error()));
        }
        buf = PageBuffer::copy_of(*bytes);
    }
    // A fresh page is written whole by the transaction that allocated it.
    if (fresh) buf->set_written_here();
    auto replaced = write_buffer_->cache.insert(offset, nullptr);
    TLVD_ASSERT(!replaced.has_value(), "write buffer already held the offset");
    write_buffer_->cache.get_mut(offset);  // marks it used
    return WritablePage(write_buffer_, offset, std::move(buf));
}

StorageResult<void> CachedFile::flush_write_buffer() {
    std::lock_guard lock(write_buffer_->mu);
    std::vector<std::pair<uint64_t, const PageBuffer*>> pages;
    pages.reserve(write_buffer_->cache.len());
    write_buffer_->cache.for_each([&](uint64_t offset, SharedPageBuffer& slot) {
        TLVD_ASSERT(slot != nullptr, "flush while a writable page is alive");
        pages.emplace_back(offset, slot.get());
    });
    TRY(write_pages(pages));
    bool caching = true;
    write_buffer_->cache.for_each([&](uint64_t offset, SharedPageBuffer& slot) {
        SharedPageBuffer buf = std::move(slot);
        if (!caching) return;
        const size_t len = buf->size();
        const size_t before = read_cache_used_.fetch_add(len);
        if (before + len > read_cache_budget_) {
            read_cache_used_.fetch_sub(len);
            caching = false;
            return;
        }
        Shard& shard = shard_for(offset);
        std::unique_lock slock(shard.mu);
        if (auto replaced = shard.cache.insert(offset, std::move(buf))) read_cache_used_.fetch_sub((*replaced)->size());
    });
    write_buffer_used_.store(0);
    write_buffer_->cache.clear();
    return {};
}

StorageResult<void> CachedFile::flush(bool eventual) {
    TRY(flush_write_buffer());
    return backend_call([&] { return backend_->sync(eventual); });
}

StorageResult<void> CachedFile::resize(uint64_t length) {
    // Only pages that reach past the new end go stale; a growing file keeps its whole cache, so
    // the commit after a growth does not read back every page it touches.
    invalidate_from(length);
    return backend_call([&] { return backend_->set_len(length); });
}

void CachedFile::invalidate_from(uint64_t length) {
    std::vector<uint64_t> stale;
    for (auto& shard : shards_) {
        std::unique_lock lock(shard.mu);
        stale.clear();
        shard.cache.for_each([&](uint64_t offset, SharedPageBuffer& buf) {
            if (offset + buf->size() > length) stale.push_back(offset);
        });
        size_t removed = 0;
        for (uint64_t offset : stale) {
            if (auto buf = shard.cache.remove(offset)) removed += (*buf)->size();
        }
        read_cache_used_.fetch_sub(removed);
    }
}

void CachedFile::invalidate(uint64_t offset, size_t length) {
    Shard& shard = shard_for(offset);
    std::unique_lock lock(shard.mu);
    if (auto removed = shard.cache.remove(offset)) {
        TLVD_ASSERT((*removed)->size() == length, "invalidated page has another length than cached");
        read_cache_used_.fetch_sub(length);
    }
}

void CachedFile::invalidate_all() {
    for (auto& shard : shards_) {
        std::unique_lock lock(shard.mu);
        size_t removed = 0;
        while (auto popped = shard.cache.pop_lowest_priority()) removed += popped->second->size();
        // Entries whose used flag was set get a second chance first; pop until empty either way.
        while (shard.cache.len() > 0) {
            auto popped = shard.cache.pop_lowest_priority();
            if (!popped) break;
            removed += popped->second->size();
        }
        read_cache_used_.fetch_sub(removed);
    }
}

void CachedFile::cancel_buffered_write(uint64_t offset) {
    TLVD_ASSERT(offset % page_size_ == 0, "cancel offset is not a multiple of the page size");
    std::lock_guard lock(write_buffer_->mu);
    if (auto removed = write_buffer_->cache.remove(offset)) {
        TLVD_ASSERT(*removed != nullptr, "cancel of a page lent out as writable");
        write_buffer_used_.fetch_sub((*removed)->size());
    }
}

}  // namespace tlvd

#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

namespace tlvd {

namespace {

struct flock whole_file_lock(short type) {
    struct flock fl {};
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    fl.l_start = 0;
    fl.l_len = 0;  // to the end of the file, however long it grows
    return fl;
}

}  // namespace

std::expected<std::unique_ptr<FileBackend>, KvDatabaseError> FileBackend::lock_file(int fd) {
    return lock_whole_file(fd, F_WRLCK);
}

std::expected<std::unique_ptr<FileBackend>, KvDatabaseError> FileBackend::lock_file_shared(int fd) {
    return lock_whole_file(fd, F_RDLCK);
}

std::expected<std::unique_ptr<FileBackend>, KvDatabaseError> FileBackend::lock_whole_file(int fd, short type) {
    struct flock fl = whole_file_lock(type);
    int rc;
    do {
        rc = ::fcntl(fd, F_OFD_SETLK, &fl);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        const int err = errno;
        ::close(fd);
        if (err == EAGAIN || err == EACCES) return std::unexpected(KvDatabaseError::already_open());
        return std::unexpected(KvDatabaseError(StorageError::io(IoError::from_errno(err))));
    }
    return std::unique_ptr<FileBackend>(new FileBackend(fd));
}

FileBackend::~FileBackend() {
    struct flock fl = whole_file_lock(F_UNLCK);
    (void)::fcntl(fd_, F_OFD_SETLK, &fl);
    ::close(fd_);
}

std::string FileBackend::debug_text() const { return "FileBackend { file: " + std::to_string(fd_) + " }"; }

IoResult<uint64_t> FileBackend::len() {
    struct stat st {};
    if (::fstat(fd_, &st) != 0) return std::unexpected(IoError::from_errno(errno));
    return static_cast<uint64_t>(st.st_size);
}

IoResult<std::vector<uint8_t>> FileBackend::read(uint64_t offset, size_t length) {
    std::vector<uint8_t> out(length);
    TRY(read_into(offset, out));
    return out;
}

IoResult<void> FileBackend::read_into(uint64_t offset, std::span<uint8_t> out) {
    const size_t length = out.size();
    size_t filled = 0;
    while (filled < length) {
        const ssize_t n = ::pread(fd_, out.data() + filled, length - filled, static_cast<off_t>(offset + filled));
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(IoError::from_errno(errno));
        }
        // A read that makes no progress is past the end of a short file: repeating it would never end.
        if (n == 0) return std::unexpected(IoError::unexpected_eof());
        filled += static_cast<size_t>(n);
    }
    return {};
}

IoResult<void> FileBackend::set_len(uint64_t length) {
    int rc;
    do {
        rc = ::ftruncate(fd_, static_cast<off_t>(length));
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) return std::unexpected(IoError::from_errno(errno));
    return {};
}

IoResult<void> FileBackend::sync(bool /*eventual*/) {
    // The data and what reading it back needs (the length, the blocks); a time stamp alone does not
    // cost the disk another write. Never retried: after a failed sync the kernel may have dropped the
    // dirty pages.
    if (::fdatasync(fd_) != 0) return std::unexpected(IoError::from_errno(errno));
    return {};
}

IoResult<void> FileBackend::write(uint64_t offset, std::span<const uint8_t> bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::pwrite(fd_, bytes.data() + done, bytes.size() - done, static_cast<off_t>(offset + done));
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(IoError::from_errno(errno));
        }
        if (n == 0) return std::unexpected(IoError{EIO, "failed to write whole buffer"});
        done += static_cast<size_t>(n);
    }
    return {};
}

IoResult<void> FileBackend::write_vectored(uint64_t offset, std::span<const std::span<const uint8_t>> pieces) {
    std::vector<struct iovec> iov;
    iov.reserve(pieces.size());
    for (const auto& p : pieces) {
        if (!p.empty()) iov.push_back({const_cast<uint8_t*>(p.data()), p.size()});
    }
    size_t first = 0;
    while (first < iov.size()) {
        const int count = static_cast<int>(std::min<size_t>(iov.size() - first, IOV_MAX));
        const ssize_t n = ::pwritev(fd_, iov.data() + first, count, static_cast<off_t>(offset));
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(IoError::from_errno(errno));
        }
        if (n == 0) return std::unexpected(IoError{EIO, "failed to write whole buffer"});
        // A short write goes on from the first byte that did not land.
        offset += static_cast<uint64_t>(n);
        for (auto left = static_cast<size_t>(n); left > 0;) {
            struct iovec& v = iov[first];
            const size_t step = std::min(left, v.iov_len);
            v.iov_base = static_cast<uint8_t*>(v.iov_base) + step;
            v.iov_len -= step;
            left -= step;
            if (v.iov_len == 0) ++first;
        }
    }
    return {};
}

}  // namespace tlvd

namespace tlvd {

IoResult<void> StoreBackend::read_into(uint64_t offset, std::span<uint8_t> out) {
    TRY_ASSIGN(bytes, read(offset, out.size()));
    if (bytes.size() != out.size()) return std::unexpected(IoError::unexpected_eof());
    std::copy(bytes.begin(), bytes.end(), out.begin());
    return {};
}

IoResult<void> StoreBackend::write_vectored(uint64_t offset, std::span<const std::span<const uint8_t>> pieces) {
    for (const auto& p : pieces) {
        TRY(write(offset, p));
        offset += p.size();
    }
    return {};
}

}  // namespace tlvd
