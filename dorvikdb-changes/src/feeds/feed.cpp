#include "dorvikdb/changes/feed.hpp"

#include "dorvikdb/changes/rows.hpp"

#include <common/async/select.hpp>
#include <common/try.hpp>

namespace dorvikdb::changes {

namespace async = common::async;
using boost::asio::awaitable;

namespace {

constexpr std::size_t ROW_BUFFER = 128;

// Whether the client took the piece.
awaitable<bool> write_and_flush(FeedSink& sink, std::string_view piece) {
    const auto written = co_await sink.write(piece);
    if (!written) co_return false;
    const auto flushed = co_await sink.flush();
    co_return flushed.has_value();
}

awaitable<void> send_piece(FeedSink& sink, std::string_view piece) {
    // The feed ends after this piece whatever happens, so a client that went away is no error here.
    co_await write_and_flush(sink, piece);
}

std::string empty_longpoll_reply(const Seq& since) { return reply_text(changes_reply_object({}, since, 0)); }

awaitable<void> send_last_seq_line(FeedSink& sink, const Seq& since, FeedMode mode) {
    if (mode != FeedMode::continuous) co_return;
    std::string line = "{\"last_seq\":";
    write_seq_value(line, since);
    line += ",\"pending\":0}\n";
    co_await send_piece(sink, line);
}

enum class Wake { gone, read, heartbeat, timeout, close };

}  // namespace

std::string format_feed_row(FeedMode mode, const ChangeRow& row) {
    std::string out;
    out.reserve(ROW_BUFFER);
    if (mode == FeedMode::eventsource) {
        out += "data: ";
        write_changes_row(out, row);
        out += "\nid: ";
        write_seq_value(out, row.seq);
        out += "\n\n";
    } else {
        write_changes_row(out, row);
        out += '\n';
    }
    return out;
}

awaitable<void> ChangesFeed::run(FeedSink& sink) && {
    // Taken over by the frame, so that everything the feed holds goes the moment it ends.
    auto request = std::move(request_);
    auto context = std::move(context_);
    auto batch = std::move(batch_);
    auto subscription = std::move(subscription_);
    const auto mode = request.feed;
    const auto& clock = context.clock;
    const auto start = clock.now();
    const bool has_heartbeat = request.heartbeat.has_value();
    const auto period = request.heartbeat.value_or(std::chrono::hours(1));
    async::Interval heartbeat(clock, period, async::saturating_add(start, period));
    std::optional<Instant> deadline;
    if (request.timeout) deadline = async::saturating_add(start, *request.timeout);
    auto remaining = request.limit;
    const auto gone = sink.gone();

    for (;;) {
        request.since = batch.last_seq;
        if (mode == FeedMode::longpoll && !batch.results.empty()) {
            const auto pending = co_await count_pending(context.db, request, batch);
            co_await send_piece(sink, reply_text(changes_reply_object(batch.results, batch.last_seq, pending)));
            co_return;
        }
        if (mode != FeedMode::longpoll) {
            if (!batch.results.empty()) {
                for (const auto& row : batch.results) {
                    const auto written = co_await sink.write(format_feed_row(mode, row));
                    if (!written) co_return;
                }
                const auto flushed = co_await sink.flush();
                if (!flushed) co_return;
            }
            if (remaining) {
                const auto before = *remaining;
                const auto sent = static_cast<std::uint64_t>(batch.results.size());
                *remaining = before > sent ? before - sent : 0;
                if (before <= sent) {
                    co_await send_last_seq_line(sink, request.since, mode);
                    co_return;
                }
            }
            if (!batch.results.empty() && request.timeout)
                deadline = async::saturating_add(clock.now(), *request.timeout);
        }

        Wake wake = Wake::read;
        for (;;) {
            const auto fallback = clock.now() + FEED_FALLBACK_READ;
            auto event = co_await async::select(
                async::Order::random, async::cancelled(gone), async::changed(subscription),
                async::deadline(clock, fallback), async::when(has_heartbeat, async::tick(heartbeat)),
                async::when(deadline.has_value(), async::deadline(clock, deadline.value_or(Instant{}))));
            switch (event.index()) {
                case 0:
                    wake = Wake::gone;
                    break;
                case 1:
                    wake = std::get<1>(event) ? Wake::read : Wake::close;
                    break;
                case 2:
                    wake = Wake::read;
                    break;
                case 3:
                    wake = Wake::heartbeat;
                    break;
                default:
                    wake = Wake::timeout;
                    break;
            }
            if (wake != Wake::heartbeat) break;
            const auto beat = mode == FeedMode::eventsource ? EVENTSOURCE_HEARTBEAT : LINE_HEARTBEAT;
            const bool taken = co_await write_and_flush(sink, beat);
            if (!taken) co_return;
        }
        if (wake == Wake::gone) co_return;
        if (wake == Wake::read) {
            // Seen before the read, so that a write landing during the read wakes the feed again.
            subscription.mark_seen();
            if (context.is_deleted()) wake = mode == FeedMode::longpoll ? Wake::timeout : Wake::close;
        }
        if (wake == Wake::read) {
            auto next_request = request;
            next_request.limit = remaining;
            auto next = co_await fetch_changes_batch(context, next_request);
            if (next) {
                batch = std::move(*next);
                continue;
            }
            // A longpoll client still gets a well-formed reply, with the position it asked from.
            wake = mode == FeedMode::longpoll ? Wake::timeout : Wake::close;
        }
        if (wake == Wake::timeout && mode == FeedMode::longpoll) {
            co_await send_piece(sink, empty_longpoll_reply(request.since));
            co_return;
        }
        co_await send_last_seq_line(sink, request.since, mode);
        co_return;
    }
}

DbResult<ChangesAnswer> respond_changes(ChangesRequest request, ChangesContext context) {
    // Before the first read: a write that lands while it runs still wakes the feed later.
    auto subscription = context.update_notifier->subscribe();
    CO_TRY_ASSIGN(batch, co_await fetch_changes_batch(context, request));
    const bool direct =
        request.feed == FeedMode::normal || (request.feed == FeedMode::longpoll && !batch.results.empty());
    if (direct) {
        const auto pending = co_await count_pending(context.db, request, batch);
        co_return DirectReply{"application/json",
                              reply_text(changes_reply_object(batch.results, batch.last_seq, pending))};
    }
    std::string content_type = request.feed == FeedMode::eventsource ? "text/event-stream" : "application/json";
    co_return StreamedReply{
        std::move(content_type),
        ChangesFeed(std::move(request), std::move(context), std::move(batch), std::move(subscription))};
}

}  // namespace dorvikdb::changes
