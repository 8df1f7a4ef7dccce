/*
 * Turns each worker's passes into the rules that the common loop runs. Four workers share one
 * class built from callbacks and pointers to the worker's flags; the conflict resolver and the
 * band bridge have their own classes, since one queues document ids and the other tracks running
 * call tasks. A failed pass is not repeated on the spot: it leaves a flag behind, and a timer tick
 * later asks for the work again. The factories at the end tie a worker to its timers, debounce and
 * failure texts.
 */
#include "primary_workers/worker_loops.hpp"

#include <common/log.hpp>

#include <chrono>
#include <functional>
#include <limits>

namespace tezgaro::primary_workers {

namespace {

using namespace std::chrono_literals;
using common::async::MissedTicks;

constexpr TimerSpec RETRY_SKIP_AFTER{5s, MissedTicks::skip, TimerStart::after_opening};
// Counts its period from before the opening work, so a long opening uses up part of the first 5 s.
constexpr TimerSpec RETRY_SKIP_BEFORE{5s, MissedTicks::skip, TimerStart::before_opening};
constexpr TimerSpec RETRY_DELAY_AFTER{5s, MissedTicks::delay, TimerStart::after_opening};
constexpr TimerSpec ACTIVITY{360s, MissedTicks::delay, TimerStart::after_opening};
constexpr TimerSpec RESCAN{60s, MissedTicks::delay, TimerStart::after_opening};

// The loop rules and the timers keep references to these specs, so they must outlive every loop;
// at namespace scope they do.
const LoopSpec KITCHEN{"[PrimaryWorkers::Kitchen]", WakeFilter::kitchen, 60ms, {RETRY_SKIP_AFTER, std::nullopt}};
const LoopSpec RECEIPT{"[PrimaryWorkers::Receipt]", WakeFilter::receipt, 80ms, {RETRY_SKIP_AFTER, std::nullopt}};
const LoopSpec ORDERS{"[PrimaryWorkers::Orders]", WakeFilter::orders, 80ms, {RETRY_SKIP_AFTER, std::nullopt}};
// Timer 0 the activity sample, timer 1 the retry; created in that order.
const LoopSpec COUNTERS{"[PrimaryWorkers::Counters]", WakeFilter::counters, 120ms, {ACTIVITY, RETRY_DELAY_AFTER}};
const LoopSpec BAND_BRIDGE{
    "[PrimaryWorkers::BandBridge]", WakeFilter::band_bridge, 60ms, {RETRY_SKIP_BEFORE, std::nullopt}};
const LoopSpec CONFLICT_RESOLVER{
    "[PrimaryWorkers::ConflictResolver]", WakeFilter::conflict_resolver, 50ms, {RESCAN, std::nullopt}};

// The message is appended directly, so `text` has to bring its own separator, as the texts below
// do with ": ".
void log_failure(std::string_view tag, std::string_view text, const dorvikdb::DbError& error) {
    std::string line(text);
    line += error.message();
    common::log_line(common::LogLevel::warn, tag, line);
}

// Kitchen, Receipt, Orders and Counters: one kind of pass, an optional retry flag, and for Counters the
// activity sample on a timer of its own.
struct CycleTexts {
    std::string_view opening_failed;
    std::string_view pass_failed;
    std::string_view sample_failed;  // Counters only
};

// Holds no worker type: it sees the worker only through the callbacks and through pointers to its
// flags. It sets the retry flag on failure but does not clear it, which is left to the worker's
// passes.
class CycleLoop final : public LoopRules {
public:
    using Run = std::function<boost::asio::awaitable<PassResult>()>;

    using Ready = std::function<boost::asio::awaitable<void>()>;

    CycleLoop(const LoopSpec& spec, CycleTexts texts, std::shared_ptr<void> owner, bool* retry_flag, Run opening,
              Run pass, Run sample = {}, std::optional<size_t> activity_timer = std::nullopt, Ready ready = {},
              const bool* waiting_flag = nullptr)
        : spec_(spec),
          texts_(texts),
          owner_(std::move(owner)),
          retry_flag_(retry_flag),
          waiting_flag_(waiting_flag),
          opening_(std::move(opening)),
          pass_(std::move(pass)),
          sample_(std::move(sample)),
          activity_timer_(activity_timer),
          ready_(std::move(ready)) {}

    // The waiting flag is read at each notice, so the worker can switch the extra wakes on and off
    // between passes. For orders, a "check_events" notice gives a pass while the flag is true and
    // nothing while it is false.
    Wake on_notice(const ChangeNotice& notice) override {
        if (accepts(spec_.filter, notice)) return Wake::pass;
        const bool waiting = waiting_flag_ != nullptr && *waiting_flag_;
        return waiting && accepts_while_waiting(spec_.filter, notice) ? Wake::pass : Wake::nothing;
    }

    const LoopSpec& spec() const override { return spec_; }

    boost::asio::awaitable<void> opening() override { co_await run(opening_, texts_.opening_failed, OnFailure::retry); }
    boost::asio::awaitable<void> pass() override { co_await run(pass_, texts_.pass_failed, OnFailure::retry); }
    boost::asio::awaitable<void> sample() override { co_await run(sample_, texts_.sample_failed, OnFailure::log_only); }
    boost::asio::awaitable<void> before_debounce() override {
        if (ready_) co_await ready_();
    }

    // An empty activity_timer_ equals no index, so without an activity timer every slot follows
    // the retry flag. For counters, timer 0 is always armed and timer 1 only while retry_pending
    // is true.
    bool timer_armed(size_t timer) const override {
        return timer == activity_timer_ || (retry_flag_ != nullptr && *retry_flag_);
    }
    Wake on_tick(size_t timer) override { return timer == activity_timer_ ? Wake::sample : Wake::pass; }

private:
    // A failed opening or pass is tried again on the retry timer; a failed sample waits for its next tick.
    enum class OnFailure { retry, log_only };
    // The error ends here: it is logged and the coroutine returns normally, so a failed pass does
    // not end the loop. An exception from `work` is not caught.
    boost::asio::awaitable<void> run(const Run& work, std::string_view failed, OnFailure on_failure) {
        auto result = co_await work();
        if (result) co_return;
        if (on_failure == OnFailure::retry && retry_flag_ != nullptr) *retry_flag_ = true;
        log_failure(spec_.tag, failed, result.error());
    }

    const LoopSpec& spec_;
    CycleTexts texts_;
    // Also keeps alive the flags that the two raw pointers below point into.
    std::shared_ptr<void> owner_;  // the worker whose passes the functions call
    bool* retry_flag_;
    const bool* waiting_flag_;  // the worker waits for what accepts_while_waiting names
    Run opening_;
    Run pass_;
    Run sample_;
    std::optional<size_t> activity_timer_;
    Ready ready_;
};

// Gives the worker shared ownership, so that the loop rules and each callback can hold it at once.
template <typename W>
std::shared_ptr<W> shared(std::unique_ptr<W> w) {
    return std::shared_ptr<W>(std::move(w));
}

// Collects the ids of conflicted documents between passes and falls back to scanning the whole
// database when single ids are not enough: at the opening, after a lag and after a failed scan.
class ConflictResolverLoop final : public LoopRules {
public:
    explicit ConflictResolverLoop(std::unique_ptr<ConflictResolverPasses> worker) : worker_(std::move(worker)) {}

    const LoopSpec& spec() const override { return CONFLICT_RESOLVER; }

    boost::asio::awaitable<void> opening() override {
        co_await scan("Açılış taraması başarısız (yeniden denenecek): ");
    }

    Wake on_tick(size_t) override {
        // While the last scan has failed, the tick asks for a whole new scan; retry_ids are left
        // alone until a scan has succeeded.
        if (scan_pending_) {
            full_scan_due_ = true;
        } else {
            queue_.merge(worker_->retry_ids);
            // merge moves over only the ids the queue lacks; those already queued stay behind in
            // retry_ids and are dropped here.
            worker_->retry_ids.clear();
        }
        return wanted();
    }
    // Queues through on_drained, so a notice that wakes the loop and one taken by the drain are
    // filtered alike.
    Wake on_notice(const ChangeNotice& notice) override {
        on_drained(notice);
        return wanted();
    }
    Wake on_lagged() override {
        // The ids of the missed notices are unknown, so only a full scan can find their documents.
        full_scan_due_ = true;
        return Wake::pass;
    }
    void on_drained(const ChangeNotice& notice) override {
        if (accepts(WakeFilter::conflict_resolver, notice)) queue_.insert(notice.id);
    }

    boost::asio::awaitable<void> pass() override {
        if (full_scan_due_) {
            // Cleared before the scan: if that fails, scan_pending_ is set and the next rescan
            // tick raises this flag again.
            full_scan_due_ = false;
            // The queued ids need no pass of their own, as the scan goes over the database they
            // came from.
            queue_.clear();
            co_await scan("Tam çakışma taraması başarısız: ");
            co_return;
        }
        std::vector<std::string> ids(std::make_move_iterator(queue_.begin()), std::make_move_iterator(queue_.end()));
        // Emptied before the await, so the queue starts afresh for whatever the next notices
        // bring.
        queue_.clear();
        co_await worker_->resolve_docs(std::move(ids));
    }

private:
    Wake wanted() const { return full_scan_due_ || !queue_.empty() ? Wake::pass : Wake::nothing; }

    boost::asio::awaitable<void> scan(std::string_view failed) {
        auto result = co_await worker_->scan_database();
        // Written on success as well, so one good scan ends the repeats and lets ticks return to
        // retry_ids.
        scan_pending_ = !result.has_value();
        if (!result) log_failure(CONFLICT_RESOLVER.tag, failed, result.error());
    }

    std::unique_ptr<ConflictResolverPasses> worker_;
    std::set<std::string> queue_;  // an id is queued once however many notices name it
    // The last scan failed. It asks for nothing by itself; on_tick turns it into full_scan_due_.
    bool scan_pending_ = false;
    // The next pass must scan instead of resolving the queued ids.
    bool full_scan_due_ = false;
};

// Opening and pass are the same cycle, which may start call tasks that outlast it. The loop waits
// on those tasks through call_tasks() and hands each end to apply_call_end.
class BandBridgeLoop final : public LoopRules {
public:
    BandBridgeLoop(std::unique_ptr<BandBridgePasses> worker, boost::asio::any_io_executor executor)
        : worker_(std::move(worker)), calls_(std::move(executor)) {}

    const LoopSpec& spec() const override { return BAND_BRIDGE; }
    boost::asio::awaitable<void> opening() override { co_await worker_->forward_calls(calls_); }
    boost::asio::awaitable<void> pass() override { co_await worker_->forward_calls(calls_); }
    bool timer_armed(size_t) const override { return worker_->retry_due; }
    CallTaskSet* call_tasks() override { return &calls_; }
    void on_call_finished(CallTaskSet::Finished end) override { apply_call_end(*worker_, end); }

private:
    // Declared after the worker: the call tasks are cancelled before the state they report to goes.
    std::unique_ptr<BandBridgePasses> worker_;
    CallTaskSet calls_;
};

}  // namespace

// The worker must not be null, as the addresses of its flags are taken here; the same holds for
// the next three factories. The opening runs the same cycle as a pass, and only this loop passes a
// readying callback for the debounce.
std::unique_ptr<LoopRules> kitchen_loop(std::unique_ptr<KitchenPasses> worker) {
    auto w = shared(std::move(worker));
    return std::make_unique<CycleLoop>(
        KITCHEN, CycleTexts{"Açılış turu tamamlanamadı: ", "İletim turu tamamlanamadı: ", {}}, w, &w->retry_due,
        [w] { return w->plan_cycle(); }, [w] { return w->plan_cycle(); }, CycleLoop::Run(), std::nullopt,
        [w] { return w->ready_cycle(); });
}

// The opening only takes the baseline and does not print. If it fails, the retry tick runs
// print_pass, not the baseline call again.
std::unique_ptr<LoopRules> receipt_loop(std::unique_ptr<ReceiptPasses> worker) {
    auto w = shared(std::move(worker));
    return std::make_unique<CycleLoop>(
        RECEIPT, CycleTexts{"Başlangıç tabanı alınamadı: ", "Ödeme fişi turu tamamlanamadı: ", {}}, w, &w->retry_due,
        [w] { return w->approved_payment_intents(); }, [w] { return w->print_pass(); });
}

// The last argument lets the worker ask for check events while awaits_check_opening is true.
std::unique_ptr<LoopRules> orders_loop(std::unique_ptr<OrdersPasses> worker) {
    auto w = shared(std::move(worker));
    return std::make_unique<CycleLoop>(
        ORDERS, CycleTexts{"Açılış turu tamamlanamadı: ", "Otomatik onay turu tamamlanamadı: ", {}}, w,
        &w->retry_pending, [w] { return w->auto_accept_cycle(); }, [w] { return w->auto_accept_cycle(); },
        CycleLoop::Run(), std::nullopt, CycleLoop::Ready(), &w->awaits_check_opening);
}

// The closing index 0 must match the place of ACTIVITY in the COUNTERS timers. If the two were
// swapped there, the retry tick would take samples and the activity tick would run passes.
std::unique_ptr<LoopRules> counters_loop(std::unique_ptr<CountersPasses> worker) {
    auto w = shared(std::move(worker));
    return std::make_unique<CycleLoop>(
        COUNTERS,
        CycleTexts{
            "Açılış sayaç turu tamamlanamadı: ", "Sayaç turu tamamlanamadı: ", "Aktivite örneklemesi tamamlanamadı: "},
        w, &w->retry_pending, [w] { return w->counter_cycle(); }, [w] { return w->counter_cycle(); },
        [w] { return w->activity_sample(); }, size_t{0});
}

std::unique_ptr<LoopRules> conflict_resolver_loop(std::unique_ptr<ConflictResolverPasses> worker) {
    return std::make_unique<ConflictResolverLoop>(std::move(worker));
}

std::unique_ptr<LoopRules> band_bridge_loop(std::unique_ptr<BandBridgePasses> worker,
                                            boost::asio::any_io_executor executor) {
    return std::make_unique<BandBridgeLoop>(std::move(worker), std::move(executor));
}

void apply_call_end(BandBridgePasses& w, const CallTaskSet::Finished& end) {
    const std::string& id = end.key;
    // Done for every outcome, before the switch, so that no ended task leaves its id marked as
    // running.
    w.in_flight.erase(id);
    const CallOutcome outcome = end.result ? *end.result : CallOutcome::GatewayError;
    switch (outcome) {
        case CallOutcome::AckFailed:
            // try_emplace keeps a count that is already there, so an id whose acknowledgement was
            // pending does not start again from 0.
            w.pending_acks.try_emplace(id, 0);
            w.retry_due = true;
            // The call itself is over even though its acknowledgement failed, so the id is also
            // recorded as forwarded and stays in pending_acks.
            [[fallthrough]];
        case CallOutcome::Closed:
        case CallOutcome::Acknowledged:
            w.forwarded.insert(id);
            w.call_attempts.erase(id);
            break;
        // Leaves call_attempts untouched: a gateway error is retried without counting against the
        // call.
        case CallOutcome::GatewayError:
            w.retry_due = true;
            break;
        case CallOutcome::CallFailed: {
            // A missing id starts at 0, so the first failure stores 1 and the second 2. The guard
            // below stops at the largest uint32_t, where another step would wrap to 0 and make the
            // call look untried.
            auto& count = w.call_attempts[id];
            if (count < std::numeric_limits<uint32_t>::max()) ++count;
            w.retry_due = true;
            break;
        }
    }
}

}  // namespace tezgaro::primary_workers
