/*
 * Replaces a file as a whole and reads files in blocks. A write goes to a temporary file beside
 * the target, which is flushed, renamed over the target and followed by a flush of the folder, so
 * readers of the path find the old content or the new, not a part. Writing goes through a
 * FileSystem object the caller can replace, while reading calls the system directly. Failures
 * carry the operation, the path and the error code.
 */
#include "common/file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace common {

std::string FileError::text() const { return operation + " " + path.string() + ": " + code.message(); }

int FileSystem::open(const char* path, int flags, mode_t mode) { return ::open(path, flags, mode); }
ssize_t FileSystem::write(int fd, const void* data, size_t size) { return ::write(fd, data, size); }
int FileSystem::fsync(int fd) { return ::fsync(fd); }
int FileSystem::close(int fd) { return ::close(fd); }
int FileSystem::rename(const char* from, const char* to) { return ::rename(from, to); }
int FileSystem::unlink(const char* path) { return ::unlink(path); }

FileSystem& system_file_system() {
    static FileSystem fs;
    return fs;
}

namespace {

std::unexpected<FileError> failure(std::string operation, const std::filesystem::path& path, int error) {
    return std::unexpected(FileError{std::error_code(error, std::generic_category()), std::move(operation), path});
}

std::filesystem::path temporary_path(const std::filesystem::path& path) {
    // The process id keeps processes apart and the counter keeps calls within one apart. The name
    // only gains a suffix, so the file stays in the target's folder, where a rename can replace
    // the target in one step.
    static std::atomic<unsigned> counter{0};
    std::filesystem::path tmp = path;
    tmp += ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(counter.fetch_add(1));
    return tmp;
}

std::expected<void, FileError> write_all(FileSystem& fs, int fd, std::string_view bytes,
                                         const std::filesystem::path& tmp) {
    while (!bytes.empty()) {
        const ssize_t n = fs.write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return failure("write", tmp, errno);
        }
        // A write of zero bytes sets no errno and would repeat forever, so it is reported as an
        // I/O error.
        if (n == 0) return failure("write", tmp, EIO);
        // A write may take only a part: after 4 of 10 bytes, the loop goes on with the other 6.
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    return {};
}

std::expected<void, FileError> sync_folder(FileSystem& fs, const std::filesystem::path& path) {
    std::filesystem::path folder = path.parent_path();
    // A bare file name has no parent path; its folder is the current one.
    if (folder.empty()) folder = ".";
    const int fd = fs.open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
    if (fd < 0) return failure("open", folder, errno);
    const int rc = fs.fsync(fd);
    // Saved before the close, which may overwrite errno.
    const int error = errno;
    fs.close(fd);
    if (rc != 0) return failure("fsync", folder, error);
    return {};
}

}  // namespace

std::expected<void, FileError> write_file_atomic(const std::filesystem::path& path, std::string_view bytes,
                                                 const WriteOptions& options) {
    FileSystem& fs = options.fs ? *options.fs : system_file_system();
    const std::filesystem::path tmp = temporary_path(path);
    // O_EXCL makes the open fail on a name already in use instead of writing into that file. Such
    // a file is not ours, so this failure removes nothing.
    const int fd = fs.open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, options.mode);
    if (fd < 0) return failure("open", tmp, errno);
    // The error is built before this runs, so the unlink cannot change the errno it reports.
    const auto give_up = [&](std::unexpected<FileError> error) {
        fs.unlink(tmp.c_str());
        return error;
    };
    if (auto written = write_all(fs, fd, bytes, tmp); !written) {
        fs.close(fd);
        return give_up(std::unexpected(std::move(written.error())));
    }
    // The content must reach the disk before the rename; otherwise a crash could leave the
    // target's name on an incomplete file.
    if (fs.fsync(fd) != 0) {
        const int error = errno;
        fs.close(fd);
        return give_up(failure("fsync", tmp, error));
    }
    if (fs.close(fd) != 0) return give_up(failure("close", tmp, errno));
    if (fs.rename(tmp.c_str(), path.c_str()) != 0) return give_up(failure("rename", path, errno));
    // The new name is in place; a failed folder flush is still reported, since durability is not assured.
    return sync_folder(fs, path);
}

// Whole blocks into a buffer sized from the file's length: a byte-wise stream read costs more than parsing
// what it reads.
std::expected<std::string, FileError> read_file(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return failure("open", path, errno);
    struct stat info {};
    std::string bytes;
    // The size only sets the reserve. A file that reports 0, or grows meanwhile, is still read
    // until read returns 0.
    if (::fstat(fd, &info) == 0 && info.st_size > 0) bytes.reserve(static_cast<size_t>(info.st_size));
    // These 64 KiB lie on the caller's stack.
    char block[1 << 16];
    for (;;) {
        const ssize_t n = ::read(fd, block, sizeof block);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            const int error = errno;
            ::close(fd);
            return failure("read", path, error);
        }
        bytes.append(block, static_cast<size_t>(n));
    }
    ::close(fd);
    return bytes;
}

}  // namespace common
