// The zeroconf peer of the interop test, running in the second namespace: commands in, JSON lines out.
#pragma once

#include <boost/json/object.hpp>

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tezgaro::mdns::testing {

class PeerProcess {
public:
    // Starts `ip netns exec $LANPEER_NS /usr/bin/python3 $ZEROCONF_PEER`.
    PeerProcess();
    PeerProcess(const PeerProcess&) = delete;
    PeerProcess& operator=(const PeerProcess&) = delete;
    ~PeerProcess();

    bool started() const { return pid_ > 0; }
    void command(const std::string& line);
    // The first event (after those already taken) that `match` accepts; every event read is kept in seen().
    std::optional<boost::json::object> wait_for(const std::function<bool(const boost::json::object&)>& match,
                                                std::chrono::milliseconds timeout);
    const std::vector<boost::json::object>& seen() const { return seen_; }

private:
    std::optional<std::string> read_line(std::chrono::steady_clock::time_point deadline);

    pid_t pid_ = -1;
    int to_peer_ = -1;
    int from_peer_ = -1;
    std::string buffered_;
    std::vector<boost::json::object> seen_;
    size_t taken_ = 0;
};

// Matches an event of this kind for this service name (any name when empty).
std::function<bool(const boost::json::object&)> event_for(std::string event, std::string name = {});

}  // namespace tezgaro::mdns::testing
