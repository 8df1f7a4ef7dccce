// The changes hub: reads the store database's live change stream and broadcasts one short notice per change.
// Every notice goes to the plain subscribers; a worker subscribes through its wake filter and gets only the
// notices that filter accepts, so a change no worker wants wakes none of them (the loop would only drop it),
// and a worker's lag counts only changes it would have acted on.
// Broadcasting never waits: a receiver that falls more than its channel's capacity behind loses its oldest
// notices and is told how many.
#pragma once

#include "primary_workers/change_notice.hpp"
#include "primary_workers/debounce.hpp"
#include "primary_workers/wake_filters.hpp"

#include <common/async/broadcast.hpp>
#include <common/async/cancel_token.hpp>
#include <common/async/clock.hpp>
#include <common/async/task.hpp>
#include <dorvikdb/adapter.hpp>
#include <dorvikdb/facade/database.hpp>

#include <boost/asio/any_io_executor.hpp>

#include <array>
#include <chrono>
#include <cstddef>
#include <optional>
#include <utility>

namespace tezgaro::primary_workers {

inline constexpr size_t CHANGE_NOTICE_CAPACITY = 512;
inline constexpr common::async::Clock::duration CHANGE_POLL_INTERVAL = std::chrono::milliseconds(250);
// The stream reads at most this often while commits keep coming, so a burst costs one read per few dozen
// changes instead of one each; far below the shortest worker debounce (50 ms), so no worker runs later.
inline constexpr common::async::Clock::duration CHANGE_READ_SPACING = std::chrono::milliseconds(2);

using NoticeSender = common::async::BroadcastSender<ChangeNotice>;
using NoticeReceiver = common::async::BroadcastReceiver<ChangeNotice>;

ChangeNotice notice_from_row(dorvikdb::ChangeRow row);

// One channel for every notice and one per wake filter, each of CHANGE_NOTICE_CAPACITY.
struct NoticeSenders {
    NoticeSender all;
    std::array<NoticeSender, WAKE_FILTER_COUNT> by_filter;

    NoticeSenders();
    // Sends to the channel of every filter that accepts the notice, then to `all`; a channel without a
    // receiver drops it.
    void send(ChangeNotice notice);
};

class ChangesHub {
public:
    // Opens the stream from `since` and starts the hub's task, which ends when the stop flag reads true (or its
    // sender is gone) or the stream ends; returns at once.
    static ChangesHub start(boost::asio::any_io_executor executor, const dorvikdb::Database& database,
                            dorvikdb::Seq since, StopReceiver stop,
                            common::async::Clock clock = common::async::Clock::steady());

    ChangesHub(ChangesHub&& o) noexcept
        : sender_(std::exchange(o.sender_, std::nullopt)),
          stream_cancel_(std::move(o.stream_cancel_)),
          task_(std::move(o.task_)) {}
    ChangesHub& operator=(ChangesHub&&) = delete;
    // Aborts the task, closes the channel (when no other sender is left) and cancels the stream.
    ~ChangesHub();

    // A receiver that gets every notice broadcast from now on.
    NoticeReceiver subscribe() const { return sender_->all.subscribe(); }
    // A receiver of the notices `filter` accepts, from now on.
    NoticeReceiver subscribe(WakeFilter filter) const {
        return sender_->by_filter[static_cast<size_t>(filter)].subscribe();
    }

    // The hub's task has ended, and with it the stream it read.
    bool finished() const { return task_.ready(); }
    common::async::Task<void>& task() { return task_; }

private:
    ChangesHub(NoticeSenders sender, common::async::CancelToken stream_cancel, common::async::Task<void> task)
        : sender_(std::move(sender)), stream_cancel_(std::move(stream_cancel)), task_(std::move(task)) {}

    std::optional<NoticeSenders> sender_;
    common::async::CancelToken stream_cancel_;
    common::async::Task<void> task_;
};

}  // namespace tezgaro::primary_workers
