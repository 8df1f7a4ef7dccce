// A server-state stand-in on a real store, and a client that records what it pulls from a feed.
#pragma once

#include "dorvikdb/changes/feed.hpp"
#include "dorvikdb/testing/store.hpp"

#include <common/async/clock.hpp>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include <fmt/format.h>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

namespace dorvikdb::changes {

using testing::J;

// Pulls a feed the way a session does, recording every piece; cancelling `client_gone` is the client leaving.
struct RecordingClient {
    std::vector<std::string> pieces;
    common::async::CancelToken client_gone;

    std::string bytes() const {
        std::string out;
        for (const auto& piece : pieces) out += piece;
        return out;
    }
};

struct FeedFixture : ::testing::Test {
    explicit FeedFixture(common::async::Clock clock = common::async::Clock::manual())
        : clock(std::move(clock)), t0(this->clock.now()) {}

    boost::asio::io_context io;
    common::async::Clock clock;
    const common::async::Clock::time_point t0;
    std::shared_ptr<TlvdAdapter> store = testing::memory_adapter();
    std::shared_ptr<testing::FaultyAdapter> adapter = std::make_shared<testing::FaultyAdapter>(store);
    std::shared_ptr<std::atomic<bool>> deleted = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<UpdateNotifier> notifier = std::make_shared<UpdateNotifier>(0);

    ChangesContext context() const { return ChangesContext{"pos", Database(adapter), deleted, notifier, clock}; }

    // What the server does after a successful writing request.
    void notify() {
        notifier->send_modify([](std::uint64_t& v) { ++v; });
    }
    void write(int count, int first) { testing::write_docs(*store, count, first); }

    void run_until(common::async::Clock::time_point at) {
        common::async::run_in_virtual_time(io, clock, at);
        clock.advance_to(at);
        io.restart();
    }
    void settle() { run_until(clock.now()); }

    ChangesRequest request(FeedMode feed, ChangesParams params = {}) {
        auto parsed = testing::run(parse_changes_request(params, context(), nullptr));
        EXPECT_TRUE(parsed);
        parsed->feed = feed;
        return *parsed;
    }
    ChangesAnswer respond(ChangesRequest request) {
        auto answer = testing::run(respond_changes(std::move(request), context()));
        if (!answer) throw std::runtime_error(answer.error().message());
        return std::move(*answer);
    }
    // Starts pulling the feed of a streamed answer on the fixture's io_context.
    bool finished = false;
    void stream(ChangesAnswer answer, RecordingClient& client) {
        auto* streamed = std::get_if<StreamedReply>(&answer);
        ASSERT_NE(streamed, nullptr) << "a direct reply";
        client.client_gone = streamed->feed.gone();
        boost::asio::co_spawn(io, pull(std::move(streamed->feed), client, finished), boost::asio::detached);
    }
    // The feed lives in this frame only, so that it is gone once the pulling ends.
    static boost::asio::awaitable<void> pull(ChangesFeed feed, RecordingClient& client, bool& finished) {
        for (;;) {
            auto piece = co_await feed.next();
            if (!piece) break;
            client.pieces.push_back(std::move(*piece));
        }
        finished = true;
    }
    // The winning revision of document "d<n>".
    std::string rev_of(int n) const {
        auto doc = testing::run(store->get(fmt::format("d{:03}", n), GetOptions{}));
        return doc->rev->to_string();
    }
};

}  // namespace dorvikdb::changes
