/*
 * Loads registry files and replaces them, either directly or through a saver thread that takes the
 * newest bytes per file from a map. The file state is shared between the registry's handle and the
 * queued writes, so a write can finish after the handle is gone. A load that fails on an existing
 * file marks that state, and the next write acts on the mark first.
 */
#include "lan_hub/registry_file.hpp"

#include "common/log.hpp"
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

RegistryFileState::RegistryFileState(std::filesystem::path path, common::FileSystem* fs)
    : path(std::move(path)), fs(fs ? fs : &common::system_file_system()) {}

RegistryFile::RegistryFile(std::filesystem::path path, common::FileSystem* fs)
    : state_(std::make_shared<RegistryFileState>(std::move(path), fs)) {}

std::optional<std::string> RegistryFile::read() {
    const auto& path = state_->path;
    auto bytes = common::read_file(path);
    if (bytes) return std::move(*bytes);
    std::error_code ec;
    // A missing file is an empty registry with nothing to keep; one that is there but cannot be read is kept.
    if (std::filesystem::exists(std::filesystem::symlink_status(path, ec))) state_->keep_aside = true;
    return std::nullopt;
}

// With a saver, success means only that the bytes were queued; a failed write then shows up in the
// log alone.
std::expected<void, common::FileError> RegistryFile::write(std::string_view bytes) {
    if (!saver_) return state_->write(bytes);
    saver_->submit(state_, std::string(bytes));
    return {};
}

void RegistryFile::save_through(std::shared_ptr<RegistrySaver> saver, std::string tag, std::string text) {
    // Belongs before the first queued write, as the saver's thread reads both strings without a
    // lock.
    state_->failure_tag = std::move(tag);
    state_->failure_text = std::move(text);
    saver_ = std::move(saver);
}

RegistrySaver::RegistrySaver() : thread_([this] { run(); }) {}

RegistrySaver::~RegistrySaver() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    thread_.join();
}

void RegistrySaver::submit(std::shared_ptr<RegistryFileState> file, std::string bytes) {
    {
        std::lock_guard lock(mutex_);
        // Taken before the pair is built, since moving `file` within the same call could leave
        // get() returning null.
        RegistryFileState* key = file.get();
        pending_.insert_or_assign(key, std::pair{std::move(file), std::move(bytes)});
    }
    // The saver's thread and flush callers wait on the same condition, so waking just one could
    // miss the thread.
    changed_.notify_all();
}

void RegistrySaver::flush() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return pending_.empty() && !writing_; });
}

void RegistrySaver::run() {
    std::unique_lock lock(mutex_);
    while (true) {
        changed_.wait(lock, [this] { return stopping_ || !pending_.empty(); });
        if (pending_.empty()) return;  // stopping, and everything is written
        // The entry leaves the map before the unlock, so bytes submitted during this write form a
        // new entry. If A1 is being written when A2 and A3 arrive, A3 replaces A2 and is written
        // next.
        auto next = pending_.extract(pending_.begin());
        // Tells flush that an empty map does not yet mean finished.
        writing_ = true;
        lock.unlock();
        auto& [file, bytes] = next.mapped();
        if (auto written = file->write(bytes); !written) {
            common::log_error(file->failure_tag, "{}: {}", file->failure_text, written.error().text());
        }
        lock.lock();
        writing_ = false;
        changed_.notify_all();
    }
}

std::expected<void, common::FileError> RegistryFileState::move_aside() {
    // A name that is already taken (a restart within the same millisecond) moves to the next one.
    for (int64_t ms = epoch_ms();; ++ms) {
        std::filesystem::path aside = path;
        aside += std::string(UNREADABLE_SUFFIX) + std::to_string(ms);
        std::error_code ec;
        if (std::filesystem::exists(std::filesystem::symlink_status(aside, ec))) continue;
        if (fs->rename(path.c_str(), aside.c_str()) != 0) {
            const int error = errno;
            // Gone meanwhile: nothing left to keep.
            if (error == ENOENT) return {};
            return std::unexpected(common::FileError{std::error_code(error, std::generic_category()), "rename", path});
        }
        return {};
    }
}

std::expected<void, common::FileError> RegistryFileState::write(std::string_view bytes) {
    if (keep_aside) {
        TRY(move_aside());
        // Cleared only after the move succeeded; after a failure the next write tries the move
        // again.
        keep_aside = false;
    }
    return common::write_file_atomic(path, bytes, common::WriteOptions{.mode = REGISTRY_FILE_MODE, .fs = fs});
}

}  // namespace tezgaro::lan_hub
