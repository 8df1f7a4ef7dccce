// One running copy per user. The first copy holds an flock on a file in the user's private runtime folder and
// listens on a Unix socket beside it; a later copy sends its arguments and working folder there and ends. Only
// the same user's processes (by the socket's peer credentials) are heard, in frames of at most 64 KiB, so no
// other account can push a hand-off link into the program. A crashed first copy's lock frees itself with its
// descriptor.
#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <variant>
#include <vector>

namespace tezgaro::lib {

inline constexpr size_t INSTANCE_MESSAGE_LIMIT = 64 * 1024;  // bytes of one frame's body

struct SecondInstanceMessage {
    std::vector<std::string> argv;  // the other copy's arguments, its program path first
    std::string cwd;                // its working folder
};

// The frame's body: {"argv":[...],"cwd":"..."}; the reader refuses anything else.
std::string encode_instance_message(const SecondInstanceMessage& message);
std::expected<SecondInstanceMessage, std::string> decode_instance_message(std::string_view body);

// $XDG_RUNTIME_DIR/<identifier> when that is set and absolute, otherwise <temporary folder>/<identifier>-<uid>.
std::filesystem::path instance_folder(std::string_view identifier);

// The first copy: holds the lock and the listening socket until released.
class FirstInstance {
public:
    using OnMessage = std::function<void(SecondInstanceMessage)>;

    FirstInstance(int lock_fd, int listen_fd, std::filesystem::path socket_path);
    ~FirstInstance();
    FirstInstance(const FirstInstance&) = delete;
    FirstInstance& operator=(const FirstInstance&) = delete;

    // Starts hearing other copies; `on_message` runs on the listener's thread.
    void listen(OnMessage on_message);
    // Stops hearing, removes the socket and frees the lock (before a restart's new copy starts). Idempotent.
    void release();

private:
    void accept_loop();
    void serve(int connection);

    int lock_fd_;
    int listen_fd_;
    std::filesystem::path socket_path_;
    OnMessage on_message_;
    std::thread listener_;
};

struct ForwardedToFirst {};

struct InstanceOptions {
    std::filesystem::path folder;               // from instance_folder()
    std::chrono::milliseconds retry_for{2000};  // while a starting first copy is not listening yet
};

// Becomes the first copy, or hands `mine` to the running one. Fails when the folder is not private to the user
// or when no first copy answered within the retry time.
std::expected<std::variant<std::unique_ptr<FirstInstance>, ForwardedToFirst>, std::string> claim_single_instance(
    const InstanceOptions& options, const SecondInstanceMessage& mine);

}  // namespace tezgaro::lib
