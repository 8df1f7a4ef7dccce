// One registry file of the hub (`lan-terminals.json`, `lan-kitchen.json`): read whole when the hub starts,
// replaced whole after each change. The owning registry calls it under its own lock.
//
// A replacement is crash-safe (temporary file, flush, rename, folder flush), so a crash mid-write leaves the old
// or the new content and never a file that would load as an empty registry; the mode is 0600, as the files
// hold token hashes. A file that is there but does not read loads as nothing and is moved aside as
// `<name>.unreadable-<epoch ms>` before it is first replaced, so a damaged registry is kept for a look.
#pragma once

#include "common/file.hpp"
#include "common/record.hpp"

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace tezgaro::lan_hub {

inline constexpr std::string_view UNREADABLE_SUFFIX = ".unreadable-";
inline constexpr mode_t REGISTRY_FILE_MODE = 0600;

class RegistryFile {
public:
    // `fs` stands in for the system calls in tests.
    explicit RegistryFile(std::filesystem::path path, common::FileSystem* fs = nullptr);

    // The file's content; nothing when the file is missing or does not read as a whole.
    template <class Persisted>
    std::optional<Persisted> load() {
        std::optional<std::string> bytes = read();
        if (!bytes) return std::nullopt;
        auto content = common::json::decode<Persisted>(*bytes);
        if (!content) {
            keep_aside_ = true;
            return std::nullopt;
        }
        return std::move(*content);
    }

    template <class Persisted>
    std::expected<void, common::FileError> save(const Persisted& content) {
        return write(common::json::encode(content));
    }

    // Replaces the file with `bytes`. When the file did not read, it is first moved aside; should that fail,
    // nothing is written and the error comes back.
    std::expected<void, common::FileError> write(std::string_view bytes);

    const std::filesystem::path& path() const { return path_; }

private:
    // The bytes of the file; nothing when it is missing, or there but unreadable (then marked to keep aside).
    std::optional<std::string> read();
    std::expected<void, common::FileError> move_aside();

    std::filesystem::path path_;
    common::FileSystem* fs_;
    bool keep_aside_ = false;  // the file on disk did not read and has not been moved aside yet
};

}  // namespace tezgaro::lan_hub
