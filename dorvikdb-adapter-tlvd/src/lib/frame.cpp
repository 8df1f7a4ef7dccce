#include "frame.hpp"

#include <boost/asio/use_awaitable.hpp>

namespace dorvikdb::frame {

namespace {

// Takes a request its caller no longer waits for off the queue, unless a group has taken it already.
struct QueuedTicket {
    TlvdShared& shared;
    const QueuedWrite& write;
    QueuedTicket(TlvdShared& s, const QueuedWrite& w) : shared(s), write(w) {}
    QueuedTicket(const QueuedTicket&) = delete;
    QueuedTicket& operator=(const QueuedTicket&) = delete;
    ~QueuedTicket() { shared.writes.withdraw(write); }
};

Body<void> group_body(std::vector<std::shared_ptr<QueuedWrite>> group) { return GroupWrite(std::move(group)); }

auto wait_finished(std::shared_ptr<QueuedWrite> write) {
    return common::async::detail::async_wait_on(
        std::move(write), &QueuedWrite::done, [](const QueuedWrite& w) { return w.result.has_value(); },
        boost::asio::use_awaitable);
}

}  // namespace

DbError task_failed(const common::async::TaskFailure& failure) {
    return DbError::database("storage task failed: " + failure.text);
}

boost::asio::awaitable<BulkResult> run_grouped(std::shared_ptr<TlvdShared> shared, Runner runner,
                                               std::shared_ptr<QueuedWrite> write) {
    shared->writes.push(write);
    QueuedTicket ticket{*shared, *write};
    {
        common::async::MutexGuard guard = co_await shared->writer_lock.lock();
        // The request may sit behind others that queued first (or be left for a later group): this holder of
        // the lock writes groups until its own is written. The group's body finishes every member itself,
        // so that a detached body still answers them.
        while (shared->writes.queued(*write)) {
            Body<void> body = group_body(shared->writes.take_group());
            std::expected<void, DbError> ran = co_await run_blocking<void>(shared, runner, std::move(body));
            (void)ran;
        }
    }
    co_await wait_finished(write);
    co_return write->take();
}

}  // namespace dorvikdb::frame
