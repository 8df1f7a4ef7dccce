/*
 * Drives one worker's rules as a coroutine: timers and opening work first, then a select over
 * stop, notices, two timers and finished calls. The rules turn each wake into nothing, a sample or
 * a pass; only a pass goes through the debounce and the drain. Everything runs in sequence within
 * this coroutine, so the rules' hooks are not called while one of their passes is still awaited.
 */
#include "primary_workers/worker_loop.hpp"

#include <common/async/select.hpp>

#include <boost/asio/this_coro.hpp>

namespace tezgaro::primary_workers {

namespace {

using common::async::Clock;
using common::async::Interval;

// The loop's timers by their place in its LoopSpec; a missing one is never armed.
class LoopTimers {
public:
    LoopTimers(const LoopSpec& spec, Clock clock) : spec_(spec), clock_(std::move(clock)) {}

    // Called once for each TimerStart value; slots that are empty or belong to the other start are
    // left as they are.
    void create(TimerStart start) {
        for (size_t i = 0; i < timers_.size(); ++i) {
            const auto& t = spec_.timers[i];
            if (!t || t->start != start) continue;
            timers_[i].emplace(clock_, t->period, clock_.now(), t->missed);
            (void)timers_[i]->try_tick();  // due at once: taken with the opening work
        }
    }

    // Asked again on every turn of the loop, so a flag the worker sets or clears during a pass
    // takes effect at the next wait.
    bool armed(size_t i, const LoopRules& rules) const { return timers_[i].has_value() && rules.timer_armed(i); }
    // A timer that is not armed is never waited on, so an absent one may stand in for itself with a dummy.
    Interval& at(size_t i) { return timers_[i] ? *timers_[i] : dummy_; }

private:
    const LoopSpec& spec_;
    Clock clock_;
    std::array<std::optional<Interval>, 2> timers_;
    // Must stay declared after clock_, which its initialiser reads.
    Interval dummy_{clock_, std::chrono::hours(24)};
};

// Takes what is already queued, without waiting, until the channel answers empty, lagged or closed.
bool written_by_itself(OwnWrites* own, const ChangeNotice& notice) {
    return own != nullptr && own->take(notice.id, notice.rev);
}

// The worker's own writes are dropped here too, so on_drained sees only notices that others
// caused.
void drain(NoticeReceiver& notices, LoopRules& rules, OwnWrites* own) {
    for (;;) {
        auto next = notices.try_recv();
        if (!next) return;
        if (!written_by_itself(own, *next)) rules.on_drained(*next);
    }
}

}  // namespace

boost::asio::awaitable<void> run_worker_loop(LoopRules& rules, NoticeReceiver& notices, StopReceiver& stop, Clock clock,
                                             OwnWrites* own, std::function<void()> opened) {
    using namespace common::async;
    const LoopSpec& spec = rules.spec();
    LoopTimers timers(spec, clock);
    CallTaskSet no_calls(co_await boost::asio::this_coro::executor);
    timers.create(TimerStart::before_opening);
    co_await rules.opening();
    if (opened) opened();
    timers.create(TimerStart::after_opening);
    for (;;) {
        CallTaskSet& calls = rules.call_tasks() ? *rules.call_tasks() : no_calls;
        // The order of these branches fixes the indices in the switch below: 0 stop, 1 notices, 2
        // and 3 the timers, 4 finished calls.
        auto woke = co_await select(Order::random, changed(stop), recv(notices),
                                    when(timers.armed(0, rules), tick(timers.at(0))),
                                    when(timers.armed(1, rules), tick(timers.at(1))), finished(calls));
        Wake ask = Wake::nothing;
        switch (woke.index()) {
            case 0:
                if (stop_requested(stop, std::get<0>(woke))) co_return;
                continue;
            case 1: {
                auto& got = std::get<1>(woke);
                if (got) {
                    if (written_by_itself(own, *got)) continue;
                    ask = rules.on_notice(*got);
                } else if (got.error().code == RecvErrc::lagged) {
                    ask = rules.on_lagged();
                } else {
                    co_return;  // the hub has ended
                }
                break;
            }
            case 2:
                ask = rules.on_tick(0);
                break;
            case 3:
                ask = rules.on_tick(1);
                break;
            default:
                // An ended call only updates the bookkeeping; a retry it asks for comes through
                // the timer that the rules then arm.
                rules.on_call_finished(std::move(std::get<4>(woke)));
                continue;
        }
        if (ask == Wake::sample) {
            co_await rules.sample();
            continue;
        }
        if (ask == Wake::nothing) continue;
        // Taken before the readying reads so that they use up debounce time: with 60 ms and reads
        // of 20 ms, about 40 ms remain to wait.
        const auto until = clock.now() + spec.debounce;
        co_await rules.before_debounce();
        const auto end = co_await wait_debounce_until_or_stop(stop, clock, until);
        if (end != DebounceEnd::elapsed && stop_requested(stop, end == DebounceEnd::stop_changed)) co_return;
        // Drained as late as possible, so notices that arrived during the debounce share this pass
        // instead of each waking another.
        drain(notices, rules, own);
        co_await rules.pass();
    }
}

// The arguments are taken by value and live in this coroutine's frame, which keeps the references
// and the raw `own` pointer valid until the inner loop ends.
boost::asio::awaitable<void> run_owned_loop(std::unique_ptr<LoopRules> rules, NoticeReceiver notices, StopReceiver stop,
                                            Clock clock, std::shared_ptr<OwnWrites> own, std::function<void()> opened) {
    co_await run_worker_loop(*rules, notices, stop, std::move(clock), own.get(), std::move(opened));
}

}  // namespace tezgaro::primary_workers
