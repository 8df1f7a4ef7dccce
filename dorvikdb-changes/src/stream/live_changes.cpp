/*
 * Turns a store's changes into a sequence of events, one for each call of poll_live, which runs a
 * state machine over LiveChanges. Fetch reads a batch into buffer_, Drain hands out its rows, and
 * Wait sleeps until a commit message, a poll, a heartbeat or the timeout calls for action. Rows
 * found while waiting lead back to Drain; Done emits the closing event and Finished ends the
 * stream. The position since_ moves with the rows taken from the buffer and is where the next read
 * starts. The stop token is raced against the waits and reads.
 */
#include "dorvikdb/changes/stream.hpp"

#include <common/async/select.hpp>

#include <boost/asio/this_coro.hpp>

#include <algorithm>
#include <limits>

namespace dorvikdb::changes {

namespace async = common::async;
using boost::asio::awaitable;

namespace {

awaitable<std::expected<ChangesResponse, DbError>> read_changes(AdapterPtr adapter, ChangesQuery query) {
    co_return co_await adapter->changes(std::move(query));
}

bool has_rows(const std::vector<ChangeRow>& rows) { return !rows.empty(); }

}  // namespace

// Two numbers compare strictly. Once either is not a number, unequal positions with the same
// as_number count as later, so a textual position can still move on.
bool is_later_seq(const Seq& candidate, const Seq& current) {
    if (candidate.is_number() && current.is_number()) return candidate.as_number() > current.as_number();
    if (candidate == current) return false;
    return candidate.as_number() >= current.as_number();
}

// Doubles the interval for each failure up to a cap: 500 ms after 3 failures gives 500 ms * 8 = 4
// s, if both limits allow it.
Duration backoff_delay(Duration poll_interval, std::uint32_t failures) {
    const auto doublings = std::min(failures, BACKOFF_DOUBLINGS);
    const auto factor = Duration::rep{1} << doublings;
    // Checked by division, since the multiplication itself could overflow.
    if (poll_interval.count() > std::numeric_limits<Duration::rep>::max() / factor) return MAX_BACKOFF;
    return std::min(poll_interval * factor, MAX_BACKOFF);
}

LiveChanges::LiveChanges(AdapterPtr adapter, std::optional<ChangeReceiver> subscription, ChangesOptions options,
                         async::Clock clock, async::CancelToken stop)
    : options_(std::move(options)),
      adapter_(std::move(adapter)),
      subscription_(std::move(subscription)),
      clock_(std::move(clock)),
      stop_(std::move(stop)) {
    // Subscribing before the first read means that a commit landing during that read still leaves
    // a message to wake on.
    if (!subscription_) subscription_ = adapter_->subscribe();
    // Has to precede any next_query, which chooses limit and members by whether a filter is set.
    strip_docs_ = install_selector_filter(options_);
    since_ = options_.since;
    last_seq_ = options_.since;
    if (options_.heartbeat) heartbeat_deadline_ = async::saturating_add(clock_.now(), *options_.heartbeat);
}

ChangesQuery LiveChanges::next_query() const {
    ChangesQuery query;
    // The adapter cannot know which rows a filter keeps, so a filtered stream reads without a limit.
    if (!options_.filter && options_.limit) {
        // With a limit of 5 and 2 rows delivered, the next read asks for 3; the subtraction never
        // goes below 0.
        query.limit = *options_.limit > delivered_ ? *options_.limit - delivered_ : 0;
    }
    query.since = since_;
    query.doc_ids = options_.doc_ids;
    query.include_docs = options_.include_docs;
    query.conflicts = options_.conflicts;
    query.all_leaves = options_.style_all_docs;
    // A filter may read any member of the document.
    if (!options_.filter) query.doc_members = options_.doc_members;
    return query;
}

void LiveChanges::advance_since() {
    // A batch's last_seq may lie past its last row. Taking it over before the buffer is used up
    // would put since_ ahead of rows not yet handed out.
    if (is_later_seq(last_seq_, since_)) since_ = last_seq_;
}

std::optional<ChangeRow> LiveChanges::next_buffered() {
    while (read_position_ < buffer_.size()) {
        // Each buffered row is delivered once, so it is moved out rather than copied with its document.
        ChangeRow row = std::move(buffer_[read_position_++]);
        // Set before the filter runs, so rejected rows also move the position and are not read
        // again.
        since_ = row.seq;
        if (read_position_ == buffer_.size()) advance_since();
        if (options_.filter && !(*options_.filter)(row)) continue;
        // Only after the filter, which needs the document the caller did not ask for.
        if (strip_docs_) row.doc.reset();
        ++delivered_;
        return row;
    }
    return std::nullopt;
}

ChangeStreamEvent LiveChanges::on_fetch_error(DbError error) {
    // Stops at the maximum, because wrapping to 0 would look like a recovered stream.
    if (error_count_ < std::numeric_limits<std::uint32_t>::max()) ++error_count_;
    state_ = StreamState::Wait;
    const auto now = clock_.now();
    // A running timeout is kept, so repeated failures cannot put off the end of the stream.
    if (!timeout_deadline_ && options_.timeout) timeout_deadline_ = async::saturating_add(now, *options_.timeout);
    // The count is already raised here, so the first failure waits twice the poll interval.
    poll_deadline_ = now + backoff_delay(options_.poll_interval, error_count_);
    return event::Error{error.message()};
}

// Returns nullopt when stopped, an error when the read failed, and otherwise success with buffer_
// refilled. A failed read leaves since_ alone, so the retry asks from the same position.
awaitable<std::optional<std::expected<void, DbError>>> poll_fetch(LiveChanges& live) {
    // The read runs as its own task held in pending_read_; if one is still there, it is awaited
    // instead of starting a second.
    if (!live.pending_read_.valid()) {
        auto query = live.next_query();
        auto executor = co_await boost::asio::this_coro::executor;
        live.pending_read_ = async::spawn(std::move(executor), read_changes(live.adapter_, std::move(query)));
    }
    auto outcome =
        co_await async::select(async::Order::random, async::finished(live.pending_read_), async::cancelled(live.stop_));
    if (outcome.index() == 1) co_return std::nullopt;
    auto read = std::get<0>(std::move(outcome));
    live.pending_read_ = {};
    if (!read) co_return std::unexpected(std::move(read.error()));
    live.buffer_ = std::move(read->results);
    live.read_position_ = 0;
    live.last_seq_ = std::move(read->last_seq);
    // Back at 0, the wait listens to the subscription again instead of polling.
    live.error_count_ = 0;
    live.last_read_at_ = live.clock_.now();
    // With no rows, next_buffered never reaches a last row, so the position is moved here.
    if (live.buffer_.empty()) live.advance_since();
    co_return std::expected<void, DbError>{};
}

// The earliest deadline that applies, or nullopt when there is none and the caller must not arm a
// timer.
std::optional<Instant> LiveChanges::wake_time(bool polling) const {
    std::optional<Instant> wake;
    auto consider = [&wake](const std::optional<Instant>& at) {
        if (at && (!wake || *at < *wake)) wake = at;
    };
    if (polling) consider(poll_deadline_);
    consider(heartbeat_deadline_);
    consider(timeout_deadline_);
    return wake;
}

// Holds a read back until read_spacing has passed since the last successful one: with 100 ms
// spacing and a read at 0, a commit at 30 ms is read at 100 ms. False means that the stop token
// fired.
awaitable<bool> LiveChanges::space_read() {
    if (options_.read_spacing <= Duration::zero() || !last_read_at_) co_return true;
    const auto at = async::saturating_add(*last_read_at_, options_.read_spacing);
    if (clock_.now() >= at) co_return true;
    auto slept = co_await async::select(async::Order::random, async::deadline(clock_, at), async::cancelled(stop_));
    co_return slept.index() == 0;
}

awaitable<LiveChanges::ReadStep> LiveChanges::poll_read() {
    auto fetched = co_await poll_fetch(*this);
    // Set before the error check because on_fetch_error replaces it with the longer backoff
    // deadline.
    poll_deadline_ = clock_.now() + options_.poll_interval;
    if (!fetched) co_return ReadStep{.stopped = true};
    if (!*fetched) co_return ReadStep{.event = on_fetch_error(std::move(fetched->error()))};
    ReadStep out;
    if (has_rows(buffer_)) {
        state_ = StreamState::Drain;
        // Rows end the quiet period, even if the filter later rejects them all; Drain starts a new
        // timeout.
        timeout_deadline_.reset();
        if (idle_) {
            idle_ = false;
            out.event = event::Active{};
        }
    } else if (!idle_) {
        idle_ = true;
        out.event = event::Paused{};
    }
    co_return out;
}

// Returns an event to deliver, or nullopt once state_ has left Wait and poll_live must dispatch
// again.
awaitable<std::optional<ChangeStreamEvent>> LiveChanges::wait_step() {
    for (;;) {
        if (state_ != StreamState::Wait) co_return std::nullopt;
        const auto now = clock_.now();
        if (timeout_deadline_ && now >= *timeout_deadline_) {
            // One last read before giving up, so that changes already committed are sent rather
            // than lost to the timeout.
            auto fetched = co_await poll_fetch(*this);
            if (!fetched) {
                state_ = StreamState::Finished;
                co_return std::nullopt;
            }
            if (!*fetched) {
                // A failure here is final: the error is the last event and no Complete follows it.
                state_ = StreamState::Finished;
                co_return event::Error{fetched->error().message()};
            }
            if (!has_rows(buffer_)) {
                state_ = StreamState::Done;
                co_return std::nullopt;
            }
            state_ = StreamState::Drain;
            timeout_deadline_.reset();
            if (idle_) {
                idle_ = false;
                co_return event::Active{};
            }
            co_return std::nullopt;
        }
        if (heartbeat_deadline_ && now >= *heartbeat_deadline_) {
            // Counted from now, not from the missed deadline, so a late wake-up sends one
            // heartbeat rather than a burst.
            heartbeat_deadline_ = async::saturating_add(now, *options_.heartbeat);
            co_return event::Heartbeat{};
        }
        bool read_now = pending_read_.valid();
        if (!read_now) {
            // After a failed read the subscription is set aside until a read succeeds, so that
            // commits cannot cut the backoff short.
            const bool polling = !subscription_ || error_count_ > 0;
            const auto wake = wake_time(polling);
            if (polling) {
                auto slept = co_await async::select(
                    async::Order::random,
                    async::when(wake.has_value(), async::deadline(clock_, wake.value_or(Instant{}))),
                    async::cancelled(stop_));
                if (slept.index() == 1) {
                    state_ = StreamState::Finished;
                    co_return std::nullopt;
                }
                // The sleep may have ended for a heartbeat or the timeout; then nothing is read
                // and the next round handles it.
                read_now = poll_deadline_ && clock_.now() >= *poll_deadline_;
            } else {
                auto woken = co_await async::select(
                    async::Order::random, async::recv(*subscription_),
                    async::when(wake.has_value(), async::deadline(clock_, wake.value_or(Instant{}))),
                    async::cancelled(stop_));
                if (woken.index() == 2) {
                    state_ = StreamState::Finished;
                    co_return std::nullopt;
                }
                if (woken.index() == 0) {
                    auto& message = std::get<0>(woken);
                    if (!message && message.error().code == async::RecvErrc::closed) {
                        // No further commits can be announced, so the stream completes normally.
                        state_ = StreamState::Done;
                        co_return std::nullopt;
                    }
                    // A lagged receiver just receives again; a message means a commit.
                    if (message) {
                        const bool spaced = co_await space_read();
                        if (!spaced) {
                            state_ = StreamState::Finished;
                            co_return std::nullopt;
                        }
                        // The read about to start covers every commit announced so far. Draining
                        // after it instead could discard the message of a commit it missed.
                        drain_notifications(*subscription_);
                        read_now = true;
                    }
                }
            }
        }
        if (!read_now) continue;
        auto read = co_await poll_read();
        if (read.stopped) {
            state_ = StreamState::Finished;
            co_return std::nullopt;
        }
        if (read.event) co_return std::move(*read.event);
        // Rows that arrive while the stream is not idle give no event, but they still have to be
        // drained.
        if (state_ != StreamState::Wait) co_return std::nullopt;
    }
}

void drain_notifications(ChangeReceiver& subscription) {
    for (;;) {
        auto message = subscription.try_recv();
        // Lagging only means that older messages were lost, so draining goes on; an empty or
        // closed channel ends it.
        if (!message && message.error().code != async::RecvErrc::lagged) return;
    }
}

awaitable<std::optional<ChangeStreamEvent>> poll_live(LiveChanges& live) {
    for (;;) {
        // Checked on every round and ahead of the limit, so a stopped stream ends without a
        // Complete event.
        if (live.stop_.is_cancelled()) live.state_ = StreamState::Finished;
        // Tested before any state runs: a limit of 0 completes without a read, and rows a filtered
        // read buffered beyond the limit are not sent.
        if (live.options_.limit && live.delivered_ >= *live.options_.limit && live.state_ != StreamState::Finished) {
            live.state_ = StreamState::Done;
        }
        switch (live.state_) {
            case StreamState::Fetch: {
                auto fetched = co_await poll_fetch(live);
                if (!fetched) {
                    live.state_ = StreamState::Finished;
                    continue;
                }
                if (!*fetched) co_return live.on_fetch_error(std::move(fetched->error()));
                live.state_ = StreamState::Drain;
                continue;
            }
            case StreamState::Drain: {
                if (auto row = live.next_buffered()) co_return event::Change{std::move(*row)};
                live.state_ = StreamState::Wait;
                const auto now = live.clock_.now();
                live.poll_deadline_ = now + live.options_.poll_interval;
                // The timeout measures quiet time, starting when the last buffered row has been
                // handed out.
                if (!live.timeout_deadline_ && live.options_.timeout) {
                    live.timeout_deadline_ = async::saturating_add(now, *live.options_.timeout);
                }
                // Paused is reported once for each idle spell, not on every empty round.
                if (!live.idle_) {
                    live.idle_ = true;
                    co_return event::Paused{};
                }
                continue;
            }
            case StreamState::Wait:
                if (auto event = co_await live.wait_step()) co_return std::move(*event);
                continue;
            case StreamState::Done:
                // Moved on first, so that Complete is emitted once and the next call returns
                // nullopt.
                live.state_ = StreamState::Finished;
                co_return event::Complete{live.since_};
            case StreamState::Finished:
                co_return std::nullopt;
        }
    }
}

}  // namespace dorvikdb::changes
