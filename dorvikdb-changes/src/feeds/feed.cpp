#include "dorvikdb/changes/feed.hpp"

#include "dorvikdb/changes/rows.hpp"

#include <common/async/select.hpp>
#include <common/try.hpp>

#include <algorithm>

namespace dorvikdb::changes {

namespace async = common::async;
using boost::asio::awaitable;

namespace {

constexpr std::size_t ROW_BUFFER = 128;

std::string empty_longpoll_reply(const Seq& since) { return changes_reply_text({}, since, 0); }

std::string last_seq_line(const Seq& since) {
    std::string line = "{\"last_seq\":";
    write_seq_value(line, since);
    line += ",\"pending\":0}\n";
    return line;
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

// What a feed holds while it runs, and where it stands between two pieces.
struct ChangesFeed::Live {
    enum class Step { batch, rows, wait, read };

    ChangesRequest request;
    ChangesContext context;
    ChangesBatch batch;
    async::WatchReceiver<std::uint64_t> subscription;
    std::optional<ChangeReceiver> store_changes;
    // Set by the first pull, so that the waits count from the moment the header is out.
    bool started = false;
    std::optional<async::Interval> heartbeat;
    std::optional<Instant> deadline;
    std::optional<std::uint64_t> remaining;
    std::size_t row = 0;
    Step step = Step::batch;
    bool ended = false;

    void start();
    // A feed of rows (not a longpoll) reads a short page at a time after a wake-up, and reads the next page at
    // once after a full one.
    std::optional<std::uint64_t> read_limit() const {
        if (request.feed == FeedMode::longpoll) return remaining;
        const std::uint64_t page =
            std::min<std::uint64_t>(std::max<std::size_t>(context.reply_page_rows, 1), LIVE_READ_ROWS);
        return remaining ? std::min(*remaining, page) : page;
    }
    std::optional<std::uint64_t> asked;  // the limit of the read that gave the batch
    // Ends the feed; `last` is its closing piece, if any.
    std::optional<std::string> end(std::optional<std::string> last = std::nullopt) {
        ended = true;
        return last;
    }
    // Its closing piece: the closing line of a continuous feed, nothing for an event stream.
    std::optional<std::string> close() {
        return end(request.feed == FeedMode::continuous ? std::optional(last_seq_line(request.since)) : std::nullopt);
    }
    // One step: a piece, or none when only the feed's position moved (or it ended).
    awaitable<std::optional<std::string>> advance(const async::CancelToken& gone);
    awaitable<std::optional<std::string>> enter_batch();
    std::optional<std::string> after_rows();
    awaitable<Wake> wait(const async::CancelToken& gone);
    awaitable<std::optional<std::string>> on_wake(Wake wake);
    // Takes every change message sent so far: the read that follows covers them.
    void take_store_changes() {
        if (!store_changes) return;
        for (;;) {
            auto message = store_changes->try_recv();
            if (!message && message.error().code != async::RecvErrc::lagged) return;
        }
    }
};

void ChangesFeed::Live::start() {
    started = true;
    const auto& clock = context.clock;
    const auto now = clock.now();
    const auto period = request.heartbeat.value_or(std::chrono::hours(1));
    heartbeat.emplace(clock, period, async::saturating_add(now, period));
    if (request.timeout) deadline = async::saturating_add(now, *request.timeout);
    remaining = request.limit;
}

awaitable<std::optional<std::string>> ChangesFeed::Live::enter_batch() {
    request.since = batch.last_seq;
    row = 0;
    if (request.feed == FeedMode::longpoll) {
        if (batch.results.empty()) {
            step = Step::wait;
            co_return std::nullopt;
        }
        const auto pending = co_await count_pending(context.db, request, batch);
        co_return end(changes_reply_text(batch.results, batch.last_seq, pending));
    }
    step = Step::rows;
    co_return std::nullopt;
}

std::optional<std::string> ChangesFeed::Live::after_rows() {
    step = Step::wait;
    const bool full = asked && batch.results.size() >= *asked;
    if (remaining) {
        const auto before = *remaining;
        const auto sent = static_cast<std::uint64_t>(batch.results.size());
        *remaining = before > sent ? before - sent : 0;
        if (before <= sent) return close();
    }
    if (!batch.results.empty() && request.timeout)
        deadline = async::saturating_add(context.clock.now(), *request.timeout);
    if (full && request.feed != FeedMode::longpoll) step = Step::read;
    return std::nullopt;
}

awaitable<Wake> ChangesFeed::Live::wait(const async::CancelToken& gone) {
    const auto& clock = context.clock;
    // A heartbeat restarts the fallback timer: it is counted afresh for every wait.
    const auto fallback = clock.now() + FEED_FALLBACK_READ;
    const bool from_store = store_changes.has_value();
    for (;;) {
        auto event = co_await async::select(
            async::Order::random, async::cancelled(gone), async::changed(subscription),
            async::deadline(clock, fallback), async::when(request.heartbeat.has_value(), async::tick(*heartbeat)),
            async::when(deadline.has_value(), async::deadline(clock, deadline.value_or(Instant{}))),
            async::when(from_store, async::branch::BroadcastRecv<ChangeEvent>{from_store ? &*store_changes : nullptr}));
        switch (event.index()) {
            case 0:
                co_return Wake::gone;
            case 1:
                if (!std::get<1>(event)) co_return Wake::close;
                // The store's own message for that write has woken the feed already (or will); a database
                // deleted through the server is the one news only the notifier brings.
                if (from_store && !context.is_deleted()) continue;
                co_return Wake::read;
            case 2:
                co_return Wake::read;
            case 3:
                co_return Wake::heartbeat;
            case 4:
                co_return Wake::timeout;
            default: {
                const auto& message = std::get<5>(event);
                co_return !message && message.error().code == async::RecvErrc::closed ? Wake::close : Wake::read;
            }
        }
    }
}

awaitable<std::optional<std::string>> ChangesFeed::Live::on_wake(Wake wake) {
    const bool longpoll = request.feed == FeedMode::longpoll;
    switch (wake) {
        case Wake::gone:
            co_return end();
        case Wake::heartbeat:
            co_return std::string(request.feed == FeedMode::eventsource ? EVENTSOURCE_HEARTBEAT : LINE_HEARTBEAT);
        case Wake::read: {
            // Seen before the read, so that a write landing during the read wakes the feed again.
            subscription.mark_seen();
            take_store_changes();
            if (context.is_deleted()) co_return longpoll ? end(empty_longpoll_reply(request.since)) : close();
            auto next_request = request;
            next_request.limit = read_limit();
            asked = next_request.limit;
            auto next = co_await fetch_changes_batch(context, next_request);
            // A longpoll client still gets a well-formed reply, with the position it asked from.
            if (!next) co_return longpoll ? end(empty_longpoll_reply(request.since)) : close();
            batch = std::move(*next);
            step = Step::batch;
            co_return std::nullopt;
        }
        case Wake::timeout:
            if (longpoll) co_return end(empty_longpoll_reply(request.since));
            co_return close();
        case Wake::close:
            co_return close();
    }
    co_return close();
}

awaitable<std::optional<std::string>> ChangesFeed::Live::advance(const async::CancelToken& gone) {
    switch (step) {
        case Step::batch:
            co_return co_await enter_batch();
        case Step::rows:
            if (row < batch.results.size()) co_return format_feed_row(request.feed, batch.results[row++]);
            co_return after_rows();
        case Step::read:
            co_return co_await on_wake(Wake::read);
        case Step::wait: {
            const Wake wake = co_await wait(gone);
            co_return co_await on_wake(wake);
        }
    }
    co_return end();
}

ChangesFeed::ChangesFeed(ChangesRequest request, ChangesContext context, ChangesBatch first,
                         async::WatchReceiver<std::uint64_t> subscription, std::optional<ChangeReceiver> store_changes)
    : mode_(request.feed),
      live_(std::make_unique<Live>(Live{std::move(request), std::move(context), std::move(first),
                                        std::move(subscription), std::move(store_changes)})) {}
ChangesFeed::ChangesFeed(ChangesFeed&&) noexcept = default;
ChangesFeed& ChangesFeed::operator=(ChangesFeed&&) noexcept = default;
ChangesFeed::~ChangesFeed() = default;

void ChangesFeed::first_read_limit(std::optional<std::uint64_t> limit) {
    if (live_) live_->asked = limit;
}

awaitable<std::optional<std::string>> ChangesFeed::next() {
    if (live_ && !live_->started) live_->start();
    while (live_ && !live_->ended && !gone_.is_cancelled()) {
        auto piece = co_await live_->advance(gone_);
        // Everything the feed holds goes the moment it ends, its closing piece still given.
        if (live_->ended) live_.reset();
        if (gone_.is_cancelled()) break;
        if (piece) co_return piece;
    }
    live_.reset();
    co_return std::nullopt;
}

DbResult<ChangesAnswer> respond_changes(ChangesRequest request, ChangesContext context) {
    // Before the first read: a write that lands while it runs still wakes the feed later.
    auto subscription = context.update_notifier->subscribe();
    auto store_changes = request.feed == FeedMode::normal ? std::nullopt : context.db.adapter()->subscribe();
    // A reply that may go out whole is read at most a page at a time: a first page that holds every row is
    // the reply; one that does not makes the reply go out page by page.
    const bool answers_now = request.feed == FeedMode::normal || request.feed == FeedMode::longpoll;
    const std::uint64_t page = std::max<std::size_t>(context.reply_page_rows, 1);
    const bool paged = answers_now && reads_in_pages(request) && (!request.limit || *request.limit > page);
    auto first_read = request;
    if (paged) first_read.limit = page;
    if (!answers_now) first_read.limit = request.limit ? std::min(*request.limit, page) : page;
    // The rows of a reply that goes out now are written in the reply object's form; a feed writes its own.
    first_read.sorted_rows = answers_now;
    CO_TRY_ASSIGN(batch, co_await fetch_changes_batch(context, first_read));
    if (paged && batch.results.size() >= page) {
        CO_TRY_ASSIGN(head, co_await read_head(context, request));
        co_return PagedReply{"application/json", ChangesPages(std::move(request), std::move(context), head)};
    }
    const bool direct =
        request.feed == FeedMode::normal || (request.feed == FeedMode::longpoll && !batch.results.empty());
    if (direct) {
        const auto pending = co_await count_pending(context.db, request, batch);
        co_return DirectReply{"application/json", changes_reply_text(batch.results, batch.last_seq, pending)};
    }
    std::string content_type = request.feed == FeedMode::eventsource ? "text/event-stream" : "application/json";
    const auto asked = first_read.limit;
    ChangesFeed feed(std::move(request), std::move(context), std::move(batch), std::move(subscription),
                     std::move(store_changes));
    feed.first_read_limit(asked);
    co_return StreamedReply{std::move(content_type), std::move(feed)};
}

}  // namespace dorvikdb::changes
