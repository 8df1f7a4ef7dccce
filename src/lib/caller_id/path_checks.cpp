/*
 * Vets the configured path before the library is loaded and words each refusal. The checks go from
 * plain text tests to file access, and the first that fails decides the error. A path that passes
 * comes back with its symbolic links resolved, not as it was written.
 */
#include "lib/caller_id/path_checks_private.hpp"

#include "common/text.hpp"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace tezgaro::lib::caller_id {

std::string cid_path_error_text(CidPathError kind) {
    for (const auto& row : CID_PATH_ERRORS) {
        if (row.kind == kind) {
            std::string text(row.before);
            text.append(CIDSHOW_DLL_VARIABLE);
            text.append(row.after);
            return text;
        }
    }
    std::fprintf(stderr, "caller-ID path refusal %d is not in its table\n", static_cast<int>(kind));
    std::abort();
}

bool cid_path_set(const char* value) { return value != nullptr && common::is_valid_utf8(value); }

std::expected<std::string, CidPathError> check_cid_path(const char* value) {
    if (!cid_path_set(value)) return std::unexpected(CidPathError::not_set);
    const std::string path(common::trim(value));
    // Refused before any file access: no network share is ever touched.
    if (path.starts_with("\\\\") || path.starts_with("//")) return std::unexpected(CidPathError::network_path);
    if (!path.starts_with('/')) return std::unexpected(CidPathError::not_absolute);
    // realpath allocates its result with malloc, hence free as the deleter. It follows symbolic
    // links, so the name check below sees the target's name, not the link's.
    const std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
    if (!resolved) return std::unexpected(CidPathError::not_reachable);
    std::string final_path(resolved.get());
    // A resolved path holds at least one slash. For "/" the name is empty, which ends in
    // not_cid_dll.
    const std::string_view name = std::string_view(final_path).substr(final_path.rfind('/') + 1);
    if (!common::is_valid_utf8(name) || !common::equal_ignoring_ascii_case(name, "cid.dll")) {
        return std::unexpected(CidPathError::not_cid_dll);
    }
    struct stat info {};
    if (::stat(final_path.c_str(), &info) != 0) return std::unexpected(CidPathError::not_reachable);
    if (S_ISDIR(info.st_mode)) return std::unexpected(CidPathError::not_a_file);
    return final_path;
}

}  // namespace tezgaro::lib::caller_id
