// A server-state stand-in on a real store, and a sink that records what a feed writes.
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

class RecordingSink final : public FeedSink {
public:
    std::vector<std::string> pieces;
    int flushes = 0;
    common::async::CancelToken client_gone;

    boost::asio::awaitable<std::expected<void, ClientGone>> write(std::string_view piece) override {
        if (client_gone.is_cancelled()) co_return std::unexpected(ClientGone{});
        pieces.emplace_back(piece);
        co_return std::expected<void, ClientGone>{};
    }
    boost::asio::awaitable<std::expected<void, ClientGone>> flush() override {
        if (client_gone.is_cancelled()) co_return std::unexpected(ClientGone{});
        ++flushes;
        co_return std::expected<void, ClientGone>{};
    }
    common::async::CancelToken gone() const override { return client_gone; }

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
    // Starts the feed of a streamed answer on the fixture's io_context.
    bool finished = false;
    void stream(ChangesAnswer answer, RecordingSink& sink) {
        auto* streamed = std::get_if<StreamedReply>(&answer);
        ASSERT_NE(streamed, nullptr) << "a direct reply";
        boost::asio::co_spawn(io, run_feed(std::move(streamed->feed), sink, finished), boost::asio::detached);
    }
    static boost::asio::awaitable<void> run_feed(ChangesFeed feed, RecordingSink& sink, bool& finished) {
        co_await std::move(feed).run(sink);
        finished = true;
    }
    // The winning revision of document "d<n>".
    std::string rev_of(int n) const {
        auto doc = testing::run(store->get(fmt::format("d{:03}", n), GetOptions{}));
        return doc->rev->to_string();
    }
};

}  // namespace dorvikdb::changes
