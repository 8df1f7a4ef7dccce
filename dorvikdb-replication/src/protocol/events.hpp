// Where a run and its passes send their events. The replication task can take the sender away at any moment
// (cancellation, a dropped receiver), so that the stream ends without waiting for an adapter call in flight;
// an event sent after that is dropped, as is one sent to a closed channel.
#pragma once

#include <dorvikdb/replication/replication.hpp>

#include <boost/asio/awaitable.hpp>

#include <memory>
#include <mutex>

namespace dorvikdb::replication {

using EventSender = common::async::Sender<ReplicationEvent>;

class EventSink {
public:
    explicit EventSink(EventSender sender) : sender_(std::make_shared<EventSender>(std::move(sender))) {}

    // Waits for room on the channel.
    boost::asio::awaitable<void> emit(ReplicationEvent event);
    // Detaches the sender: later emits drop their events. None when already taken.
    std::shared_ptr<EventSender> take();
    std::shared_ptr<EventSender> current();

private:
    std::mutex m_;
    std::shared_ptr<EventSender> sender_;  // guarded by m_
};

// Sends through `sink` when there is one; without one the event is dropped.
boost::asio::awaitable<void> emit(EventSink* sink, ReplicationEvent event);

}  // namespace dorvikdb::replication
