// The serve task of the hub: the administrators' role on `alldata`, the listener on the bind address and the
// connections, on the process's runtime. Its start reports the bind's outcome, so a start never takes another
// program's listener on the port for its own.
#pragma once

#include "backend/hub_log.hpp"
#include "backend/router/mod.hpp"

#include <dorvikdb/facade/database.hpp>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>

namespace tezgaro::backend {

inline constexpr std::size_t MAX_HUB_CONNECTIONS = 128;
inline constexpr std::chrono::seconds HUB_HEADER_TIMEOUT{15};
// A device without a key, on the LAN or on the till itself, must not be able to shut the till or its terminals
// out: a connection that has not sent its first request head in this time is closed; keyed callers (the till's
// secret or a terminal's key) have as many places again of their own; a silent connection without a key keeps
// its place only this long against a caller that speaks, from another address or from its own.
inline constexpr std::chrono::seconds HUB_FIRST_REQUEST_TIMEOUT{2};
inline constexpr std::size_t HUB_KEPT_CONNECTIONS = MAX_HUB_CONNECTIONS;
inline constexpr std::chrono::milliseconds HUB_UNKEYED_GRACE{20};
inline constexpr std::chrono::milliseconds HUB_SAME_ADDRESS_GRACE{500};

class ServeTask {
public:
    // Ensures the admin role (a failure is logged, serving goes on), binds the first address `bind_host`
    // resolves to that binds (port 0: a free port) and serves the router there, on `executor` (the process's
    // runtime, which outlives the task's connections), its connections spread over `connection_executors` (the
    // same runtime's connection loops; none: strands of `executor`). A failed bind is logged and answered with its
    // text; nothing is left running then.
    static std::expected<std::unique_ptr<ServeTask>, std::string> start(
        const std::string& bind_host, uint16_t port, const dorvikdb::Database& db,
        std::shared_ptr<const HubRouter> router, const HubLog& log, boost::asio::any_io_executor executor,
        std::vector<boost::asio::any_io_executor> connection_executors = {});
    ServeTask(const ServeTask&) = delete;
    ServeTask& operator=(const ServeTask&) = delete;
    // Aborts the task.
    ~ServeTask();

    uint16_t port() const;
    // Where this machine reaches the listener: the address bound, loopback for every address.
    boost::asio::ip::tcp::endpoint probe_endpoint() const;
    // Stops accepting and closes every connection at once, and returns without waiting for them: the router
    // and the database clones it holds go when the listener and the last connection have ended, and `ended` is
    // called then (on a runtime thread). Only the first abort counts.
    void abort(std::function<void()> ended = nullptr);
    // Calls `next` once the guard's check-day index is built and its freed memory given back: at once when it is.
    // The call may outlive the task. A pass over history started from `next` adds no peak of its own to the
    // guard's; the selector index's warm-up (a read of every change's indexed members) runs beside it, in reads of
    // a bounded size.
    std::function<void(std::function<void()>)> after_start_walks() const;

    struct Running;

private:
    explicit ServeTask(std::shared_ptr<Running> running) : running_(std::move(running)) {}
    std::shared_ptr<Running> running_;
};

}  // namespace tezgaro::backend
