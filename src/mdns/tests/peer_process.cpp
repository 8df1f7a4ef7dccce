/*
 * Runs the peer as a child process with one pipe to its stdin and one from its stdout. Commands go
 * out as single lines; answers come back through read_line, which cuts the byte stream into lines,
 * and wait_for, which parses them and keeps each JSON object in seen_. The index taken_ marks how
 * far earlier waits have got, so the order of wait_for calls matters. The destructor asks the peer
 * to quit, reaps it and closes the pipes.
 */
#include "peer_process.hpp"

#include "common/json.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <thread>

extern char** environ;

namespace tezgaro::mdns::testing {

PeerProcess::PeerProcess() {
    const char* ns = std::getenv("LANPEER_NS");
    const char* script = std::getenv("ZEROCONF_PEER");
    // Returning early leaves pid_ at -1, so started() is false.
    if (!ns || !script) return;
    int in[2], out[2];
    // O_CLOEXEC keeps our ends of the pipes out of the child; a child holding the write end of its
    // own stdin would never see end of file. The copies made by dup2 on 0 and 1 do not carry the
    // flag.
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    const char* argv[] = {"ip", "netns", "exec", ns, "/usr/bin/python3", script, nullptr};
    // pid_ is unspecified after a failed spawn, so it is set back to -1.
    if (posix_spawnp(&pid_, "ip", &actions, nullptr, const_cast<char**>(argv), environ) != 0) pid_ = -1;
    // Our copies of the child's ends are closed next. While we held out[1], a read would not
    // report end of file after the peer had exited.
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    to_peer_ = in[1];
    from_peer_ = out[0];
}

PeerProcess::~PeerProcess() {
    if (to_peer_ >= 0) {
        command("quit");
        ::close(to_peer_);
    }
    if (pid_ > 0) {
        // The peer says goodbye and ends by itself; one that hangs is ended after a while.
        for (int i = 0; i < 100 && pid_ > 0; ++i) {
            // At most 100 tries of 50 ms, about five seconds. Setting pid_ to -1 ends the loop and
            // also skips the kill below.
            if (::waitpid(pid_, nullptr, WNOHANG) == pid_)
                pid_ = -1;
            else
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    if (from_peer_ >= 0) ::close(from_peer_);
}

void PeerProcess::command(const std::string& line) {
    const std::string text = line + "\n";
    if (to_peer_ >= 0) (void)!::write(to_peer_, text.data(), text.size());
}

// Buffered lines are served before the deadline is looked at, so a line that has already been read
// is returned even when time is up. An unfinished line stays in buffered_ for the next call.
std::optional<std::string> PeerProcess::read_line(std::chrono::steady_clock::time_point deadline) {
    for (;;) {
        if (const auto nl = buffered_.find('\n'); nl != std::string::npos) {
            std::string line = buffered_.substr(0, nl);
            buffered_.erase(0, nl + 1);
            return line;
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || from_peer_ < 0) return std::nullopt;
        pollfd p{from_peer_, POLLIN, 0};
        // Zero (time ran out) and -1 (for instance a signal) both go round again, where the
        // remaining time is worked out afresh.
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
        char chunk[4096];
        const ssize_t got = ::read(from_peer_, chunk, sizeof chunk);
        if (got <= 0) return std::nullopt;
        buffered_.append(chunk, static_cast<size_t>(got));
    }
}

// Events that `match` rejects are passed over for good: a later call starts after them, and they
// can be found only through seen(). The timeout covers the whole call, not each line.
std::optional<boost::json::object> PeerProcess::wait_for(const std::function<bool(const boost::json::object&)>& match,
                                                         std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        while (taken_ < seen_.size()) {
            const auto& e = seen_[taken_++];
            if (match(e)) return e;
        }
        const auto line = read_line(deadline);
        if (!line) return std::nullopt;
        // Lines that are not a JSON object are dropped and do not reach seen_.
        auto value = common::json::parse(*line);
        if (value && value->is_object()) seen_.push_back(value->as_object());
    }
}

// With a name given, an event lacking a string "name" does not match.
std::function<bool(const boost::json::object&)> event_for(std::string event, std::string name) {
    return [event = std::move(event), name = std::move(name)](const boost::json::object& e) {
        const auto* kind = e.if_contains("event");
        const auto* n = e.if_contains("name");
        return kind && kind->is_string() && kind->as_string() == event &&
            (name.empty() || (n && n->is_string() && n->as_string() == name));
    };
}

}  // namespace tezgaro::mdns::testing
