// The answer of a _changes request: one reply object for the normal feed (and a longpoll that finds rows at
// once), or a feed streamed to a sink that the server supplies once the header is out.
#pragma once

#include "dorvikdb/changes/batch.hpp"
#include "dorvikdb/changes/context.hpp"
#include "dorvikdb/changes/request.hpp"

#include <common/async/cancel_token.hpp>
#include <common/async/watch.hpp>

#include <boost/asio/awaitable.hpp>

#include <expected>
#include <string>
#include <string_view>
#include <variant>

namespace dorvikdb::changes {

inline constexpr Duration FEED_FALLBACK_READ = std::chrono::milliseconds(500);
inline constexpr std::string_view EVENTSOURCE_HEARTBEAT = "event: heartbeat\ndata: \n\n";
inline constexpr std::string_view LINE_HEARTBEAT = "\n";
static_assert(EVENTSOURCE_HEARTBEAT.size() == 25);

struct ClientGone {};

// Where a streamed body goes: the response body of one connection.
class FeedSink {
public:
    virtual ~FeedSink() = default;
    virtual boost::asio::awaitable<std::expected<void, ClientGone>> write(std::string_view piece) = 0;
    virtual boost::asio::awaitable<std::expected<void, ClientGone>> flush() = 0;
    // Cancelled once the client has gone away, so that a waiting feed ends without writing.
    virtual common::async::CancelToken gone() const = 0;
};

// One row framed for the feed: a line for continuous, an event (data and id) for eventsource.
std::string format_feed_row(FeedMode mode, const ChangeRow& row);

// A streamed feed, ready to run once the header has been written. It owns the request, the state copy, the
// first batch and the notifier subscription taken before that batch was read.
class ChangesFeed {
public:
    ChangesFeed(ChangesRequest request, ChangesContext context, ChangesBatch first,
                common::async::WatchReceiver<std::uint64_t> subscription)
        : request_(std::move(request)),
          context_(std::move(context)),
          batch_(std::move(first)),
          subscription_(std::move(subscription)) {}

    FeedMode mode() const { return request_.feed; }
    // Streams until the limit, the timeout, a deleted database, a failed read or the client going away; a
    // client that went away gets nothing more, not even the closing line.
    boost::asio::awaitable<void> run(FeedSink& sink) &&;

private:
    ChangesRequest request_;
    ChangesContext context_;
    ChangesBatch batch_;
    common::async::WatchReceiver<std::uint64_t> subscription_;
};

struct DirectReply {
    std::string content_type;  // "application/json"
    std::string body;          // compact JSON, no line feed after it
};
struct StreamedReply {
    std::string content_type;  // "text/event-stream" for eventsource, else "application/json"
    ChangesFeed feed;
};
using ChangesAnswer = std::variant<DirectReply, StreamedReply>;

// Subscribes to the notifier, reads the first batch, and answers at once or hands everything to the feed. A
// failed first read is an error before any byte of the reply exists.
DbResult<ChangesAnswer> respond_changes(ChangesRequest request, ChangesContext context);

}  // namespace dorvikdb::changes
