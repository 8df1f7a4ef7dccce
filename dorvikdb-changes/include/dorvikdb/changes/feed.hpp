// The answer of a _changes request: one reply object for the normal feed (and a longpoll that finds rows at
// once), or a feed that the server pulls piece by piece once the header is out.
#pragma once

#include "dorvikdb/changes/batch.hpp"
#include "dorvikdb/changes/context.hpp"
#include "dorvikdb/changes/request.hpp"

#include <common/async/cancel_token.hpp>
#include <common/async/watch.hpp>

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace dorvikdb::changes {

inline constexpr Duration FEED_FALLBACK_READ = std::chrono::milliseconds(500);
inline constexpr std::string_view EVENTSOURCE_HEARTBEAT = "event: heartbeat\ndata: \n\n";
inline constexpr std::string_view LINE_HEARTBEAT = "\n";
static_assert(EVENTSOURCE_HEARTBEAT.size() == 25);
// A streamed feed's read after a wake-up asks for at most this many rows (a full read is followed by the next
// at once). A commit's wake-up finds a few rows, and a store answers a read this short on the feed's own
// thread, with no hand-over to its pool and back: on a busy machine each hand-over is a thread to wait for.
inline constexpr std::uint64_t LIVE_READ_ROWS = 100;

// One row framed for the feed: a line for continuous, an event (data and id) for eventsource.
std::string format_feed_row(FeedMode mode, const ChangeRow& row);

// A streamed feed, pulled once the header has been written: each `next` waits for and gives one piece, so
// nothing runs ahead of the client. It owns the request, the state copy, the first batch and the subscriptions
// taken before that batch was read, and lets all of them go the moment it ends. A store that sends change
// messages wakes the feed itself, whoever wrote; the server's notifier then only tells that it went away.
class ChangesFeed {
public:
    ChangesFeed(ChangesRequest request, ChangesContext context, ChangesBatch first,
                common::async::WatchReceiver<std::uint64_t> subscription,
                std::optional<ChangeReceiver> store_changes = std::nullopt);
    ChangesFeed(ChangesFeed&&) noexcept;
    ChangesFeed& operator=(ChangesFeed&&) noexcept;
    ~ChangesFeed();

    FeedMode mode() const { return mode_; }
    // The limit the first batch was read with: a full first batch is followed by the next read at once.
    void first_read_limit(std::optional<std::uint64_t> limit);
    // The next piece of the body: a row, a heartbeat, the closing line or the longpoll reply. None once the feed
    // ended (the limit, the timeout, a deleted database, a failed read) or the client went away; a client that
    // went away gets nothing more, not even the closing line. Not to be called while a call is pending.
    boost::asio::awaitable<std::optional<std::string>> next();
    // Cancelling it tells the feed that the client went away: a pending `next` ends at once.
    common::async::CancelToken gone() const { return gone_; }

private:
    struct Live;

    FeedMode mode_;
    common::async::CancelToken gone_;
    std::unique_ptr<Live> live_;  // none once the feed ended
};

// A normal reply too long for one read: its head (last_seq and pending, which come before the rows) is
// found first by a read of the rows without documents, then the rows are read and given one page at a time, up
// to the row and the sequence the head names. The server holds one page, whatever the reply's length.
class ChangesPages {
public:
    using Head = ReplyHead;
    ChangesPages(ChangesRequest request, ChangesContext context, Head head);
    ChangesPages(ChangesPages&&) noexcept;
    ChangesPages& operator=(ChangesPages&&) noexcept;
    ~ChangesPages();

    // The next piece: the head, a page of rows, the close. None once the reply ended, the client went away or a
    // read failed (the body is then cut short, so no client takes it for a whole reply).
    boost::asio::awaitable<std::optional<std::string>> next();
    common::async::CancelToken gone() const { return gone_; }

private:
    struct State;

    common::async::CancelToken gone_;
    std::unique_ptr<State> state_;  // none once the reply ended
};

struct DirectReply {
    std::string content_type;  // "application/json"
    std::string body;          // compact JSON, no line feed after it
};
struct StreamedReply {
    std::string content_type;  // "text/event-stream" for eventsource, else "application/json"
    ChangesFeed feed;
};
struct PagedReply {
    std::string content_type;  // "application/json"
    ChangesPages pages;
};
using ChangesAnswer = std::variant<DirectReply, StreamedReply, PagedReply>;

// Subscribes to the notifier, reads the first batch, and answers at once or hands everything to the feed. A
// failed first read is an error before any byte of the reply exists.
DbResult<ChangesAnswer> respond_changes(ChangesRequest request, ChangesContext context);

}  // namespace dorvikdb::changes
