/*
 * Rings a band and waits for the wearer's answer, for one session or for several at once. A wait
 * takes the session's call lock, subscribes to events, sends the alert, listens until an answer or
 * the deadline, and then ends the alert. The fan-out runs one such wait per target and hands out
 * results as they finish. Each wait shares its lock and subscription with the fan-out, so dropping
 * the fan-out frees them at once.
 */
#include "band/call_wait.hpp"

#include "common/async/mutex.hpp"
#include "common/async/select.hpp"

#include <boost/asio/error.hpp>
#include <boost/system/system_error.hpp>

namespace band {

namespace a = common::async;

struct CallHold {
    std::optional<a::MutexGuard> lock;
    std::optional<EventSubscription> events;
    bool dropped = false;

    // May run twice, from the fan-out's destructor and from the end of the wait; the second run
    // finds nothing left to free.
    void release() {
        dropped = true;
        events.reset();
        lock.reset();
    }
    // After each suspension: a fan-out dropped meanwhile has taken what the wait held.
    void check() const {
        if (dropped) throw boost::system::system_error(boost::asio::error::operation_aborted);
    }
};

namespace {

ble::Awaitable<CallResult> call_wait(std::shared_ptr<SessionHandle> handle, std::string text,
                                     a::Clock::duration timeout, a::Clock clock, std::shared_ptr<CallHold> hold) {
    // Declared after the handle, so what the wait holds goes before the handle can.
    struct Release {
        std::shared_ptr<CallHold> hold;
        ~Release() { hold->release(); }
    } release{hold};

    auto guard = co_await handle->call_lock().lock();
    // Checked before the guard is stored: if the hold was released during the wait for the lock,
    // the throw frees the local guard instead of leaving it in a dropped hold.
    hold->check();
    hold->lock.emplace(std::move(guard));
    // Subscribed before the alert, so every answer to it is seen.
    hold->events.emplace(handle->subscribe());
    BandAction alert_action = action::Text{std::move(text), CALL_ALERT_CATEGORY};
    auto alert = co_await handle->request(std::move(alert_action));
    hold->check();
    if (!alert) co_return std::unexpected(std::move(alert.error()));

    // Counted from the moment the alert request has succeeded, so time spent queueing for the lock
    // or sending does not shorten the ringing.
    const auto deadline = a::saturating_add(clock.now(), timeout);
    bool muted = false;
    for (;;) {
        auto next = co_await next_event_before(*hold->events, clock, deadline);
        hold->check();
        if (const auto* event = std::get_if<DeviceEvent>(&next)) {
            // The reject code ends the wait as accepted, without an end-call request. A mute is
            // only remembered and listening goes on, so a mute followed by a reject still gives
            // accepted.
            if (event->code == CODE_CALL_REJECT) co_return CallOutcome::accepted;
            if (event->code == CODE_CALL_MUTE) muted = true;
            continue;
        }
        // Lost events are not recovered; the wait goes on for later ones. A timeout or a closed
        // subscription leaves the loop.
        if (std::holds_alternative<Lagged>(next)) continue;
        break;
    }
    // The subscription is no longer needed, but the lock is kept until the end-call request is
    // done, so the next call on this session cannot start ringing before that.
    hold->events.reset();
    // Its outcome changes nothing: the alert is over either way.
    BandAction end_call = action::EndCall{};
    (void)co_await handle->request(std::move(end_call));
    co_return muted ? CallOutcome::muted : CallOutcome::timeout;
}

}  // namespace

ble::Awaitable<CallResult> SessionHandle::call(std::string text, common::async::Clock::duration timeout) {
    // shared_from_this keeps the session alive for as long as the wait runs.
    co_return co_await call_wait(shared_from_this(), std::move(text), timeout, clock_, std::make_shared<CallHold>());
}

CallFanOut::CallFanOut(boost::asio::any_io_executor strand, const std::vector<CallTarget>& targets,
                       std::string_view table_label, common::async::Clock::duration timeout)
    : waits_(strand, a::SameStrand{}) {
    const std::string text = "Masa " + std::string(table_label);
    for (const auto& target : targets) {
        auto hold = std::make_shared<CallHold>();
        // The list keeps its own share of the hold, through which the destructor reaches what a
        // suspended wait still has.
        holds_.push_back(hold);
        auto clock = target.handle->clock();
        waits_.spawn(target.id, call_wait(target.handle, text, timeout, std::move(clock), std::move(hold)));
    }
}

CallFanOut::~CallFanOut() {
    // Cancelling may leave a wait to unwind later, so the holds are released here directly; a wait
    // that resumes afterwards sees the dropped mark and throws.
    waits_.cancel_all();
    for (auto& hold : holds_) hold->release();
}

ble::Awaitable<std::optional<TargetResult>> CallFanOut::next() {
    // With no waits left there is nothing that could finish, so the end is reported as nullopt
    // instead of suspending.
    if (waits_.empty()) co_return std::nullopt;
    auto done = co_await a::select(a::Order::fixed, a::finished(waits_));
    auto& finished = std::get<0>(done);
    if (!finished.result) {
        // A wait that ended by a fault answers as a stopped session would.
        co_return TargetResult{std::move(finished.key),
                                 std::unexpected(SessionError::of(SessionErrorKind::TaskStopped))};
    }
    co_return TargetResult{std::move(finished.key), std::move(*finished.result)};
}

}  // namespace band
