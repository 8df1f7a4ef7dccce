/*
 * Puts a downloaded program version into an install tree and makes it the current one by replacing
 * a symbolic link. A download is written through StagingFile, flushed by finish(), and given to
 * install(), which moves it under versions/, runs the caller's check on it, flushes it and renames
 * a new link over the old one. The order matters: content is flushed before the rename that makes
 * it reachable, so `current` is not switched to a program still unwritten. check_install_root and
 * install_root_of_launch recognise such a tree on disk.
 */
#include "lib/updater/install_tree_private.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

namespace tezgaro::lib::updater {

namespace fs = std::filesystem;

namespace {

std::string system_text(std::string_view what, const fs::path& path, int error) {
    return std::string(what) + " " + path.native() + ": " + std::strerror(error);
}

// fsync accepts a descriptor opened for reading only, so this one helper serves both files and
// folders.
std::expected<void, std::string> sync_path(const fs::path& path, int flags) {
    const int fd = ::open(path.c_str(), flags | O_CLOEXEC);
    if (fd < 0) return std::unexpected(system_text("açılamadı", path, errno));
    const int synced = ::fsync(fd);
    // Saved at once, because close() may overwrite errno.
    const int error = errno;
    ::close(fd);
    if (synced != 0) return std::unexpected(system_text("diske yazılamadı", path, error));
    return {};
}

// Flushing a file does not make its name durable; a create or rename is on disk only once the
// folder holding the name is flushed.
std::expected<void, std::string> sync_folder(const fs::path& path) { return sync_path(path, O_RDONLY | O_DIRECTORY); }

// A version's folder name: the version's own characters only, so no name can leave versions/.
bool is_plain_name(std::string_view name) {
    // "." and ".." consist of permitted characters, so they need a refusal of their own. "/" is
    // not in the set below, which keeps a name to a single path component.
    if (name.empty() || name == "." || name == "..") return false;
    for (const char c : name) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.' || c == '-' ||
              c == '+' || c == '_')) {
            return false;
        }
    }
    return true;
}

}  // namespace

std::expected<void, std::string> check_install_root(const fs::path& root) {
    std::error_code error;
    const fs::path current = root / CURRENT_LINK;
    if (!fs::is_symlink(current, error)) return std::unexpected(current.native() + " bir bağlantı değil");
    const fs::path target = fs::read_symlink(current, error);
    if (error) return std::unexpected(current.native() + " okunamadı: " + error.message());
    // A relative target counts from the root: in /opt/t a link to versions/1.2.0 gives
    // /opt/t/versions/1.2.0, whose parent is /opt/t/versions as required. A link to
    // versions/../other becomes /opt/t/other and is refused.
    const fs::path resolved = (target.is_absolute() ? target : root / target).lexically_normal();
    if (resolved.parent_path() != (root / VERSIONS_FOLDER).lexically_normal())
        return std::unexpected(current.native() + " versions/ içindeki bir klasörü göstermiyor");
    if (!fs::is_regular_file(resolved / PROGRAM_FILE, error))
        return std::unexpected((resolved / PROGRAM_FILE).native() + " yok");
    return {};
}

std::optional<fs::path> install_root_of_launch(std::string_view argv0) {
    std::error_code error;
    // Lexically only: the link `current` must stay in the path, not be resolved away.
    const fs::path started = fs::absolute(fs::path(argv0), error).lexically_normal();
    if (error || started.filename() != PROGRAM_FILE || started.parent_path().filename() != CURRENT_LINK)
        return std::nullopt;
    // /opt/t/current/tezgaro-pos gives /opt/t. The names alone could match by chance, so the tree
    // is then checked on disk.
    const fs::path root = started.parent_path().parent_path();
    if (!check_install_root(root)) return std::nullopt;
    return root;
}

std::expected<StagingFile, std::string> StagingFile::create(const fs::path& path) {
    StagingFile file;
    // O_TRUNC drops what an earlier attempt left under this name. A file created with mode 0600
    // cannot be executed until install() sets 0755.
    file.fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (file.fd_ < 0) return std::unexpected(system_text("açılamadı", path, errno));
    return file;
}

// The source is left with -1, so its destructor does not close the descriptor that now belongs
// here.
StagingFile::StagingFile(StagingFile&& other) noexcept : fd_(std::exchange(other.fd_, -1)), written_(other.written_) {}

StagingFile::~StagingFile() {
    if (fd_ >= 0) ::close(fd_);
}

// write() may take fewer bytes than offered, so the loop goes on with the rest. When this returns
// false, part of the piece may already be in the file, and written_ includes that part.
bool StagingFile::write(std::string_view piece) {
    while (!piece.empty()) {
        const ssize_t n = ::write(fd_, piece.data(), piece.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        piece.remove_prefix(static_cast<size_t>(n));
        written_ += static_cast<uint64_t>(n);
    }
    return true;
}

std::expected<void, std::string> StagingFile::finish() {
    const int synced = ::fsync(fd_);
    const int error = errno;
    // fd_ becomes -1 here, so the destructor does not close the same number again, which may by
    // then belong to another file. No write() may follow.
    const int closed = ::close(std::exchange(fd_, -1));
    if (synced != 0 || closed != 0) return std::unexpected(std::string("diske yazılamadı: ") + std::strerror(error));
    return {};
}

std::expected<fs::path, std::string> InstallTree::staging_file(std::string_view version) const {
    if (!is_plain_name(version)) return std::unexpected("geçersiz sürüm adı " + std::string(version));
    const fs::path folder = root_ / STAGING_FOLDER;
    std::error_code error;
    fs::create_directories(folder, error);
    if (error) return std::unexpected(folder.native() + " açılamadı: " + error.message());
    return folder / (std::string(version) + ".download");
}

void InstallTree::remove_staging() const {
    std::error_code error;
    fs::remove_all(root_ / STAGING_FOLDER, error);
}

std::expected<void, std::string> InstallTree::install(const fs::path& staged, std::string_view version,
                                                      const InstallCheck& check) const {
    if (!is_plain_name(version)) return std::unexpected("geçersiz sürüm adı " + std::string(version));
    std::error_code error;
    const fs::path versions = root_ / VERSIONS_FOLDER;
    const fs::path current = root_ / CURRENT_LINK;
    const fs::path previous = fs::read_symlink(current, error).filename();
    if (error) return std::unexpected(current.native() + " okunamadı: " + error.message());
    // This also guards the running program: the clean-up below deletes versions/<version>, which
    // must not be the folder `current` names.
    if (previous == version) return std::unexpected("bu sürüm zaten kurulu: " + std::string(version));

    const fs::path final_folder = versions / std::string(version);
    const fs::path part = versions / (std::string(version) + ".part");
    // What an interrupted earlier install left of this version.
    fs::remove_all(part, error);
    fs::remove_all(final_folder, error);
    // Each failure from here to the switch ends in undo. Once the staged file has been moved into
    // the part folder it is deleted with it, so another attempt needs the file anew.
    const auto undo = [&](std::string text) -> std::expected<void, std::string> {
        std::error_code ignored;
        fs::remove_all(part, ignored);
        fs::remove_all(final_folder, ignored);
        fs::remove(root_ / "current.new", ignored);
        return std::unexpected(std::move(text));
    };

    if (::mkdir(part.c_str(), 0755) != 0) return undo(system_text("oluşturulamadı", part, errno));
    const fs::path program = part / PROGRAM_FILE;
    // rename() works within one file system only, so the staged file must be on the same one as
    // versions/.
    if (::rename(staged.c_str(), program.c_str()) != 0) return undo(system_text("taşınamadı", program, errno));
    if (auto checked = check(program); !checked) return undo(checked.error());
    // The execute bit is set only after the check has passed, and before the flush so that the
    // mode reaches the disk with the content.
    if (::chmod(program.c_str(), 0755) != 0) return undo(system_text("yetkisi verilemedi", program, errno));
    if (auto synced = sync_path(program, O_RDONLY); !synced) return undo(synced.error());
    if (auto synced = sync_folder(part); !synced) return undo(synced.error());
    // 1.4.0.part becomes 1.4.0 in one step, so the final name appears only with checked and
    // flushed content behind it.
    if (::rename(part.c_str(), final_folder.c_str()) != 0) return undo(system_text("taşınamadı", final_folder, errno));
    if (auto synced = sync_folder(versions); !synced) return undo(synced.error());

    // The switch itself: a new link renamed over the old one, so `current` always names a whole version.
    const fs::path link = root_ / "current.new";
    // symlink() fails when the name exists, so a link left by an interrupted run has to go first.
    fs::remove(link, error);
    // Relative, such as versions/1.4.0, so the link still holds when the whole root is moved.
    const fs::path target = fs::path(VERSIONS_FOLDER) / std::string(version);
    if (::symlink(target.c_str(), link.c_str()) != 0) return undo(system_text("oluşturulamadı", link, errno));
    if (::rename(link.c_str(), current.c_str()) != 0) return undo(system_text("taşınamadı", current, errno));
    // The switch is made; a failed flush now cannot be undone by reporting it.
    (void)sync_folder(root_);

    // The previous version stays for a way back; older ones go. A failed removal costs only space.
    for (const auto& entry : fs::directory_iterator(versions, error)) {
        const auto name = entry.path().filename();
        // With 1.3.0 current before and 1.4.0 new, 1.2.0 is removed, and so is a leftover
        // 1.2.5.part.
        if (name == version || name == previous) continue;
        std::error_code ignored;
        fs::remove_all(entry.path(), ignored);
    }
    return {};
}

}  // namespace tezgaro::lib::updater
