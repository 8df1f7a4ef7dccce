/*
 * Moves the store into the quarantine folder under a name that carries the reset's time, by rename
 * first and by a flushed copy when the rename fails. After a rename the original is gone; after a
 * copy it is still in place and goes with the later removal of the canonical entries, so this has
 * to run before that removal. A failure is returned as a ResetError and leaves the original where
 * it was.
 */
#include "lib/reset/quarantine_store_private.hpp"

#include "lib/quarantine.hpp"
#include "lib/reset/canonical_entries_private.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <system_error>
#include <vector>

namespace tezgaro::lib::reset {

namespace {

constexpr size_t COPY_CHUNK = 1 << 20;

std::string errno_text() { return std::error_code(errno, std::system_category()).message(); }

// Owns one descriptor and closes it at the end of the scope; the negative result of a failed open
// is held but not closed. Copying is off because two owners would close the same number twice.
class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    // Closes now: a failed close of a written file is a failed write.
    bool close() { return ::close(std::exchange(fd_, -1)) == 0; }

private:
    // Turns -1 in close(), so the destructor does not close a number that may belong to another
    // file by then.
    int fd_;
};

// write may take less than it was given: if 4,096 of 1,048,576 bytes go, the next round starts at
// data + 4,096 with 1,044,480 left.
bool write_all(int fd, const char* data, size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// A read of 0 bytes is the end of the file, so an empty source is a successful copy.
std::expected<void, std::string> copy_bytes(int from, int to) {
    std::vector<char> buffer(COPY_CHUNK);
    for (;;) {
        const ssize_t n = ::read(from, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::unexpected(errno_text());
        if (n == 0) return {};
        if (!write_all(to, buffer.data(), static_cast<size_t>(n))) return std::unexpected(errno_text());
    }
}

// The copy with its mode, flushed with its folder entry; a failed copy leaves no partial file behind.
std::expected<void, std::string> durable_copy(const std::filesystem::path& from, const std::filesystem::path& to) {
    Fd source(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat info {};
    if (source.get() < 0 || ::fstat(source.get(), &info) != 0) return std::unexpected(errno_text());
    // Only the permission bits are passed on, still subject to the umask; a file already under
    // this name is emptied first.
    Fd target(::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, info.st_mode & 0777));
    if (target.get() < 0) return std::unexpected(errno_text());
    auto copied = copy_bytes(source.get(), target.get());
    // Flush and close each run only while all before them succeeded, so the first error's text is
    // kept and the unlink below cannot replace it.
    if (copied && ::fsync(target.get()) != 0) copied = std::unexpected(errno_text());
    if (copied && !target.close()) copied = std::unexpected(errno_text());
    if (!copied) {
        ::unlink(to.c_str());
        return copied;
    }
    // Flushing the file does not flush its name: without this, a crash could lose the folder entry
    // of a copy whose original was then deleted.
    Fd dir(::open(to.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() < 0 || ::fsync(dir.get()) != 0) return std::unexpected(errno_text());
    return {};
}

}  // namespace

std::expected<std::optional<std::filesystem::path>, ResetError> quarantine_store(const std::filesystem::path& folder,
                                                                                 int64_t now_ms,
                                                                                 const QuarantineOptions& options) {
    const auto store = folder / STORE_ENTRY;
    struct stat info {};
    if (::stat(store.c_str(), &info) != 0) return std::nullopt;
    const auto quarantine = folder / QUARANTINE_FOLDER;
    std::error_code made;
    std::filesystem::create_directories(quarantine, made);
    if (made) return std::unexpected(ResetError{ResetErrorKind::quarantine_folder, {}, made.message()});
    // Checked after the folder is made, so a refused move can leave an empty quarantine folder
    // behind.
    if (options.store_held) return std::unexpected(ResetError{ResetErrorKind::quarantine_move, {}, store_busy_text()});
    // The time is in the name because the purge reads the age there: now_ms 1000 gives
    // "alldata-1000.tlvd", whose stamp is 1000 again.
    const auto target = quarantine / ("alldata-" + std::to_string(now_ms) + ".tlvd");
    if (::rename(store.c_str(), target.c_str()) == 0) return target;
    // Another file system (or a folder that refuses the rename): the copy's failure is the one reported.
    if (auto copied = durable_copy(store, target); !copied) {
        return std::unexpected(ResetError{ResetErrorKind::quarantine_move, {}, std::move(copied.error())});
    }
    return target;
}

}  // namespace tezgaro::lib::reset
