#include "frame.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>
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

Body<void> lead_body(WriteQueue& queue, common::async::MutexGuard guard) { return LeadWrite(queue, std::move(guard)); }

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
        // The lead and the writer lock go to a body of their own, so that this caller is answered with its
        // group while the body goes on with the groups queued behind it.
        common::async::MutexGuard guard = co_await shared->writer_lock.lock();
        shared->writes.pass_lead(*write);
        Body<void> body = lead_body(shared->writes, std::move(guard));
        auto executor = co_await boost::asio::this_coro::executor;
        boost::asio::co_spawn(executor, run_blocking<void>(shared, std::move(runner), std::move(body)),
                              boost::asio::detached);
    }
    co_await wait_turn(write);
    co_return write->take();
}

}  // namespace dorvikdb::frame
