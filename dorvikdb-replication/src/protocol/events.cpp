/*
 * Sends events through a shared sender that can be detached at any moment; the lock covers the
 * pointer alone and is not held while a send waits.
 */
#include "protocol/events.hpp"

namespace dorvikdb::replication {

boost::asio::awaitable<void> EventSink::emit(ReplicationEvent event) {
    // This copy keeps the sender alive through the send even if take() runs meanwhile.
    auto sender = current();
    if (!sender) co_return;
    (void)co_await sender->send(std::move(event));
}

std::shared_ptr<EventSender> EventSink::take() {
    std::lock_guard lock(m_);
    return std::exchange(sender_, nullptr);
}

std::shared_ptr<EventSender> EventSink::current() {
    std::lock_guard lock(m_);
    return sender_;
}

boost::asio::awaitable<void> emit(EventSink* sink, ReplicationEvent event) {
    if (sink == nullptr) co_return;
    co_await sink->emit(std::move(event));
}

}  // namespace dorvikdb::replication
