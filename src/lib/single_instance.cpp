/*
 * Decides by an flock whether this process is the first copy. claim_single_instance loops: whoever
 * gets the lock binds the socket and receives a FirstInstance, and a process that doesn't sends
 * its arguments over the socket and waits for a one-byte acknowledgement. A frame is a four-byte
 * length, low byte first, followed by a JSON body. listen() then runs accept_loop on its own
 * thread, where serve checks, decodes and passes on one message at a time. The lock must be held
 * before the socket is bound and given up after the socket is gone.
 */
#include "lib/single_instance.hpp"

#include "common/record.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace tezgaro::lib {

namespace {

struct MessageRecord {
    std::vector<std::string> argv;
    std::string cwd;

    static constexpr auto json_record() {
        using namespace common::json::fields;
        return common::json::record<MessageRecord>("SecondInstanceMessage", required("argv", &MessageRecord::argv),
                                                   required("cwd", &MessageRecord::cwd));
    }
};

constexpr char ACK = 1;
constexpr timeval IO_LIMIT{.tv_sec = 2, .tv_usec = 0};  // a stuck peer must not hold the listener

// Reads errno when called, so it must run before any cleanup that may overwrite errno;
// bind_listener builds its text before closing for this reason.
std::string system_text(std::string_view what) { return std::string(what) + ": " + std::strerror(errno); }

// The folder must be a real directory of ours, closed to everyone else; one we made is made so.
std::expected<void, std::string> private_folder(const std::filesystem::path& folder) {
    // A folder that already exists is no error here; the checks below decide whether it can be
    // used.
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return std::unexpected(system_text(folder.native()));
    struct stat info {};
    // lstat does not follow a symbolic link, so a link in the folder's place fails the directory
    // test.
    if (::lstat(folder.c_str(), &info) != 0) return std::unexpected(system_text(folder.native()));
    // The mask picks out the group and other bits: 0700 passes, while 0750 leaves 050 and is
    // refused rather than corrected.
    if (!S_ISDIR(info.st_mode) || info.st_uid != ::getuid() || (info.st_mode & 077) != 0) {
        return std::unexpected(folder.native() + ": kullanıcıya özel bir klasör değil");
    }
    return {};
}

bool write_all(int fd, const char* data, size_t size) {
    while (size > 0) {
        // MSG_NOSIGNAL turns a peer that has gone away into an error return; without it SIGPIPE
        // would end the process by default.
        const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

bool read_all(int fd, char* data, size_t size) {
    while (size > 0) {
        const ssize_t n = ::recv(fd, data, size, 0);
        if (n < 0 && errno == EINTR) continue;
        // Zero means the peer closed before `size` bytes arrived; a negative result also covers
        // the IO_LIMIT timeout.
        if (n <= 0) return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

std::expected<sockaddr_un, std::string> socket_address(const std::filesystem::path& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The path needs room for its terminating zero, so a path exactly as long as sun_path is
    // refused too.
    if (path.native().size() >= sizeof(address.sun_path)) return std::unexpected(path.native() + ": yol çok uzun");
    std::memcpy(address.sun_path, path.c_str(), path.native().size() + 1);
    return address;
}

// Sends one frame and waits for the first copy's acknowledgement.
bool forward(const std::filesystem::path& socket_path, const std::string& body) {
    const auto address = socket_address(socket_path);
    if (!address) return false;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &IO_LIMIT, sizeof IO_LIMIT);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &IO_LIMIT, sizeof IO_LIMIT);
    bool delivered = false;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&*address), sizeof *address) == 0) {
        const auto size = static_cast<uint32_t>(body.size());
        // The length goes low byte first whatever the machine's own order: 300 is sent as 2c 01 00
        // 00.
        const char header[4] = {static_cast<char>(size & 0xff), static_cast<char>((size >> 8) & 0xff),
                                static_cast<char>((size >> 16) & 0xff), static_cast<char>(size >> 24)};
        char ack = 0;
        delivered =
            write_all(fd, header, 4) && write_all(fd, body.data(), body.size()) && read_all(fd, &ack, 1) && ack == ACK;
    }
    ::close(fd);
    return delivered;
}

std::expected<int, std::string> bind_listener(const std::filesystem::path& socket_path) {
    TRY_ASSIGN(address, socket_address(socket_path));
    // A crashed first copy leaves its socket behind; the lock we hold says no one listens on it.
    ::unlink(socket_path.c_str());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return std::unexpected(system_text("socket"));
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 8) != 0) {
        auto text = system_text(socket_path.native());
        ::close(fd);
        return std::unexpected(text);
    }
    return fd;
}

}  // namespace

std::string encode_instance_message(const SecondInstanceMessage& message) {
    return common::json::encode(MessageRecord{message.argv, message.cwd});
}

std::expected<SecondInstanceMessage, std::string> decode_instance_message(std::string_view body) {
    auto record = common::json::decode<MessageRecord>(body);
    if (!record) return std::unexpected(record.error().text());
    return SecondInstanceMessage{std::move(record->argv), std::move(record->cwd)};
}

std::filesystem::path instance_folder(std::string_view identifier) {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime != nullptr && std::filesystem::path(runtime).is_absolute()) {
        return std::filesystem::path(runtime) / std::string(identifier);
    }
    std::error_code error;
    auto temporary = std::filesystem::temp_directory_path(error);
    if (error) temporary = "/tmp";
    // The temporary folder is shared between accounts, so the uid keeps each user's folder apart.
    return temporary / (std::string(identifier) + "-" + std::to_string(::getuid()));
}

FirstInstance::FirstInstance(int lock_fd, int listen_fd, std::filesystem::path socket_path)
    : lock_fd_(lock_fd), listen_fd_(listen_fd), socket_path_(std::move(socket_path)) {}

FirstInstance::~FirstInstance() { release(); }

void FirstInstance::listen(OnMessage on_message) {
    // Set before the thread starts, so the listener reads it without a lock. Call listen once:
    // assigning over a running std::thread ends the program.
    on_message_ = std::move(on_message);
    listener_ = std::thread([this] { accept_loop(); });
}

void FirstInstance::release() {
    // The join comes before the close so that accept_loop never uses a closed or reused
    // descriptor. It also waits for a message being served, so release must not be called from
    // on_message.
    if (listen_fd_ >= 0) {
        ::unlink(socket_path_.c_str());
        ::shutdown(listen_fd_, SHUT_RDWR);  // wakes the blocked accept
        if (listener_.joinable()) listener_.join();
        ::close(listen_fd_);
        listen_fd_ = -1;
    }
    // The lock goes last: a successor can bind its socket only after this copy's unlink, which
    // therefore cannot remove the new one.
    if (lock_fd_ >= 0) {
        ::close(lock_fd_);
        lock_fd_ = -1;
    }
}

void FirstInstance::accept_loop() {
    for (;;) {
        const int connection = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0) {
            if (errno == EINTR || errno == ECONNABORTED) continue;
            return;  // shut down
        }
        serve(connection);
        ::close(connection);
    }
}

void FirstInstance::serve(int connection) {
    ucred peer{};
    socklen_t size = sizeof peer;
    // The kernel supplies these credentials, so they do not depend on anything the peer writes.
    if (::getsockopt(connection, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || peer.uid != ::getuid()) return;
    ::setsockopt(connection, SOL_SOCKET, SO_RCVTIMEO, &IO_LIMIT, sizeof IO_LIMIT);
    ::setsockopt(connection, SOL_SOCKET, SO_SNDTIMEO, &IO_LIMIT, sizeof IO_LIMIT);
    unsigned char header[4];
    if (!read_all(connection, reinterpret_cast<char*>(header), 4)) return;
    // The last byte is widened first because shifting a value of 128 or more by 24 would not fit
    // in an int. 2c 01 00 00 gives 44 + 256 = 300.
    const uint32_t length = header[0] | (header[1] << 8) | (header[2] << 16) | (uint32_t{header[3]} << 24);
    // Checked before the body is allocated, since the four bytes can claim almost 4 GiB.
    if (length > INSTANCE_MESSAGE_LIMIT) return;
    std::string body(length, '\0');
    if (!read_all(connection, body.data(), length)) return;
    auto message = decode_instance_message(body);
    if (!message) return;
    // The acknowledgement follows the callback, so a callback slower than the sender's two-second
    // receive limit counts there as not delivered.
    on_message_(std::move(*message));
    write_all(connection, &ACK, 1);
}

std::expected<std::variant<std::unique_ptr<FirstInstance>, ForwardedToFirst>, std::string> claim_single_instance(
    const InstanceOptions& options, const SecondInstanceMessage& mine) {
    TRY(private_folder(options.folder));
    const auto lock_path = options.folder / "instance.lock";
    const auto socket_path = options.folder / "instance.sock";
    const int lock_fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (lock_fd < 0) return std::unexpected(system_text(lock_path.native()));
    const std::string body = encode_instance_message(mine);
    // serve would drop such a frame unanswered, so it fails here at once instead of after the
    // whole retry time.
    if (body.size() > INSTANCE_MESSAGE_LIMIT) {
        ::close(lock_fd);
        return std::unexpected("Komut satırı çok uzun");
    }
    const auto deadline = std::chrono::steady_clock::now() + options.retry_for;
    for (;;) {
        // The lock is tried again each round, so this copy takes over if the first one ends
        // meanwhile.
        if (::flock(lock_fd, LOCK_EX | LOCK_NB) == 0) {
            auto listener = bind_listener(socket_path);
            if (!listener) {
                ::close(lock_fd);
                return std::unexpected(listener.error());
            }
            // Both descriptors now belong to the FirstInstance. The socket is already listening,
            // so connections queue until listen() starts the thread.
            return std::make_unique<FirstInstance>(lock_fd, *listener, socket_path);
        }
        if (forward(socket_path, body)) {
            ::close(lock_fd);
            return ForwardedToFirst{};
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            ::close(lock_fd);
            return std::unexpected("Uygulamanın çalışan kopyasına ulaşılamadı");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

}  // namespace tezgaro::lib
