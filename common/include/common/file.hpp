// Crash-safe file replacement: the new bytes go to a temporary file in the same folder, are flushed to
// disk, renamed over the target and the folder is flushed, so a crash leaves either the old or the new file,
// never a mix. On failure the target is untouched and the temporary file is removed.
#pragma once

#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace common {

struct FileError {
    std::error_code code;
    std::string operation;  // "open", "write", "fsync", "rename", ...
    std::filesystem::path path;
    std::string text() const;
};

// The system calls the writer uses; tests put a failing one in place to check every failure path.
struct FileSystem {
    virtual ~FileSystem() = default;
    virtual int open(const char* path, int flags, mode_t mode);
    virtual ssize_t write(int fd, const void* data, size_t size);
    virtual int fsync(int fd);
    virtual int close(int fd);
    virtual int rename(const char* from, const char* to);
    virtual int unlink(const char* path);
};

FileSystem& system_file_system();

struct WriteOptions {
    mode_t mode = 0644;        // 0600 for secrets
    FileSystem* fs = nullptr;  // the real system when null
};

std::expected<void, FileError> write_file_atomic(const std::filesystem::path& path, std::string_view bytes,
                                                 const WriteOptions& options = {});

std::expected<std::string, FileError> read_file(const std::filesystem::path& path);

}  // namespace common
