// Replication between servers over HTTP in tests: a document server on loopback with its local store at hand,
// and one replication driven from a client loop of its own whose events the test waits for.
#pragma once

#include "support.hpp"

#include <loopback.hpp>

#include <dorvikdb/adapter_http/http_adapter.hpp>

#include <common/http_client.hpp>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>

#include <fmt/format.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace dorvikdb::replication::testing {

using namespace std::chrono_literals;
using dorvikdb::server::testing::LoopbackServer;

// A safety net for a broken build, not a measure: every wait below ends on an event long before this.
constexpr auto GIVE_UP = 120s;

struct Remote {
    LoopbackServer server;
    std::string url() const { return fmt::format("http://127.0.0.1:{}/alldata", server.server->port()); }
    Adapter& local() const { return *server.t.adapter; }
};

// One replication driven from a client loop of its own, its events collected as they come.
class Replication {
public:
    Replication(const std::string& from, const std::string& to) : work_(io_.get_executor()), handle_(start(from, to)) {
        boost::asio::co_spawn(io_, record(), boost::asio::detached);
        thread_ = std::jthread([this] { io_.run(); });
    }
    ~Replication() {
        stop();
        work_.reset();
    }

    // The events up to and including the first "Paused" not yet waited for.
    std::vector<std::string> until_paused() {
        std::unique_lock lock(m_);
        const bool seen = cv_.wait_for(lock, GIVE_UP, [&] {
            return std::find(events_.begin() + taken_, events_.end(), "Paused") != events_.end() || ended_;
        });
        if (!seen) throw std::runtime_error("the replication never paused");
        const auto paused = std::find(events_.begin() + taken_, events_.end(), "Paused");
        std::vector<std::string> out(events_.begin() + taken_, paused == events_.end() ? paused : paused + 1);
        taken_ += out.size();
        return out;
    }
    // Cancels and answers the events after the last one taken, up to the end of the stream.
    std::vector<std::string> stop() {
        handle_.token.cancel();
        std::unique_lock lock(m_);
        if (!cv_.wait_for(lock, GIVE_UP, [&] { return ended_; })) throw std::runtime_error("the stream never ended");
        std::vector<std::string> out(events_.begin() + taken_, events_.end());
        taken_ = events_.size();
        return out;
    }

private:
    ReplicationHandle start(const std::string& from, const std::string& to) {
        auto client = common::http::Client::create(io_.get_executor());
        if (!client) throw std::runtime_error(client.error().message);
        ReplicationOptions options{.poll_interval = 100ms, .retry = true, .use_checkpoints = true};
        return replication::start(io_.get_executor(), http_adapter_new(from, *client), http_adapter_new(to, *client),
                                  std::move(options));
    }

    boost::asio::awaitable<void> record() {
        for (;;) {
            auto event = co_await handle_.events.recv();
            std::lock_guard lock(m_);
            if (!event) {
                ended_ = true;
                cv_.notify_all();
                co_return;
            }
            events_.push_back(dorvikdb::testing::describe(*event));
            cv_.notify_all();
        }
    }

    boost::asio::io_context io_;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
    ReplicationHandle handle_;
    std::mutex m_;
    std::condition_variable cv_;
    std::vector<std::string> events_;  // guarded by m_
    size_t taken_ = 0;                 // guarded by m_
    bool ended_ = false;               // guarded by m_
    std::jthread thread_;              // last: joined before the rest goes
};

}  // namespace dorvikdb::replication::testing
