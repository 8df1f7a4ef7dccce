// Replication between two document servers on loopback, through the remote adapter on both sides: the
// revision trees agree in both directions, a second run moves nothing, a restart resumes from the checkpoint.
#include "support.hpp"

#include <loopback.hpp>

#include <dorvikdb/adapter_http/http_adapter.hpp>

#include <common/http_client.hpp>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>

#include <fmt/format.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

namespace dorvikdb::replication {
namespace {

using namespace std::chrono_literals;
using dorvikdb::server::testing::LoopbackServer;
using dorvikdb::testing::describe;
using dorvikdb::testing::put_doc;
using dorvikdb::testing::put_replicated;
using dorvikdb::testing::run;
using dorvikdb::testing::tree_snapshot;
using dorvikdb::testing::write_docs;
using ::testing::ElementsAre;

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
    Replication(const Remote& from, const Remote& to) : work_(io_.get_executor()), handle_(start(from, to)) {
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
    ReplicationHandle start(const Remote& from, const Remote& to) {
        auto client = common::http::Client::create(io_.get_executor());
        if (!client) throw std::runtime_error(client.error().message);
        ReplicationOptions options{.poll_interval = 100ms, .retry = true, .use_checkpoints = true};
        return replication::start(io_.get_executor(), http_adapter_new(from.url(), *client),
                                  http_adapter_new(to.url(), *client), std::move(options));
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
            events_.push_back(describe(*event));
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

TEST(Remote, PushAndPullBetweenTwoServersKeepTheTreesEqual) {
    Remote a;
    Remote b;
    dorvikdb::testing::fill_mixed(a.local());
    {
        Replication push(a, b);
        EXPECT_THAT(push.until_paused(), ElementsAre("Active", "Progress 4/5/0/0", "CaughtUp 7", "Paused"));
        EXPECT_EQ(tree_snapshot(b.local()), tree_snapshot(a.local()));
        EXPECT_THAT(push.stop(), ElementsAre("Complete 4/5 at 7"));
    }
    {
        // The same replication again finds its checkpoint and has nothing to move.
        Replication again(a, b);
        EXPECT_THAT(again.until_paused(), ElementsAre("Active", "CaughtUp 7", "Paused"));
    }

    // New work on the other side: another conflicting branch, a deletion, a new attachment.
    put_replicated(b.local(), "conflicted", 3, "dbx", {{"side", "d"}});
    const auto live = tree_snapshot(b.local()).at("live").begin()->first;
    put_doc(b.local(), "live", {}, live, true);
    const auto rev = put_doc(b.local(), "menu", {{"kind", "menu"}});
    ASSERT_TRUE(run(b.local().put_attachment("menu", "card.txt", rev, "lahmacun", "text/plain"))->ok);
    {
        Replication pull(b, a);
        const auto events = pull.until_paused();
        EXPECT_EQ(events.front(), "Active");
        EXPECT_EQ(events.back(), "Paused");
        EXPECT_EQ(tree_snapshot(a.local()), tree_snapshot(b.local()));
        EXPECT_EQ(tree_snapshot(a.local()).at("conflicted").size(), 3u);
    }
}

TEST(Remote, LiveReplicationPicksUpLaterChangesAndRestartsFromTheCheckpoint) {
    Remote a;
    Remote b;
    write_docs(a.local(), 5);
    {
        Replication push(a, b);
        EXPECT_THAT(push.until_paused(), ElementsAre("Active", "Progress 5/5/0/0", "CaughtUp 5", "Paused"));
        // The remote source is long-polled: a later write reaches the target without a new replication.
        write_docs(a.local(), 1, 5);
        EXPECT_THAT(push.until_paused(), ElementsAre("Active", "Progress 1/1/0/0", "CaughtUp 6", "Paused"));
    }
    write_docs(a.local(), 3, 6);
    Replication restarted(a, b);
    EXPECT_THAT(restarted.until_paused(), ElementsAre("Active", "Progress 3/3/0/0", "CaughtUp 9", "Paused"));
    EXPECT_EQ(tree_snapshot(b.local()), tree_snapshot(a.local()));
}

}  // namespace
}  // namespace dorvikdb::replication
