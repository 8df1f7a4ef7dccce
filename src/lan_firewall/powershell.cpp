/*
 * Starts PowerShell with posix_spawnp and collects what it prints. The order matters: pipes first,
 * then the stream redirections, the spawn, the closing of the parent's write ends, the reading of
 * both streams to their end, and last the wait for the exit code. Descriptors are held by owning
 * objects, so an early return on failure closes whatever was already opened.
 */
#include "lan_firewall/powershell.hpp"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <vector>

extern char** environ;

namespace tezgaro::lan_firewall {

namespace {

// Sole owner of one descriptor, with -1 for none. A move leaves -1 behind, so a descriptor is
// closed once.
class OwnedFd {
public:
    OwnedFd() = default;
    explicit OwnedFd(int fd) : fd_(fd) {}
    OwnedFd(OwnedFd&& other) noexcept : fd_(other.release()) {}
    OwnedFd& operator=(OwnedFd&& other) noexcept {
        if (this != &other) reset(other.release());
        return *this;
    }
    ~OwnedFd() { reset(); }

    int get() const { return fd_; }
    int release() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }
    void reset(int fd = -1) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = fd;
    }

private:
    int fd_ = -1;
};

struct Pipe {
    OwnedFd read;
    OwnedFd write;
};

// Close-on-exec, so that a child another thread starts meanwhile does not keep our pipe open.
std::optional<Pipe> make_pipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return std::nullopt;
    return Pipe{OwnedFd(fds[0]), OwnedFd(fds[1])};
}

class SpawnActions {
public:
    SpawnActions() { ok_ = ::posix_spawn_file_actions_init(&actions_) == 0; }
    ~SpawnActions() {
        if (ok_) ::posix_spawn_file_actions_destroy(&actions_);
    }
    SpawnActions(const SpawnActions&) = delete;
    SpawnActions& operator=(const SpawnActions&) = delete;

    // The duplicates on 1 and 2 lose the close-on-exec flag and survive into PowerShell, while the
    // pipe ends they came from close at exec.
    bool set_streams(int out, int err) {
        return ok_ && ::posix_spawn_file_actions_addopen(&actions_, STDIN_FILENO, "/dev/null", O_RDONLY, 0) == 0 &&
            ::posix_spawn_file_actions_adddup2(&actions_, out, STDOUT_FILENO) == 0 &&
            ::posix_spawn_file_actions_adddup2(&actions_, err, STDERR_FILENO) == 0;
    }
    const posix_spawn_file_actions_t* get() const { return &actions_; }

private:
    posix_spawn_file_actions_t actions_{};
    bool ok_ = false;
};

// Both streams at once until both end: a child that fills one pipe while we wait on the other would never end.
void read_both(OwnedFd out, OwnedFd err, std::string& out_text, std::string& err_text) {
    std::array<OwnedFd*, 2> fds = {&out, &err};
    std::array<std::string*, 2> texts = {&out_text, &err_text};
    char buffer[65536];
    while (out.get() >= 0 || err.get() >= 0) {
        std::array<pollfd, 2> polled{};
        // A stream already closed stays in the array as -1, which poll skips and gives zero
        // revents.
        for (size_t i = 0; i < 2; ++i) polled[i] = {.fd = fds[i]->get(), .events = POLLIN, .revents = 0};
        if (::poll(polled.data(), polled.size(), -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        for (size_t i = 0; i < 2; ++i) {
            // Any event leads to a read, a hang-up too: it returns data still in the pipe first,
            // and 0 once that is drained.
            if (polled[i].fd < 0 || polled[i].revents == 0) continue;
            const ssize_t n = ::read(polled[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                texts[i]->append(buffer, static_cast<size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                fds[i]->reset();
            }
        }
    }
}

int wait_exit_code(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    // An exit code passes as it is; a child killed by signal 9 gives 137. The -1 is left for a
    // wait that failed.
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

}  // namespace

std::optional<PowerShellOutput> run_powershell(std::span<const std::string> args) {
    std::vector<std::string> words = {"powershell", "-NoProfile", "-NonInteractive", "-ExecutionPolicy", "Bypass"};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    argv.reserve(words.size() + 1);
    // These pointers reach into the strings of words, so words must not change or go away before
    // the spawn.
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);

    auto out = make_pipe();
    auto err = make_pipe();
    if (!out || !err) return std::nullopt;
    SpawnActions actions;
    if (!actions.set_streams(out->write.get(), err->write.get())) return std::nullopt;
    pid_t pid = 0;
    if (::posix_spawnp(&pid, argv[0], actions.get(), nullptr, argv.data(), environ) != 0) return std::nullopt;
    // While the parent holds a write end, the pipe never reports its end and read_both would wait
    // forever.
    out->write.reset();
    err->write.reset();

    PowerShellOutput output;
    read_both(std::move(out->read), std::move(err->read), output.standard_output, output.standard_error);
    // Only after the reading: a child stuck on a full pipe would never exit to be waited for.
    output.exit_code = wait_exit_code(pid);
    return output;
}

}  // namespace tezgaro::lan_firewall
