// The task of one live stream: takes the events one by one and moves the changes into the channel.
#include "dorvikdb/changes/stream.hpp"

#include <common/async/select.hpp>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>

namespace dorvikdb::changes {

namespace async = common::async;
using boost::asio::awaitable;

namespace {

// The receiving end going away, or the caller's token, stops every wait of the stream, also while it waits
// for a change.
awaitable<void> stop_when_ended(async::Sender<ChangeRow> watched, async::CancelToken token, async::CancelToken stop) {
    (void)co_await async::select(async::Order::random, async::receiver_gone(watched), async::cancelled(token),
                                 async::cancelled(stop));
    stop.cancel();
}

// Whether the task may go on: false when the receiving end is gone or the token was cancelled.
awaitable<bool> send_change(ChangeRow row, async::Sender<ChangeRow>& tx, const async::CancelToken& token) {
    auto sent = co_await async::select(async::Order::random, async::send(tx, std::move(row)), async::cancelled(token));
    if (sent.index() == 1) co_return false;
    co_return std::get<0>(sent).has_value();
}

awaitable<void> stream_task(AdapterPtr adapter, ChangesOptions options, async::Sender<ChangeRow> tx,
                            async::CancelToken token, async::Clock clock) {
    options.live = true;
    async::CancelToken stop;
    auto watcher = async::spawn(co_await boost::asio::this_coro::executor, stop_when_ended(tx, token, stop));
    {
        LiveChanges live(std::move(adapter), std::nullopt, std::move(options), std::move(clock), stop);
        for (;;) {
            auto next = co_await poll_live(live);
            if (!next || stop.is_cancelled()) break;
            if (std::holds_alternative<event::Complete>(*next)) break;
            if (auto* change = std::get_if<event::Change>(&*next)) {
                // A channel with room takes the row at once; only a full one needs the select on the token.
                auto now = tx.try_send(std::move(change->row));
                if (now) continue;
                if (now.error().code == async::SendErrc::closed) break;
                const bool go_on = co_await send_change(std::move(now.error().value), tx, stop);
                if (!go_on) break;
            }
        }
    }
    // Ends the watcher; its copy of the sending end goes with it, and the receiver then sees the end.
    stop.cancel();
}

}  // namespace

ChangeStream start_stream(boost::asio::any_io_executor executor, AdapterPtr adapter, ChangesOptions options,
                          async::Clock clock) {
    auto channel = async::make_channel<ChangeRow>(STREAM_CHANNEL_CAPACITY);
    async::CancelToken token;
    boost::asio::co_spawn(
        executor,
        stream_task(std::move(adapter), std::move(options), std::move(channel.sender), token, std::move(clock)),
        boost::asio::detached);
    return ChangeStream{std::move(channel.receiver), token};
}

}  // namespace dorvikdb::changes
