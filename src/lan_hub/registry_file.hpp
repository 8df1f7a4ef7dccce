// One registry file of the hub (`lan-terminals.json`, `lan-kitchen.json`): read whole when the hub starts,
// replaced whole after each change. The owning registry calls it under its own lock; in the hub the write itself
// runs on a saver's thread, so that lock is never held across a disk.
//
// A replacement is crash-safe (temporary file, flush, rename, folder flush), so a crash mid-write leaves the old
// or the new content and never a file that would load as an empty registry; the mode is 0600, as the files
// hold token hashes. A file that is there but does not read loads as nothing and is moved aside as
// `<name>.unreadable-<epoch ms>` before it is first replaced, so a damaged registry is kept for a look.
#pragma once

#include "common/file.hpp"
#include "common/record.hpp"

#include <condition_variable>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

namespace tezgaro::lan_hub {

inline constexpr std::string_view UNREADABLE_SUFFIX = ".unreadable-";
inline constexpr mode_t REGISTRY_FILE_MODE = 0600;

class RegistrySaver;

// What a file's writes share, wherever they run: the path, the system calls and whether the file on disk still
// has to be moved aside.
struct RegistryFileState {
    RegistryFileState(std::filesystem::path path, common::FileSystem* fs);
    // Replaces the file with `bytes`. When the file did not read, it is first moved aside; should that fail,
    // nothing is written and the error comes back.
    std::expected<void, common::FileError> write(std::string_view bytes);
    std::expected<void, common::FileError> move_aside();

    std::filesystem::path path;
    common::FileSystem* fs;
    bool keep_aside = false;  // the file on disk did not read and has not been moved aside yet
    // How a failed write in the background is logged: its tag and its text, the error's text after it.
    std::string failure_tag;
    std::string failure_text;
};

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
            state_->keep_aside = true;
            return std::nullopt;
        }
        return std::move(*content);
    }

    template <class Persisted>
    std::expected<void, common::FileError> save(const Persisted& content) {
        return write(common::json::encode(content));
    }

    // Replaces the file with `bytes` (see `RegistryFileState::write`); through a saver, only hands them over.
    std::expected<void, common::FileError> write(std::string_view bytes);

    // From now on the writes go to `saver`'s thread, so a caller that holds the registry's lock (a key check
    // among them) never waits for a disk; a failure is logged there as "`text`: <error>" under `tag`.
    void save_through(std::shared_ptr<RegistrySaver> saver, std::string tag, std::string text);

    const std::filesystem::path& path() const { return state_->path; }

private:
    // The bytes of the file; nothing when it is missing, or there but unreadable (then marked to keep aside).
    std::optional<std::string> read();

    std::shared_ptr<RegistryFileState> state_;
    std::shared_ptr<RegistrySaver> saver_;
};

// Writes the registries' files on a thread of its own, one after another; of the bytes handed in for one file
// while an earlier write runs, only the latest is written.
class RegistrySaver {
public:
    RegistrySaver();
    RegistrySaver(const RegistrySaver&) = delete;
    RegistrySaver& operator=(const RegistrySaver&) = delete;
    // Writes what is still handed in, then ends its thread.
    ~RegistrySaver();

    void submit(std::shared_ptr<RegistryFileState> file, std::string bytes);
    // Waits until everything handed in so far is written (or has failed).
    void flush();

private:
    void run();

    std::mutex mutex_;
    std::condition_variable changed_;
    // Guarded by mutex_.
    std::map<RegistryFileState*, std::pair<std::shared_ptr<RegistryFileState>, std::string>> pending_;
    bool writing_ = false;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace tezgaro::lan_hub
