#include "frame.hpp"

#include <boost/asio/use_awaitable.hpp>

namespace dorvikdb::frame {

namespace {

// Queues the request; when its caller is done with the queue (answered, or gone) it leaves it.
struct QueueTicket {
    TlvdShared& shared;
    QueuedWrite& write;
    QueueTicket(TlvdShared& s, const std::shared_ptr<QueuedWrite>& w) : shared(s), write(*w) { shared.writes.push(w); }
    QueueTicket(const QueueTicket&) = delete;
    QueueTicket& operator=(const QueueTicket&) = delete;
    ~QueueTicket() { shared.writes.leave(write); }
};

Body<void> group_body(std::vector<std::shared_ptr<QueuedWrite>> group) { return GroupWrite(std::move(group)); }

// Completes once the request is written, or its caller has the lead.
auto wait_turn(std::shared_ptr<QueuedWrite> write) {
    return common::async::detail::async_wait_on(
        std::move(write), &QueuedWrite::done, [](const QueuedWrite& w) { return w.result.has_value() || w.lead; },
        boost::asio::use_awaitable);
}

}  // namespace

DbError task_failed(const common::async::TaskFailure& failure) {
    return DbError::database("storage task failed: " + failure.text);
}

boost::asio::awaitable<BulkResult> run_grouped(std::shared_ptr<TlvdShared> shared, Runner runner,
                                               std::shared_ptr<QueuedWrite> write) {
    QueueTicket ticket(*shared, write);
    co_await wait_turn(write);
    if (!write->finished()) {
        {
            common::async::MutexGuard guard = co_await shared->writer_lock.lock();
            // Requests queued before this one are written first. The group's body finishes every member
            // itself, so that a detached body still answers them.
            while (shared->writes.queued(*write)) {
                Body<void> body = group_body(shared->writes.take_group());
                std::expected<void, DbError> ran = co_await run_blocking<void>(shared, runner, std::move(body));
                (void)ran;
            }
        }
        // The lock is free: the next leader takes what queued meanwhile.
        shared->writes.leave(*write);
    }
    co_await wait_turn(write);
    co_return write->take();
}

}  // namespace dorvikdb::frame
