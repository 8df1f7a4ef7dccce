/*
 * Writes a backup copy of a store in stages, so that an unfinished copy stays apart from a
 * finished one by its name. write_backup turns down a taken destination, creates the partial file
 * exclusively and passes it to fill_partial, which copies and verifies the tables, flushes the
 * result and lets publish rename it. The order matters: data must be on disk before the rename,
 * and the folder is flushed after it. Errors travel back up to write_backup, which removes the
 * partial file and adds the context to the text.
 */
#include "backup.hpp"

#include "driver.hpp"
#include "table_copy.hpp"

#include <common/try.hpp>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace dorvikdb::upgrade {

namespace {

constexpr std::string_view NOTHING_CHANGED = " (nothing was changed)";

// Any lookup error counts as absent, not just a missing file. That is enough for an early,
// readable refusal; the exclusive create and the no-replace rename are what keep an existing file
// from being overwritten.
bool path_exists(const std::filesystem::path& path) {
    std::error_code ec;
    (void)std::filesystem::status(path, ec);
    return !ec;
}

std::string system_text(int err) { return std::error_code(err, std::generic_category()).message(); }

// Owns one descriptor and closes it on scope exit. Copying is deleted because two owners would
// close the same number twice.
class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const { return fd_; }
    // The close's own error: a flush can be reported only here on some file systems.
    int close() {
        const int result = ::close(fd_);
        // Cleared even when close fails: Linux has released the number by then, and a second close
        // in the destructor could hit a descriptor opened since.
        fd_ = -1;
        return result;
    }

private:
    int fd_;
};

std::expected<void, DbError> create_partial(const std::filesystem::path& partial) {
    // O_EXCL makes check and creation one step, so two attempts cannot share a partial file. The
    // descriptor closes on return; the empty file stays for the copy to open by path.
    Fd fd(::open(partial.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
    if (fd.get() >= 0) return {};
    // Saved at once, since building the message may change errno.
    const int err = errno;
    if (err == EEXIST) {
        return std::unexpected(DbError::database(
            partial.string() +
            " exists: it is left over from an upgrade attempt that was interrupted while writing the backup. It is "
            "not a complete backup, and the database file was not changed by that attempt: delete it and retry" +
            std::string(NOTHING_CHANGED)));
    }
    return std::unexpected(DbError::database("cannot create the backup file " + partial.string() + ": " +
                                             system_text(err) + std::string(NOTHING_CHANGED)));
}

std::expected<void, DbError> flush_file(const std::filesystem::path& path, int flags) {
    Fd fd(::open(path.c_str(), flags | O_CLOEXEC));
    if (fd.get() < 0) return std::unexpected(DbError::io(system_text(errno)));
    if (::fsync(fd.get()) != 0) return std::unexpected(DbError::io(system_text(errno)));
    if (fd.close() != 0) return std::unexpected(DbError::io(system_text(errno)));
    return {};
}

// The rename never replaces a file that took the name after the check; the folder is flushed so the new
// name survives a crash.
std::expected<void, DbError> publish(const std::filesystem::path& partial, const std::filesystem::path& backup) {
    // RENAME_NOREPLACE fails with EEXIST instead of overwriting, which closes the gap left between
    // the check in fill_partial and this call.
    if (::renameat2(AT_FDCWD, partial.c_str(), AT_FDCWD, backup.c_str(), RENAME_NOREPLACE) != 0) {
        const int err = errno;
        if (err == EEXIST) {
            return std::unexpected(
                DbError::database("backup destination " + backup.string() + " appeared during the backup"));
        }
        return std::unexpected(DbError::io(system_text(err)));
    }
    std::filesystem::path folder = backup.parent_path();
    // A bare name such as "copy.db" has an empty parent path, which cannot be opened; "." is the
    // folder it lives in.
    if (folder.empty()) folder = ".";
    if (auto flushed = flush_file(folder, O_RDONLY | O_DIRECTORY); !flushed) {
        // Reported as a failed backup, so it must not stay behind under the final name either.
        std::error_code ignored;
        std::filesystem::remove(backup, ignored);
        return flushed;
    }
    return {};
}

std::expected<void, DbError> fill_partial(const tlvd::KvDatabase& source, const std::filesystem::path& partial,
                                          const std::filesystem::path& backup) {
    TRY(copy_and_verify_tables(source, partial));
    // Flushed before the rename: otherwise a crash could leave the final name on a file whose data
    // never reached the disk.
    TRY(flush_file(partial, O_WRONLY));
    if (path_exists(backup)) {
        return std::unexpected(
            DbError::database("backup destination " + backup.string() + " appeared during the backup"));
    }
    return publish(partial, backup);
}

}  // namespace

std::expected<void, DbError> write_backup(const tlvd::KvDatabase& source, const std::filesystem::path& backup_path) {
    if (path_exists(backup_path)) {
        return std::unexpected(DbError::database(
            "backup destination " + backup_path.string() +
            " already exists; nothing was changed. If an earlier upgrade attempt of this file left it there, it is a "
            "complete backup (a backup gets its final name only after it has been verified): move it elsewhere to "
            "keep it, or choose another backup path, then retry"));
    }
    // The suffix is appended to the full path, so both names lie in the same folder and the rename
    // does not cross file systems.
    const std::filesystem::path partial = append_to_path(backup_path, PARTIAL_SUFFIX);
    TRY(create_partial(partial));
    // Cleanup starts only after create_partial succeeded, so a leftover from another attempt is
    // not deleted here. If publish failed after its rename, the partial name is already gone and
    // the ignored error covers that.
    if (auto filled = fill_partial(source, partial, backup_path); !filled) {
        std::error_code ignored;
        std::filesystem::remove(partial, ignored);
        return std::unexpected(DbError::database("backup to " + backup_path.string() + " failed: " +
                                                 filled.error().message() + std::string(NOTHING_CHANGED)));
    }
    return {};
}

}  // namespace dorvikdb::upgrade
