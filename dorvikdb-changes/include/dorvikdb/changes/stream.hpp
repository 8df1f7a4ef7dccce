// The live change stream: follows one database inside the process and hands every change to its consumer
// shortly after the commit. Between reads it sleeps on the store's change broadcast, or polls a store that
// has none; failed reads are retried with a doubling back-off.
#pragma once

#include <dorvikdb/adapter.hpp>

#include <common/async/cancel_token.hpp>
#include <common/async/channel.hpp>
#include <common/async/clock.hpp>
#include <common/async/task.hpp>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/json/value.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace dorvikdb::changes {

using Duration = common::async::Clock::duration;
using Instant = common::async::Clock::time_point;
using ChangeFilter = std::function<bool(const ChangeRow&)>;

inline constexpr std::size_t STREAM_CHANNEL_CAPACITY = 64;
inline constexpr Duration MAX_BACKOFF = std::chrono::seconds(60);
inline constexpr std::uint32_t BACKOFF_DOUBLINGS = 8;

struct ChangesOptions {
    std::optional<std::uint64_t> limit;  // the stream completes after this many changes
    Seq since;
    std::optional<std::vector<std::string>> doc_ids;
    Duration poll_interval = std::chrono::milliseconds(250);  // also the base of the error back-off
    std::optional<Duration> timeout;                          // completes after this long idle
    std::optional<Duration> heartbeat;
    // A live stream woken by a commit reads no sooner than this after its last read, so the commits of a
    // burst are read together, in one read, rather than one read each.
    Duration read_spacing = Duration::zero();
    std::optional<boost::json::value> selector;
    std::shared_ptr<const ChangeFilter> filter;
    // With include_docs and no filter: the consumer reads only these top-level members of each document, so
    // the store may give just those (ChangesQuery::doc_members).
    std::optional<std::vector<std::string>> doc_members;
    bool live = false;
    bool include_docs = false;
    bool conflicts = false;
    bool style_all_docs = false;
};

namespace event {
struct Change {
    ChangeRow row;
};
struct Error {
    std::string message;  // the display text of the read's DbError
};
struct Paused {};
struct Active {};
struct Heartbeat {};
struct Complete {
    Seq since;
};
}  // namespace event
using ChangeStreamEvent =
    std::variant<event::Change, event::Error, event::Paused, event::Active, event::Heartbeat, event::Complete>;

enum class StreamState { Fetch, Drain, Wait, Done, Finished };

// The state of one stream, owned by its task alone; nothing in it is locked.
class LiveChanges {
public:
    // Without a subscription the adapter is asked for one. `stop` ends every wait (the stream's token).
    LiveChanges(AdapterPtr adapter, std::optional<ChangeReceiver> subscription, ChangesOptions options,
                common::async::Clock clock = common::async::Clock::steady(),
                common::async::CancelToken stop = common::async::CancelToken());

    // The next buffered row that passes the filter; none when the buffer is exhausted.
    std::optional<ChangeRow> next_buffered();
    // Arms the back-off; answers the Error event.
    ChangeStreamEvent on_fetch_error(DbError error);

    StreamState state() const { return state_; }
    const Seq& since() const { return since_; }
    std::uint32_t error_count() const { return error_count_; }
    std::optional<Instant> poll_deadline() const { return poll_deadline_; }

private:
    friend boost::asio::awaitable<std::optional<ChangeStreamEvent>> poll_live(LiveChanges& live);
    friend boost::asio::awaitable<std::optional<std::expected<void, DbError>>> poll_fetch(LiveChanges& live);

    using Read = std::expected<ChangesResponse, DbError>;

    ChangesQuery next_query() const;
    void advance_since();
    boost::asio::awaitable<std::optional<ChangeStreamEvent>> wait_step();
    struct ReadStep {
        bool stopped = false;
        std::optional<ChangeStreamEvent> event;
    };
    // The read of the wait step: after a broadcast message or at the poll time.
    boost::asio::awaitable<ReadStep> poll_read();
    std::optional<Instant> wake_time(bool polling) const;
    // Waits out the read spacing; false when stopped meanwhile.
    boost::asio::awaitable<bool> space_read();

    ChangesOptions options_;
    AdapterPtr adapter_;
    std::optional<ChangeReceiver> subscription_;
    common::async::Clock clock_;
    common::async::CancelToken stop_;
    std::vector<ChangeRow> buffer_;
    std::size_t read_position_ = 0;
    Seq since_;
    Seq last_seq_;
    std::optional<Instant> poll_deadline_;
    std::optional<Instant> timeout_deadline_;
    std::optional<Instant> heartbeat_deadline_;
    std::optional<Instant> last_read_at_;
    common::async::Task<Read> pending_read_;  // a read in flight survives an abandoned poll
    std::uint32_t error_count_ = 0;
    std::uint64_t delivered_ = 0;
    bool strip_docs_ = false;
    bool idle_ = false;
    StreamState state_ = StreamState::Fetch;
};

// The next event; none at the end of the stream, or once the stop token is cancelled.
boost::asio::awaitable<std::optional<ChangeStreamEvent>> poll_live(LiveChanges& live);
// One adapter read into the buffer; none when stopped while waiting (the read stays pending).
boost::asio::awaitable<std::optional<std::expected<void, DbError>>> poll_fetch(LiveChanges& live);

// Takes every message already queued, without waiting: a burst of commits costs one read.
void drain_notifications(ChangeReceiver& subscription);

// Moves the selector into the filter; answers whether documents are fetched only for the selector.
bool install_selector_filter(ChangesOptions& options);

// Whether `candidate` is a later position than `current`: by value for two numbers; otherwise by the numeric
// prefixes, equal prefixes counting as later (two equal texts do not).
bool is_later_seq(const Seq& candidate, const Seq& current);

// poll_interval × 2^min(failures, 8), capped at a minute.
Duration backoff_delay(Duration poll_interval, std::uint32_t failures);

struct ChangeStream {
    common::async::Receiver<ChangeRow> receiver;
    common::async::CancelToken token;  // cancelling it ends the stream; dropping it does not
};

// Starts the stream's task on `executor` and returns at once; the first read happens on the task.
ChangeStream start_stream(boost::asio::any_io_executor executor, AdapterPtr adapter, ChangesOptions options,
                          common::async::Clock clock = common::async::Clock::steady());

}  // namespace dorvikdb::changes
