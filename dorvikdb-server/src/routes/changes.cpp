#include "dorvikdb/server/errors.hpp"
#include "extract/extract.hpp"
#include "extract/query.hpp"
#include "lib/user.hpp"
#include "routes/handlers.hpp"

#include <dorvikdb/changes/feed.hpp>

#include <common/async/channel.hpp>
#include <common/log.hpp>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/this_coro.hpp>

namespace dorvikdb::server::routes {

namespace {

namespace asio = boost::asio;
using common::async::CancelToken;

constexpr std::size_t FEED_CHANNEL_CAPACITY = 16;

using Sent = std::expected<void, changes::ClientGone>;

// The feed's end of the body. `gone` is cancelled once the body is dropped or the session saw the client leave;
// a send then fails at once, even one waiting for room.
class ChannelSink final : public changes::FeedSink {
public:
    ChannelSink(common::async::Sender<std::string> sender, CancelToken gone)
        : sender_(std::move(sender)), gone_(std::move(gone)) {}

    asio::awaitable<Sent> write(std::string_view piece) override {
        if (gone_.is_cancelled()) co_return std::unexpected(changes::ClientGone{});
        std::string chunk(piece);
        auto sent = co_await sender_.send(std::move(chunk));
        if (!sent) co_return std::unexpected(changes::ClientGone{});
        co_return Sent{};
    }
    // Does not wait: up to FEED_CHANNEL_CAPACITY chunks may still sit in the channel, unsent, when it returns.
    asio::awaitable<Sent> flush() override {
        if (gone_.is_cancelled()) co_return std::unexpected(changes::ClientGone{});
        co_return Sent{};
    }
    CancelToken gone() const override { return gone_; }

private:
    common::async::Sender<std::string> sender_;
    CancelToken gone_;
};

// The body's end: the chunks in sending order, ending when the feed drops its sender.
class FeedBody final : public ReplyStream {
public:
    FeedBody(common::async::Receiver<std::string> receiver, CancelToken gone)
        : receiver_(std::move(receiver)), gone_(std::move(gone)) {}
    ~FeedBody() override { gone_.cancel(); }

    asio::awaitable<std::optional<std::string>> next() override {
        auto chunk = co_await receiver_.recv();
        if (gone_.is_cancelled()) co_return std::nullopt;
        co_return chunk;
    }
    void client_gone() override {
        gone_.cancel();
        receiver_.close();
    }

private:
    common::async::Receiver<std::string> receiver_;
    CancelToken gone_;
};

asio::awaitable<void> run_feed(changes::ChangesFeed feed, std::shared_ptr<ChannelSink> sink) {
    co_await std::move(feed).run(*sink);
}

// Starts the feed task beside the reply; the reply holds only the receiving end.
Reply streamed_reply(changes::StreamedReply streamed, const asio::any_io_executor& executor) {
    auto [sender, receiver] = common::async::make_channel<std::string>(FEED_CHANNEL_CAPACITY);
    CancelToken gone;
    auto sink = std::make_shared<ChannelSink>(std::move(sender), gone);
    asio::co_spawn(executor, run_feed(std::move(streamed.feed), std::move(sink)), [](std::exception_ptr e) {
        if (!e) return;
        try {
            std::rethrow_exception(e);
        } catch (const std::exception& ex) {
            common::log_error("server", "changes feed ended by an exception: {}", ex.what());
        }
    });
    Reply reply;
    reply.headers.set("Content-Type", std::move(streamed.content_type));
    reply.stream = std::make_shared<FeedBody>(std::move(receiver), std::move(gone));
    return reply;
}

changes::ChangesParams feed_params(ChangesParams p) {
    return changes::ChangesParams{std::move(p.since),
                                  p.limit,
                                  p.descending,
                                  p.include_docs,
                                  std::move(p.style),
                                  p.conflicts,
                                  std::move(p.doc_ids),
                                  std::move(p.filter),
                                  std::move(p.selector),
                                  std::move(p.feed),
                                  p.timeout,
                                  std::move(p.heartbeat)};
}

changes::ChangesContext feed_context(const Context& context) {
    const ServerState& state = *context.state;
    changes::ChangesContext out{state.db_name(), user_db(context), state.deleted_flag(), state.update_notifier()};
    out.selector_index = state.selector_index();
    return out;
}

awaitable<Reply> answer_changes(const Context& context, ChangesParams params, const boost::json::value* body) {
    changes::ChangesContext feed = feed_context(context);
    changes::ChangesParams parsed = feed_params(std::move(params));
    auto request = co_await changes::changes_request(context.param("db"), std::move(parsed), feed, body);
    if (!request) co_return db_error_response(request.error());
    auto answer = co_await changes::respond_changes(std::move(*request), std::move(feed));
    if (!answer) co_return db_error_response(answer.error());
    if (auto* direct = std::get_if<changes::DirectReply>(&*answer)) {
        Reply reply = json_text_reply(200, std::move(direct->body));
        reply.headers.set("Content-Type", std::move(direct->content_type));
        co_return reply;
    }
    auto executor = co_await asio::this_coro::executor;
    co_return streamed_reply(std::move(std::get<changes::StreamedReply>(*answer)), executor);
}

}  // namespace

awaitable<Reply> get_changes(Request& request, Context& context) {
    auto params = from_query<ChangesParams>(request.query);
    if (!params) co_return query_refusal(std::move(params.error()));
    co_return co_await answer_changes(context, std::move(*params), nullptr);
}

awaitable<Reply> post_changes(Request& request, Context& context) {
    auto params = from_query<ChangesParams>(request.query);
    if (!params) co_return query_refusal(std::move(params.error()));
    auto body = co_await json_body_extractor(request, context);
    if (!body) co_return std::move(body.error());
    const boost::json::value& value = *body;
    co_return co_await answer_changes(context, std::move(*params), &value);
}

}  // namespace dorvikdb::server::routes
