// The program's install tree: <root>/current/tezgaro-pos, `current` a link to versions/<version>. A new version
// is written beside the running one and `current` switched over it in one rename, so a failure at any step
// leaves the running version and `current` as they were.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tezgaro::lib::updater {

inline constexpr std::string_view PROGRAM_FILE = "tezgaro-pos";
inline constexpr std::string_view CURRENT_LINK = "current";
inline constexpr std::string_view VERSIONS_FOLDER = "versions";
// Downloads wait here until they are verified; nothing unverified is ever under versions/.
inline constexpr std::string_view STAGING_FOLDER = "staging";

// Whether `root` is an install tree: `current` a link to a folder of versions/ that holds the program.
std::expected<void, std::string> check_install_root(const std::filesystem::path& root);

// The install root when the program was started as <root>/current/tezgaro-pos of an install tree.
std::optional<std::filesystem::path> install_root_of_launch(std::string_view argv0);

// A download on its way to the staging folder: written as it arrives, flushed to disk at the end.
class StagingFile {
public:
    static std::expected<StagingFile, std::string> create(const std::filesystem::path& path);
    StagingFile(StagingFile&& other) noexcept;
    StagingFile& operator=(StagingFile&&) = delete;
    ~StagingFile();
    bool write(std::string_view piece);
    uint64_t written() const { return written_; }
    std::expected<void, std::string> finish();

private:
    StagingFile() = default;
    int fd_ = -1;
    uint64_t written_ = 0;
};

class InstallTree {
public:
    explicit InstallTree(std::filesystem::path root) : root_(std::move(root)) {}
    const std::filesystem::path& root() const { return root_; }

    // The staging file of `version`, its folder made when missing.
    std::expected<std::filesystem::path, std::string> staging_file(std::string_view version) const;
    // Removes the staging folder and everything in it; never fails.
    void remove_staging() const;

    // What the program file must pass once it is moved under versions/<version>.part, which nothing names yet:
    // the signature check of the very bytes that will run, not of a file that may have changed since.
    using InstallCheck = std::function<std::expected<void, std::string>(const std::filesystem::path& program)>;

    // Moves the `staged` file into versions/<version> (0755, flushed) once it passes `check`, switches `current`
    // to it and flushes the root; then removes versions other than the new and the one `current` named before. On
    // failure nothing under versions/ changed and `current` still names the running version.
    std::expected<void, std::string> install(const std::filesystem::path& staged, std::string_view version,
                                             const InstallCheck& check) const;

private:
    std::filesystem::path root_;
};

}  // namespace tezgaro::lib::updater
