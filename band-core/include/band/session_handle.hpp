// The one way into a band's session: its request queue with the reply wait, its connected flag, its events and
// its call lock. Made once per configured band together with the session task, which it never awaits.
#pragma once

#include "band/config.hpp"
#include "band/device_events.hpp"
#include "band/executor.hpp"
#include "band/timings.hpp"

#include "common/async/channel.hpp"
#include "common/async/clock.hpp"
#include "common/async/detail/waiter.hpp"
#include "common/async/mutex.hpp"
#include "common/async/watch.hpp"

#include <boost/asio/any_io_executor.hpp>

#include <array>
#include <cstddef>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace band {

inline constexpr std::size_t REQUEST_QUEUE_CAPACITY = 16;

enum class SessionErrorKind { Reconnecting, NotConnected, TaskStopped, ClosedWithoutReply, TimedOut, Failed };

struct SessionErrorEntry {
    SessionErrorKind kind;
    std::string_view name;
    std::string_view text;  // what a reply shows; `Failed` shows the text it carries
};

inline constexpr std::array SESSION_ERRORS{
    SessionErrorEntry{SessionErrorKind::Reconnecting, "Reconnecting", "band bağlı değil (yeniden bağlanıyor)"},
    SessionErrorEntry{SessionErrorKind::NotConnected, "NotConnected", "band bağlı değil"},
    SessionErrorEntry{SessionErrorKind::TaskStopped, "TaskStopped", "oturum görevi durdu"},
    SessionErrorEntry{SessionErrorKind::ClosedWithoutReply, "ClosedWithoutReply", "oturum yanıtsız kapandı"},
    SessionErrorEntry{SessionErrorKind::TimedOut, "TimedOut", "band yanıt vermedi"},
    SessionErrorEntry{SessionErrorKind::Failed, "Failed", ""},
};

namespace detail {
constexpr bool session_errors_in_order() {
    for (std::size_t i = 0; i < SESSION_ERRORS.size(); ++i) {
        if (static_cast<std::size_t>(SESSION_ERRORS[i].kind) != i) return false;
    }
    return true;
}
static_assert(session_errors_in_order(), "SESSION_ERRORS must list every kind in declaration order");
}  // namespace detail

struct SessionError {
    SessionErrorKind kind = SessionErrorKind::Failed;
    std::string failure;  // the action error's full text, for `Failed`

    static SessionError of(SessionErrorKind kind) { return {kind, {}}; }
    static SessionError failed(std::string text) { return {SessionErrorKind::Failed, std::move(text)}; }

    std::string text() const {
        if (kind == SessionErrorKind::Failed) return failure;
        return std::string(SESSION_ERRORS[static_cast<std::size_t>(kind)].text);
    }
    std::string_view name() const { return SESSION_ERRORS[static_cast<std::size_t>(kind)].name; }
    friend bool operator==(const SessionError&, const SessionError&) = default;
};

using SessionReply = std::expected<void, SessionError>;

namespace detail {

// One request's answer, decided once: by the session's reply, by the handle's reply limit, or as unanswered when
// the session let the request go. Whichever comes first holds.
struct ReplyCell {
    std::mutex m;
    std::optional<SessionReply> value;
    bool unanswered = false;
    common::async::detail::Notifier ready{m};

    bool settled() const { return value.has_value() || unanswered; }
    void answer(SessionReply reply) {
        common::async::detail::Completions done;
        std::lock_guard lk(m);
        if (settled()) return;
        value = std::move(reply);
        ready.notify_all_locked(done);
    }
    void abandon() {
        common::async::detail::Completions done;
        std::lock_guard lk(m);
        if (settled()) return;
        unanswered = true;
        ready.notify_all_locked(done);
    }
};

class ReplyDeadlines;

}  // namespace detail

// The sending side of one request's reply: answered at most once; a reply nobody waits for is dropped, and a
// sender dropped unanswered tells its waiter so.
class ReplySender {
public:
    explicit ReplySender(common::async::Sender<SessionReply> tx) : tx_(std::move(tx)) {}
    explicit ReplySender(std::shared_ptr<detail::ReplyCell> cell) : cell_(std::move(cell)) {}
    ReplySender(ReplySender&& o) noexcept : tx_(std::exchange(o.tx_, std::nullopt)), cell_(std::move(o.cell_)) {}
    ReplySender& operator=(ReplySender&& o) noexcept {
        if (this != &o) {
            drop();
            tx_ = std::exchange(o.tx_, std::nullopt);
            cell_ = std::move(o.cell_);
        }
        return *this;
    }
    ReplySender(const ReplySender&) = delete;
    ReplySender& operator=(const ReplySender&) = delete;
    ~ReplySender() { drop(); }

    void send(SessionReply reply) {
        if (tx_) {
            (void)tx_->try_send(std::move(reply));
        } else if (cell_) {
            cell_->answer(std::move(reply));
        }
        tx_.reset();
        cell_.reset();
    }

private:
    void drop() {
        if (cell_) cell_->abandon();
        cell_.reset();
        tx_.reset();
    }

    std::optional<common::async::Sender<SessionReply>> tx_;
    std::shared_ptr<detail::ReplyCell> cell_;
};

struct SessionRequest {
    BandAction action;
    ReplySender reply;
};

struct SessionOptions {
    common::async::Clock clock = common::async::Clock::steady();
    Timings timings{};
    WallClock wall = [] { return std::chrono::system_clock::now(); };
};

using CallResult = std::expected<CallOutcome, SessionError>;

class SessionHandle : public std::enable_shared_from_this<SessionHandle> {
public:
    struct Ends;
    explicit SessionHandle(Ends ends);
    ~SessionHandle();
    SessionHandle(const SessionHandle&) = delete;
    SessionHandle& operator=(const SessionHandle&) = delete;

    // Hands the action to the band's session and waits at most the reply limit (6 s) from the moment it was
    // queued. Safe from many tasks at once, each on its own strand (the reply wait completes on the caller's
    // executor; the one timer of all the handle's reply limits runs on that of a request that armed it);
    // waiting senders are queued in the order they began to wait.
    ble::Awaitable<SessionReply> request(BandAction action);
    bool is_connected() const;
    // Sees only events published from now on.
    EventSubscription subscribe() const;
    std::vector<DeviceEvent> copy_recent_events() const;
    std::size_t subscriptions() const;

    // One waiter call on this band: alert, listen until the wearer answers or the timeout runs out (counted
    // from the alert's success), end the alert unless the call was taken.
    ble::Awaitable<CallResult> call(std::string text, common::async::Clock::duration timeout);
    common::async::Mutex& call_lock() { return call_lock_; }
    const common::async::Clock& clock() const { return clock_; }

private:
    // Lock order: call_lock_ first (held across a whole call); the channels' and recent events' own locks are
    // leaves, taken only inside their operations.
    common::async::Mutex call_lock_;
    std::shared_ptr<RecentEvents> recent_events_;
    EventSender events_;
    common::async::Sender<SessionRequest> requests_;
    common::async::WatchReceiver<bool> connected_;
    common::async::Clock clock_;
    Timings timings_;
    // One timer for the reply limits of every request in flight.
    std::shared_ptr<detail::ReplyDeadlines> deadlines_;
};

struct SessionHandle::Ends {
    std::shared_ptr<RecentEvents> recent_events;
    EventSender events;
    common::async::Sender<SessionRequest> requests;
    common::async::WatchReceiver<bool> connected;
    common::async::Clock clock;
    Timings timings;
};

// Makes the channels, starts the band's session task on its own strand of `executor` and gives the handle.
std::shared_ptr<SessionHandle> start_session(boost::asio::any_io_executor executor,
                                             std::shared_ptr<ble::Adapter> adapter, BandDevice band,
                                             SessionOptions options = {});

}  // namespace band
