#include "lib/url_opener.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <mutex>
#include <vector>

extern char** environ;

namespace tezgaro::lib {

namespace {

// Openers started and not yet reaped. Each start reaps those that have ended, without waiting for the others,
// so that no opener stays a zombie for longer than until the next one.
class OpenerChildren {
public:
    void adopt(pid_t pid) {
        std::lock_guard lock(m_);
        reap_ended();
        running_.push_back(pid);
    }

private:
    void reap_ended() {
        std::erase_if(running_, [](pid_t pid) { return waitpid(pid, nullptr, WNOHANG) != 0; });
    }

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

}  // namespace

std::expected<void, std::string> open_with_default_handler(std::string_view url) {
    std::string program = "xdg-open";
    std::string argument(url);
    char* argv[] = {program.data(), argument.data(), nullptr};
    SpawnSettings settings;
    pid_t pid = 0;
    const int failed = posix_spawnp(&pid, program.c_str(), settings.actions(), nullptr, argv, environ);
    if (failed != 0) return std::unexpected(std::string(std::strerror(failed)));
    opener_children().adopt(pid);
    return {};
}

}  // namespace tezgaro::lib
