/*
 * Turns a requested path into a canonical one below a given root folder, and probes, reads or
 * writes text files there. The file operations pass the request through resolve_in_folder first
 * and then work on the path it returns, not on the requested text. Failures come back as Turkish
 * messages in the expected's error. Writing also prepares the root before it resolves, then makes
 * the folders in between, then the file.
 */
#include "lib/files_private.hpp"

#include "common/file.hpp"
#include "common/text.hpp"
#include "common/try.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <system_error>

namespace tezgaro::lib {

namespace {

std::string outside_text(std::string_view requested) {
    return "Yol yedek klasörünün dışında: " + std::string(requested);
}

// Compares whole path components, not characters: for the root /d/backups, /d/backups/x passes,
// while /d/backups2/x differs at the third component. The root itself passes too, as the loop ends
// with the root's last component.
bool within(const std::filesystem::path& root, const std::filesystem::path& path) {
    auto r = root.begin();
    auto p = path.begin();
    for (; r != root.end(); ++r, ++p) {
        if (p == path.end() || *p != *r) return false;
    }
    return true;
}

}  // namespace

std::expected<std::filesystem::path, std::string> resolve_in_folder(const std::filesystem::path& root,
                                                                    std::string_view requested) {
    // An empty request would resolve to the root itself. A zero byte ends a path for the system
    // calls, so the path checked and the path opened would differ.
    if (requested.empty() || requested.find('\0') != std::string_view::npos) {
        return std::unexpected("Geçersiz yol: " + std::string(requested));
    }
    std::error_code error;
    // The root is made canonical as well: if a link stood in its own path, the paths below it
    // would not match it component by component. The weak form accepts a tail that does not exist
    // yet, which a new backup needs.
    const auto base = std::filesystem::weakly_canonical(root, error);
    if (error) return std::unexpected("Yedek klasörü çözülemedi: " + error.message());
    const std::filesystem::path wanted(requested);
    // Symbolic links in the existing part are followed and ".." folded, so what is checked is where the
    // system would go.
    const auto path = std::filesystem::weakly_canonical(wanted.is_absolute() ? wanted : base / wanted, error);
    if (error) return std::unexpected("Yol çözülemedi: " + error.message());
    // With the base /d/backups, "../x" has become /d/x by now and is refused, while "days/../x"
    // has become /d/backups/x and is accepted.
    if (!within(base, path)) return std::unexpected(outside_text(requested));
    return path;
}

std::expected<bool, std::string> backup_exists(const std::filesystem::path& root, std::string_view requested) {
    TRY_ASSIGN(path, resolve_in_folder(root, requested));
    std::error_code error;
    // A folder counts as existing too, and a failed lookup gives false, not an error.
    return std::filesystem::exists(path, error);
}

std::expected<std::string, std::string> read_backup_text(const std::filesystem::path& root,
                                                         std::string_view requested) {
    TRY_ASSIGN(path, resolve_in_folder(root, requested));
    std::error_code error;
    if (!std::filesystem::is_regular_file(path, error)) return std::unexpected("Dosya yok: " + std::string(requested));
    auto bytes = common::read_file(path);
    if (!bytes) return std::unexpected(bytes.error().text());
    if (!common::is_valid_utf8(*bytes)) return std::unexpected("Dosya geçerli UTF-8 metin değil: " + path.native());
    return std::move(*bytes);
}

std::expected<void, std::string> write_backup_text(const std::filesystem::path& root, std::string_view requested,
                                                   std::string_view contents) {
    std::error_code error;
    std::filesystem::create_directories(root, error);
    if (error) return std::unexpected("Yedek klasörü oluşturulamadı: " + error.message());
    // Backups hold the whole business's records: only this user may list or read them, also in a folder an
    // older version made open to all.
    std::filesystem::permissions(root, std::filesystem::perms::owner_all, error);
    if (error) return std::unexpected("Yedek klasörü oluşturulamadı: " + error.message());
    TRY_ASSIGN(path, resolve_in_folder(root, requested));
    // The root passes resolve_in_folder, for example when "." is requested, but it is a folder and
    // no file can take its place.
    if (path == std::filesystem::weakly_canonical(root, error)) return std::unexpected(outside_text(requested));
    // Each missing folder is made one level at a time below the checked, canonical path: none can be a link.
    const auto base = std::filesystem::weakly_canonical(root, error);
    std::filesystem::path folder = base;
    const auto relative = path.parent_path().lexically_relative(base);
    for (const auto& part : relative) {
        // A file directly in the root has the relative parent ".", so no folder is made. For
        // days/old/a.json the loop makes days, then days/old.
        if (part == ".") continue;
        folder /= part;
        // A folder that is already there is the normal case from the second write on, so EEXIST
        // does not stop the loop.
        if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
            return std::unexpected("Klasör oluşturulamadı: " + folder.native() + ": " + std::strerror(errno));
        }
    }
    auto written = common::write_file_atomic(path, contents, {.mode = 0600});
    if (!written) return std::unexpected(written.error().text());
    return {};
}

}  // namespace tezgaro::lib
