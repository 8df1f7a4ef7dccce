/*
 * Runs replication as a background task: pass after pass, with waits for changes in between, until
 * it is cancelled, the event receiver goes away or the run ends by itself. start() spawns
 * replication_task(), which spawns a Run and watches it; both share a TaskState. Run repeats one
 * cycle: run_step() does a pass, after_step() takes over its result, then it backs off after an
 * error, or collapses queued notices and waits for work. When the run is over, the task detaches
 * the sender first and then offers the last pass result as the Complete event.
 */
#include "protocol/run.hpp"

#include "protocol/events.hpp"
#include "protocol/pass.hpp"

#include <dorvikdb/query/selector.hpp>

#include <common/async/select.hpp>
#include <common/async/task.hpp>
#include <common/try.hpp>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>

#include <algorithm>
#include <mutex>

namespace dorvikdb::replication {

namespace async = common::async;
using Event = ReplicationEvent;

// Doubles per attempt up to a minute: attempt 1 waits 2 s, attempt 5 waits 32 s, and from 6 on the
// 64 s are cut to 60. Capping the exponent also keeps the shift in range for large attempt
// numbers.
async::Clock::duration default_back_off(uint32_t attempt) {
    const uint32_t exponent = std::min<uint32_t>(attempt, 6);
    return std::chrono::seconds(std::min<uint64_t>(uint64_t{1} << exponent, 60));
}

Drained drain_notices(ChangeReceiver& receiver) {
    Drained out;
    for (;;) {
        auto item = receiver.try_recv();
        if (item) {
            out.received = true;
            out.reset = out.reset || item->destroyed;
            continue;
        }
        // A lag means notices were lost but more may be queued, so reading goes on. Any other
        // error, such as an empty or closed channel, ends the drain; a closed one is noticed later
        // in wait_for_work().
        if (item.error().code != async::RecvErrc::lagged) return out;
        out.received = true;
        out.lagged = true;
    }
}

boost::asio::awaitable<std::optional<std::string>> wait_source_change(AdapterPtr source, std::optional<Seq> since,
                                                                      async::Clock::duration minimum,
                                                                      async::Clock clock) {
    const auto start = clock.now();
    std::optional<std::string> failure;
    // Without a position there is nothing to wait on, and the call is just a sleep of `minimum`.
    if (since) {
        const std::chrono::nanoseconds timeout = SOURCE_WAIT_TIMEOUT;
        auto waited = co_await source->wait_for_change(*since, timeout);
        if (!waited) failure = waited.error().message();
    }
    // Counted from the start, so with a minimum of 5 s a wait that took 3 s sleeps 2 s more. This
    // keeps a source that answers or fails at once from causing passes back to back.
    co_await clock.sleep_until(start + minimum);
    co_return failure;
}

namespace {

// The result of the last completed pass, read by the task once the run is over; writes after that are ignored.
class ResultSlot {
public:
    void set(const ReplicationResult& result) {
        std::lock_guard lock(m_);
        if (!closed_) result_ = result;
    }
    std::optional<ReplicationResult> close() {
        std::lock_guard lock(m_);
        // Set under the same lock as the read, so no result can slip in between the reading and
        // the closing.
        closed_ = true;
        return result_;
    }

private:
    std::mutex m_;
    std::optional<ReplicationResult> result_;  // guarded by m_
    bool closed_ = false;                      // guarded by m_
};

// Shared by the task and the run, so the adapters and the options stay alive for a run that was
// cancelled and detached but has not unwound yet.
struct TaskState {
    TaskState(AdapterPtr source, AdapterPtr target, ReplicationOptions options, BackOff back_off,
              async::CancelToken token, EventSender sender)
        : source(std::move(source)),
          target(std::move(target)),
          options(std::move(options)),
          back_off(std::move(back_off)),
          token(std::move(token)),
          events(std::move(sender)) {}

    AdapterPtr source;
    AdapterPtr target;
    ReplicationOptions options;  // without its back-off, which sits beside it
    BackOff back_off;
    async::CancelToken token;
    EventSink events;
    ResultSlot final_result;
};

class Run {
public:
    explicit Run(std::shared_ptr<TaskState> state)
        : state_(std::move(state)), options_(state_->options), clock_(options_.clock) {}

    boost::asio::awaitable<void> run() {
        // An invalid selector ends the run before any pass; its error event has already been sent.
        if (!co_await start()) co_return;
        for (;;) {
            auto step = co_await run_step();
            auto error = after_step(std::move(step));
            if (error) {
                Event failed{Event::Error{*error}};
                co_await emit(std::move(failed));
                // Without retry the first error ends the run, be it a failed call or a pass that
                // stopped.
                if (!options_.retry) co_return;
                const bool elapsed = co_await back_off();
                if (!elapsed) co_return;
                continue;
            }
            // Changes that arrived during the pass start the next one at once, without a CaughtUp
            // for a position that is already out of date.
            if (co_await collapse_queued()) continue;
            if (pending_pause_ && since_) {
                Seq last_seq = *since_;
                co_await emit_caught_up(std::move(last_seq));
            }
            const bool more = co_await wait_for_work();
            if (!more) co_return;
        }
    }

private:
    // Callers pass a named event: g++ 12 frees a temporary argument of a coroutine too early.
    boost::asio::awaitable<void> emit(Event event) { co_await state_->events.emit(std::move(event)); }

    boost::asio::awaitable<void> emit_caught_up(Seq last_seq) {
        Event caught_up{Event::CaughtUp{std::move(last_seq)}};
        co_await emit(std::move(caught_up));
        Event paused{Event::Paused{}};
        co_await emit(std::move(paused));
    }

    // Parses the selector and subscribes to both sides; false when the selector is invalid.
    boost::asio::awaitable<bool> start() {
        if (options_.filter) {
            if (const auto* filter = std::get_if<ReplicationFilter::Selector>(&options_.filter->kind)) {
                auto parsed = parse_selector(filter->selector);
                if (!parsed) {
                    Event invalid{Event::Error{parsed.error().message()}};
                    co_await emit(std::move(invalid));
                    co_return false;
                }
                selector_ = std::move(*parsed);
            }
        }
        // Subscribing before the first pass means that a change made during it leaves a notice
        // behind. Either side may offer no subscription; wait_for_work() then falls back to
        // waiting on the source or checking the ids.
        source_changes_ = state_->source->subscribe();
        target_changes_ = state_->target->subscribe();
        since_ = options_.since;
        co_return true;
    }

    DbResult<PassOutcome> run_step() {
        CO_TRY_ASSIGN(ids, co_await adapter_ids(state_->source, state_->target));
        // Taken only after the ids were read, so a failed id read leaves the request standing for
        // the next attempt.
        const bool reset = std::exchange(reset_requested_, false);
        // A destroyed or exchanged database makes the old position meaningless. With `since_`
        // empty the pass looks for a checkpoint again, and the new identity brings a new session
        // id; the start position from the options is not used a second time.
        if (reset || (known_ids_ && *known_ids_ != ids)) {
            since_.reset();
            identity_.reset();
        }
        if (!identity_) {
            CO_TRY_ASSIGN(identity, filter_descriptor(ids.first, ids.second, options_.filter));
            identity_ = std::move(identity);
            for (const auto& warning : identity_->warnings) {
                Event event{Event::Warning{warning}};
                co_await emit(std::move(event));
            }
        }
        known_ids_ = ids;
        // On the first pass `since_` holds the position from the options, if any; later passes
        // continue where the last one ended and read no checkpoint.
        co_return co_await run_pass(since_, state_->source, state_->target, options_, *identity_,
                                    selector_ ? &*selector_ : nullptr, &state_->events);
    }

    // Answers the error text that sends the run into its back-off, if any.
    std::optional<std::string> after_step(std::expected<PassOutcome, DbError> step) {
        pending_pause_ = false;
        if (!step) {
            // The next attempt builds a new identity, which also clears a remembered checkpoint
            // refusal. `since_` is kept, so the position is not lost.
            identity_.reset();
            return step.error().message();
        }
        const ReplicationResult& result = step->result;
        // Taken from a stopped pass as well: its position lies before the blocked batch, so the
        // retry begins there.
        since_ = result.last_seq;
        if (!step->summary) {
            // Only a pass that was not stopped resets the back-off, so repeated failures keep
            // lengthening the delay.
            attempt_ = 0;
            if (result.docs_read == 0) {
                caught_up_now_ = true;
            } else {
                // CaughtUp has to wait after a pass that read rows, as queued notices may call for
                // another pass first.
                pending_pause_ = true;
            }
        }
        state_->final_result.set(result);
        return std::move(step->summary);
    }

    boost::asio::awaitable<bool> back_off() {
        // Raised before use, so the first delay is computed for attempt 1.
        ++attempt_;
        const auto delay = state_->back_off ? state_->back_off(attempt_) : default_back_off(attempt_);
        auto woke =
            co_await async::select(async::Order::random, async::sleep(clock_, delay), async::cancelled(state_->token));
        // Index 0 is the sleep; the other branch is the cancellation, which ends the run.
        co_return woke.index() == 0;
    }

    // Sends what a pass that read nothing owes, then collapses the notices that queued up during the pass into
    // one answer: true when another pass must run at once.
    boost::asio::awaitable<bool> collapse_queued() {
        if (std::exchange(caught_up_now_, false)) {
            // `since_` is set here, because after_step() stores it before raising this flag.
            Seq last_seq = *since_;
            co_await emit_caught_up(std::move(last_seq));
        }
        bool again = false;
        if (source_changes_) {
            const Drained drained = drain_notices(*source_changes_);
            // Any source notice calls for a pass, a lag included: the pass reads the feed from
            // `since_`, so lost notices cost nothing.
            again = drained.received;
            reset_requested_ = reset_requested_ || drained.reset;
        }
        if (target_changes_) {
            const Drained drained = drain_notices(*target_changes_);
            reset_requested_ = reset_requested_ || drained.reset;
            // Ordinary target notices need no pass, since nothing is copied from there. A lag may
            // have hidden a destroyed database, though, so the ids are compared.
            if (drained.lagged && co_await ids_changed(state_->source, state_->target, known_ids_)) again = true;
        }
        co_return again || reset_requested_;
    }

    boost::asio::awaitable<void> note_wait_outcome(std::optional<std::string> failure) {
        if (!failure) {
            last_wait_error_.reset();
            co_return;
        }
        // The same failure is reported once until a wait succeeds or the text changes; otherwise a
        // source that stays down would send a warning on every round.
        if (failure == last_wait_error_) co_return;
        Event warning{Event::Warning{std::string(WAIT_FAILED_WARNING) + *failure}};
        co_await emit(std::move(warning));
        last_wait_error_ = std::move(failure);
    }

    // Waits until another pass is due; false when the run is cancelled.
    async::Clock::duration target_check_period() const {
        // The lower bound keeps a tiny or zero poll interval from turning into constant id reads.
        return std::max<async::Clock::duration>(options_.poll_interval, MIN_TARGET_CHECK_PERIOD);
    }

    boost::asio::awaitable<bool> wait_for_work() {
        auto deadline = clock_.now() + target_check_period();
        async::Task<std::optional<std::string>> source_wait;
        // Started once outside the loop, so target notices and deadline checks that loop around do
        // not restart the wait on the source.
        if (!source_changes_) {
            auto executor = co_await boost::asio::this_coro::executor;
            source_wait =
                async::spawn(executor, wait_source_change(state_->source, since_, options_.poll_interval, clock_));
        }
        using Notices = async::branch::BroadcastRecv<ChangeEvent>;
        using Finished = async::branch::Joined<std::optional<std::string>>;
        for (;;) {
            ChangeReceiver* source_rx = source_changes_ ? &*source_changes_ : nullptr;
            ChangeReceiver* target_rx = target_changes_ ? &*target_changes_ : nullptr;
            auto woke = co_await async::select(
                async::Order::random, async::when(source_rx != nullptr, Notices{source_rx}),
                async::when(source_rx == nullptr && source_wait.valid(), Finished{&source_wait}),
                async::when(target_rx != nullptr, Notices{target_rx}),
                async::when(target_rx == nullptr, async::deadline(clock_, deadline)), async::cancelled(state_->token));
            switch (woke.index()) {
                case 0: {
                    const auto& notice = std::get<0>(woke);
                    if (!notice && notice.error().code == async::RecvErrc::closed) {
                        // One more pass picks up what the closed channel may not have announced;
                        // the next wait then uses wait_source_change().
                        source_changes_.reset();
                        co_return true;
                    }
                    if (notice && notice->destroyed) reset_requested_ = true;
                    // The drain stands first because the other order would skip it when a reset is
                    // already requested. It folds a burst of notices into one pass.
                    reset_requested_ = drain_notices(*source_changes_).reset || reset_requested_;
                    co_return true;
                }
                case 1:
                    co_await note_wait_outcome(std::move(std::get<1>(woke)));
                    co_return true;
                case 2: {
                    const auto& notice = std::get<2>(woke);
                    if (notice) {
                        // A plain change on the target gives nothing to copy, so the wait goes on.
                        if (!notice->destroyed) continue;
                        reset_requested_ = true;
                        co_return true;
                    }
                    if (notice.error().code == async::RecvErrc::closed) {
                        target_changes_.reset();
                        // The old deadline may have passed while the channel was open, so the
                        // period starts anew.
                        deadline = clock_.now() + target_check_period();
                        continue;
                    }
                    // What is left is a lag: a destroyed notice may be among the lost ones, so the
                    // ids decide.
                    if (co_await ids_changed(state_->source, state_->target, known_ids_)) co_return true;
                    continue;
                }
                case 3:
                    if (co_await ids_changed(state_->source, state_->target, known_ids_)) co_return true;
                    // Without a new deadline the expired one would fire again at once.
                    deadline = clock_.now() + target_check_period();
                    continue;
                default:
                    co_return false;
            }
        }
    }

    // Must stay the first member: `options_` refers into it and `clock_` is copied from there, and
    // members are initialised in declaration order.
    std::shared_ptr<TaskState> state_;
    const ReplicationOptions& options_;
    async::Clock clock_;

    // Empty means that the next pass looks for a checkpoint to start from.
    std::optional<Seq> since_;
    uint32_t attempt_ = 0;
    std::optional<ReplicationIdentity> identity_;
    // The ids of the last step that got as far as its pass; another pair makes run_step() start
    // over.
    std::optional<AdapterIds> known_ids_;
    // Set by a destroyed notice from either side and consumed by the next run_step().
    bool reset_requested_ = false;
    std::optional<ChangeReceiver> source_changes_;
    std::optional<ChangeReceiver> target_changes_;
    std::optional<std::string> last_wait_error_;
    bool pending_pause_ = false;
    bool caught_up_now_ = false;  // the pass read no rows: CaughtUp and Paused go out before the drain
    std::optional<Selector> selector_;
};

// The run never hands an exception to the task: a cancellation unwinds it, and that is its end.
boost::asio::awaitable<void> guarded_run(std::shared_ptr<TaskState> state) {
    try {
        Run run(std::move(state));
        co_await run.run();
    } catch (...) {}
}

boost::asio::awaitable<void> offer_complete(std::shared_ptr<EventSender> sender, async::CancelToken token,
                                            ReplicationResult result) {
    Event complete{Event::Complete{std::move(result)}};
    // After a cancellation nobody may be reading, so the event is offered without waiting and
    // dropped if the channel is full. Otherwise it waits for room, but a cancellation ends that
    // wait.
    if (token.is_cancelled()) {
        (void)sender->try_send(std::move(complete));
        co_return;
    }
    (void)co_await async::select(async::Order::fixed, async::cancelled(token),
                                 async::send(*sender, std::move(complete)));
}

boost::asio::awaitable<void> replication_task(std::shared_ptr<TaskState> state) {
    try {
        auto executor = co_await boost::asio::this_coro::executor;
        // Kept aside because take() empties the sink below, and Complete still has to be sent.
        auto sender = state->events.current();
        auto run = async::spawn(executor, guarded_run(state));
        (void)co_await async::select(async::Order::fixed, async::cancelled(state->token), async::receiver_gone(*sender),
                                     async::finished(run));
        // A pass in flight is abandoned with whatever adapter call it awaits; what it wrote stays written.
        run.cancel();
        // The task does not wait for the run to unwind, which could take as long as the adapter
        // call it is in.
        run.detach();
        // Comes before Complete, so that an emit the abandoned run begins later is dropped instead
        // of following the final event.
        state->events.take();
        // If no pass ever came to a result, the stream ends without a Complete.
        if (auto result = state->final_result.close())
            co_await offer_complete(sender, state->token, std::move(*result));
    } catch (...) {
        state->events.take();
    }
}

}  // namespace

ReplicationHandle start(boost::asio::any_io_executor executor, AdapterPtr source, AdapterPtr target,
                        ReplicationOptions options) {
    auto channel = async::make_channel<ReplicationEvent>(REPLICATION_EVENT_CAPACITY);
    // A size of 0 would make each batch count as full, so a pass could not end on a short one.
    if (options.batch_size == 0) options.batch_size = 100;
    BackOff back_off = std::exchange(options.back_off, nullptr);
    async::CancelToken token;
    auto state = std::make_shared<TaskState>(std::move(source), std::move(target), std::move(options),
                                             std::move(back_off), token, std::move(channel.sender));
    boost::asio::co_spawn(executor, replication_task(std::move(state)), boost::asio::detached);
    return ReplicationHandle{std::move(channel.receiver), std::move(token)};
}

}  // namespace dorvikdb::replication
