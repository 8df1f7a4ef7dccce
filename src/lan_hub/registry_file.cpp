#include "lan_hub/registry_file.hpp"

#include "common/try.hpp"

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <system_error>

namespace tezgaro::lan_hub {

namespace {

int64_t epoch_ms() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

}  // namespace

RegistryFile::RegistryFile(std::filesystem::path path, common::FileSystem* fs)
    : path_(std::move(path)), fs_(fs ? fs : &common::system_file_system()) {}

std::optional<std::string> RegistryFile::read() {
    auto bytes = common::read_file(path_);
    if (bytes) return std::move(*bytes);
    std::error_code ec;
    // A missing file is an empty registry with nothing to keep; one that is there but cannot be read is kept.
    if (std::filesystem::exists(std::filesystem::symlink_status(path_, ec))) keep_aside_ = true;
    return std::nullopt;
}

std::expected<void, common::FileError> RegistryFile::move_aside() {
    // A name that is already taken (a restart within the same millisecond) moves to the next one.
    for (int64_t ms = epoch_ms();; ++ms) {
        std::filesystem::path aside = path_;
        aside += std::string(UNREADABLE_SUFFIX) + std::to_string(ms);
        std::error_code ec;
        if (std::filesystem::exists(std::filesystem::symlink_status(aside, ec))) continue;
        if (fs_->rename(path_.c_str(), aside.c_str()) != 0) {
            const int error = errno;
            // Gone meanwhile: nothing left to keep.
            if (error == ENOENT) return {};
            return std::unexpected(common::FileError{std::error_code(error, std::generic_category()), "rename", path_});
        }
        return {};
    }
}

std::expected<void, common::FileError> RegistryFile::write(std::string_view bytes) {
    if (keep_aside_) {
        TRY(move_aside());
        keep_aside_ = false;
    }
    return common::write_file_atomic(path_, bytes, common::WriteOptions{.mode = REGISTRY_FILE_MODE, .fs = fs_});
}

}  // namespace tezgaro::lan_hub
