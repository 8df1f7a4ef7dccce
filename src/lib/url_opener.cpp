/*
 * Starts xdg-open and turns its exit into a result. A child that ends within the wait is reaped
 * there, and its status decides between success and an error text. One that still runs counts as
 * success and goes to a process-wide list behind a mutex, which later starts go through to reap
 * what has ended.
 */
#include "lib/url_opener.hpp"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <optional>
#include <vector>

extern char** environ;

namespace tezgaro::lib {

namespace {

// Openers that outlived the wait for their answer. Each start reaps those that have ended since, without waiting
// for the others, so that no opener stays a zombie for longer than until the next one.
class OpenerChildren {
public:
    void adopt(pid_t pid) {
        std::lock_guard lock(m_);
        running_.push_back(pid);
    }
    void reap_ended() {
        std::lock_guard lock(m_);
        // waitpid gives 0 while the child still runs. Its pid means it was reaped just now, and -1
        // that there is nothing to wait for, so both leave the list; a reaped number may be given
        // to another process.
        std::erase_if(running_, [](pid_t pid) { return waitpid(pid, nullptr, WNOHANG) != 0; });
    }

private:
    std::mutex m_;
    std::vector<pid_t> running_;  // guarded by m_
};

OpenerChildren& opener_children() {
    static OpenerChildren children;
    return children;
}

class SpawnSettings {
public:
    SpawnSettings() {
        posix_spawn_file_actions_init(&actions_);
        for (const int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
            posix_spawn_file_actions_addopen(&actions_, fd, "/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY, 0);
        }
    }
    ~SpawnSettings() { posix_spawn_file_actions_destroy(&actions_); }
    SpawnSettings(const SpawnSettings&) = delete;
    SpawnSettings& operator=(const SpawnSettings&) = delete;

    const posix_spawn_file_actions_t* actions() const { return &actions_; }

private:
    posix_spawn_file_actions_t actions_;
};

// The child's wait status when it ends within the time (it is reaped then), none while it still runs.
std::optional<int> exit_within(pid_t pid, std::chrono::milliseconds wait) {
    const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    if (pidfd >= 0) {
        pollfd ready{.fd = pidfd, .events = POLLIN, .revents = 0};
        int polled = 0;
        while ((polled = poll(&ready, 1, static_cast<int>(wait.count()))) < 0 && errno == EINTR) {}
        close(pidfd);
        if (polled == 0) return std::nullopt;
    }
    int status = 0;
    // Once poll has found the pidfd readable the child has ended, so this returns at once. Without
    // a pidfd, WNOHANG takes a single look instead of waiting.
    const pid_t reaped = waitpid(pid, &status, pidfd >= 0 ? 0 : WNOHANG);
    if (reaped != pid) return std::nullopt;
    return status;
}

std::string failure_text(int status) {
    if (WIFSIGNALED(status)) return "xdg-open " + std::to_string(WTERMSIG(status)) + " sinyaliyle sonlandı";
    return "xdg-open " + std::to_string(WEXITSTATUS(status)) + " koduyla çıktı";
}

}  // namespace

std::expected<void, std::string> open_with_default_handler(std::string_view url,
                                                           std::chrono::milliseconds answer_wait) {
    std::string program = "xdg-open";
    // The copy supplies the terminating null that a string_view need not have, and the writable
    // characters argv asks for.
    std::string argument(url);
    char* argv[] = {program.data(), argument.data(), nullptr};
    SpawnSettings settings;
    pid_t pid = 0;
    const int failed = posix_spawnp(&pid, program.c_str(), settings.actions(), nullptr, argv, environ);
    // Comes before the failure check so that a failed start reaps too. The new pid is not in the
    // list yet, so its status is left for exit_within.
    opener_children().reap_ended();
    // posix_spawnp returns the error number itself, so errno is not consulted.
    if (failed != 0) return std::unexpected(std::string(std::strerror(failed)));
    const std::optional<int> status = exit_within(pid, answer_wait);
    if (!status) {
        opener_children().adopt(pid);
        return {};
    }
    if (WIFEXITED(*status) && WEXITSTATUS(*status) == 0) return {};
    return std::unexpected(failure_text(*status));
}

}  // namespace tezgaro::lib
