#include "band/session_handle.hpp"

#include "band/session_loop.hpp"

#include "common/async/select.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/strand.hpp>

namespace band {

namespace a = common::async;

SessionHandle::SessionHandle(Ends ends)
    : recent_events_(std::move(ends.recent_events)),
      events_(std::move(ends.events)),
      requests_(std::move(ends.requests)),
      connected_(std::move(ends.connected)),
      clock_(std::move(ends.clock)),
      timings_(ends.timings) {}

ble::Awaitable<SessionReply> SessionHandle::request(BandAction action) {
    auto self = shared_from_this();
    // Read once, before queuing: a request that passes just before the band goes stays queued.
    if (!connected_.borrow()) co_return std::unexpected(SessionError::of(SessionErrorKind::Reconnecting));
    // Named before the co_await, and no structured binding: g++ 12 mishandles both in coroutines.
    auto reply = a::make_channel<SessionReply>(1);
    SessionRequest request{std::move(action), ReplySender(std::move(reply.sender))};
    auto queued = co_await requests_.send_in_turn(std::move(request));
    if (!queued) co_return std::unexpected(SessionError::of(SessionErrorKind::TaskStopped));
    // The limit counts from the queuing: time behind other requests is part of it.
    const auto deadline = a::saturating_add(clock_.now(), timings_.session_reply);
    auto first = co_await a::select(a::Order::fixed, a::recv(reply.receiver), a::deadline(clock_, deadline));
    if (first.index() == 1) co_return std::unexpected(SessionError::of(SessionErrorKind::TimedOut));
    auto& answer = std::get<0>(first);
    if (!answer) co_return std::unexpected(SessionError::of(SessionErrorKind::ClosedWithoutReply));
    co_return std::move(*answer);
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
