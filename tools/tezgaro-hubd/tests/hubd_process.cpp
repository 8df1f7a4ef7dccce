/*
 * Runs a program as a child with its output captured through one pipe, and reaps it at the end.
 * The constructor forks and executes; the parent closes its own write end, so a read sees end of
 * file once the child's copies are gone. wait_ready and wait_exit both pull bytes through
 * read_some into output_, which keeps everything. status_ is set when the child has been reaped,
 * and from then on pid_ is neither signalled nor waited for again.
 */
#include "hubd_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <regex>
#include <stdexcept>

namespace tezgaro::hubd::testing {

HubdProcess::HubdProcess(const std::vector<std::string>& args) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    std::vector<std::string> argv_text{TEZGARO_HUBD};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& arg : argv_text) argv.push_back(arg.data());
    argv.push_back(nullptr);
    pid_ = ::fork();
    if (pid_ == 0) {
        ::dup2(fds[1], STDOUT_FILENO);
        ::dup2(fds[1], STDERR_FILENO);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(fds[1]);
    from_child_ = fds[0];
}

HubdProcess::~HubdProcess() {
    if (!status_ && pid_ > 0) {
        ::kill(pid_, SIGKILL);
        wait_exit();
    }
    if (from_child_ >= 0) ::close(from_child_);
}

bool HubdProcess::read_some(std::chrono::steady_clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd entry{.fd = from_child_, .events = POLLIN, .revents = 0};
    if (left.count() <= 0 || ::poll(&entry, 1, static_cast<int>(left.count())) != 1) return false;
    char buffer[4096];
    const ssize_t got = ::read(from_child_, buffer, sizeof(buffer));
    if (got <= 0) return false;
    output_.append(buffer, static_cast<size_t>(got));
    return true;
}

std::optional<uint16_t> HubdProcess::wait_ready(std::chrono::seconds patience) {
    static const std::regex READY(R"(\[tezgaro-hubd\] hazır http://[^:\s]+:(\d+)\n)");
    const auto deadline = std::chrono::steady_clock::now() + patience;
    for (;;) {
        std::smatch found;
        // The pattern needs the newline, so a port cut short by a read, "80" of "8080", is not
        // taken for the whole number.
        if (std::regex_search(output_, found, READY)) return static_cast<uint16_t>(std::stoi(found[1]));
        if (!read_some(deadline)) return std::nullopt;
    }
}

int HubdProcess::wait_exit() {
    if (!status_) {
        // Draining comes before waitpid: a child blocked on a full pipe would never end.
        while (read_some(std::chrono::steady_clock::now() + std::chrono::seconds(60))) {}
        int raw = 0;
        ::waitpid(pid_, &raw, 0);
        status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    }
    return *status_;
}

void HubdProcess::terminate() {
    if (!status_) ::kill(pid_, SIGTERM);
}

}  // namespace tezgaro::hubd::testing
