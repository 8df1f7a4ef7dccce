#include "band/session_handle.hpp"

#include "band/session_loop.hpp"

#include "moving_deadline.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <cstdint>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

namespace band {

namespace a = common::async;

namespace detail {

// The reply limits of the requests in flight, all served by one moving deadline: requests come in the order of
// their limits, so the armed timer is nearly always the earliest already, and a request answered in time leaves
// nothing to cancel.
class ReplyDeadlines : public std::enable_shared_from_this<ReplyDeadlines> {
public:
    using Key = std::pair<a::Clock::time_point, std::uint64_t>;

    explicit ReplyDeadlines(a::Clock clock) : clock_(std::move(clock)) {}

    Key add(a::Clock::time_point at, const std::shared_ptr<ReplyCell>& cell, boost::asio::any_io_executor executor) {
        // Under the lock, so that two requests queued at once cannot leave the later limit armed alone.
        std::lock_guard lk(m_);
        const Key key{at, next_id_++};
        pending_.emplace(key, Entry{cell, executor});
        if (pending_.begin()->first == key) timer()->set(at, std::move(executor));
        return key;
    }

    void remove(const Key& key) {
        std::lock_guard lk(m_);
        pending_.erase(key);
    }

    // The handle is gone, and with it every request that could wait.
    void stop() {
        std::lock_guard lk(m_);
        if (timer_) timer_->stop();
    }

private:
    struct Entry {
        std::weak_ptr<ReplyCell> cell;
        boost::asio::any_io_executor executor;
    };

    std::shared_ptr<MovingDeadline> timer() {
        std::call_once(made_, [this] {
            timer_ = std::make_shared<MovingDeadline>(clock_, [weak = weak_from_this()] {
                if (auto self = weak.lock()) self->expire();
            });
        });
        return timer_;
    }

    void expire() {
        std::vector<std::shared_ptr<ReplyCell>> late;
        {
            std::lock_guard lk(m_);
            const auto now = clock_.now();
            while (!pending_.empty() && pending_.begin()->first.first <= now) {
                if (auto cell = pending_.begin()->second.cell.lock()) late.push_back(std::move(cell));
                pending_.erase(pending_.begin());
            }
            if (!pending_.empty()) timer()->set(pending_.begin()->first.first, pending_.begin()->second.executor);
        }
        for (auto& cell : late) cell->answer(std::unexpected(SessionError::of(SessionErrorKind::TimedOut)));
    }

    a::Clock clock_;
    std::once_flag made_;
    std::shared_ptr<MovingDeadline> timer_;
    std::mutex m_;
    std::map<Key, Entry> pending_;
    std::uint64_t next_id_ = 0;
};

}  // namespace detail

namespace {

// A request's place among the reply limits, given up however the request ends.
class LimitEntry {
public:
    LimitEntry(std::shared_ptr<detail::ReplyDeadlines> deadlines, detail::ReplyDeadlines::Key key)
        : deadlines_(std::move(deadlines)), key_(key) {}
    LimitEntry(const LimitEntry&) = delete;
    LimitEntry& operator=(const LimitEntry&) = delete;
    ~LimitEntry() { deadlines_->remove(key_); }

private:
    std::shared_ptr<detail::ReplyDeadlines> deadlines_;
    detail::ReplyDeadlines::Key key_;
};

}  // namespace

SessionHandle::SessionHandle(Ends ends)
    : recent_events_(std::move(ends.recent_events)),
      events_(std::move(ends.events)),
      requests_(std::move(ends.requests)),
      connected_(std::move(ends.connected)),
      clock_(std::move(ends.clock)),
      timings_(ends.timings),
      deadlines_(std::make_shared<detail::ReplyDeadlines>(clock_)) {}

SessionHandle::~SessionHandle() { deadlines_->stop(); }

ble::Awaitable<SessionReply> SessionHandle::request(BandAction action) {
    auto self = shared_from_this();
    // Read once, before queuing: a request that passes just before the band goes stays queued.
    if (!connected_.borrow()) co_return std::unexpected(SessionError::of(SessionErrorKind::Reconnecting));
    auto cell = std::make_shared<detail::ReplyCell>();
    SessionRequest request{std::move(action), ReplySender(cell)};
    auto queued = co_await requests_.send_in_turn(std::move(request));
    if (!queued) co_return std::unexpected(SessionError::of(SessionErrorKind::TaskStopped));
    // The limit counts from the queuing: time behind other requests is part of it.
    const auto deadline = a::saturating_add(clock_.now(), timings_.session_reply);
    auto executor = co_await boost::asio::this_coro::executor;
    const LimitEntry limit(deadlines_, deadlines_->add(deadline, cell, executor));
    co_await a::detail::async_wait_on(
        cell, &detail::ReplyCell::ready, [](const detail::ReplyCell& c) { return c.settled(); },
        boost::asio::use_awaitable);
    std::lock_guard lk(cell->m);
    if (!cell->value) co_return std::unexpected(SessionError::of(SessionErrorKind::ClosedWithoutReply));
    co_return std::move(*cell->value);
}

bool SessionHandle::is_connected() const { return connected_.borrow(); }

EventSubscription SessionHandle::subscribe() const { return events_.subscribe(); }

std::vector<DeviceEvent> SessionHandle::copy_recent_events() const { return recent_events_->copy(); }

std::size_t SessionHandle::subscriptions() const { return events_.receiver_count(); }

std::shared_ptr<SessionHandle> start_session(boost::asio::any_io_executor executor,
                                             std::shared_ptr<ble::Adapter> adapter, BandDevice band,
                                             SessionOptions options) {
    auto [requests_tx, requests_rx] = a::make_channel<SessionRequest>(REQUEST_QUEUE_CAPACITY);
    a::WatchSender<bool> connected(false);
    auto connected_rx = connected.subscribe();
    auto recent = std::make_shared<RecentEvents>();
    // The broadcast's own first receiver is not kept: a subscription sees only what comes after it.
    EventSender events(EVENT_CHANNEL_CAPACITY);
    EventSender task_events = events;
    auto clock = options.clock;
    auto timings = options.timings;
    SessionParts parts{std::move(adapter),        std::move(band),         std::move(requests_rx),
                       std::move(connected),      recent,                  std::move(task_events),
                       std::move(options)};
    boost::asio::co_spawn(boost::asio::make_strand(executor), run_band_session(std::move(parts)),
                          boost::asio::detached);
    return std::make_shared<SessionHandle>(SessionHandle::Ends{std::move(recent), std::move(events),
                                                               std::move(requests_tx), std::move(connected_rx),
                                                               std::move(clock), timings});
}

}  // namespace band
