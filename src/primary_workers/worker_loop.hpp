// The one loop of the six change-driven workers: opening work, then wait for the stop flag, a notice, an
// armed timer or (band bridge) a finished call task; a wake that asks for a pass is debounced, the notices
// queued meanwhile are drained, and one pass runs. A pass is never interrupted by the stop flag: the flag is
// looked at only while the loop waits. What differs between the workers is in their LoopRules.
#pragma once

#include "primary_workers/changes_hub.hpp"
#include "primary_workers/debounce.hpp"
#include "primary_workers/own_writes.hpp"
#include "primary_workers/wake_filters.hpp"
#include "primary_workers/worker_passes.hpp"

#include <common/async/clock.hpp>

#include <boost/asio/awaitable.hpp>

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

namespace tezgaro::primary_workers {

enum class TimerStart { before_opening, after_opening };

struct TimerSpec {
    common::async::Clock::duration period;
    common::async::MissedTicks missed;
    TimerStart start;
};

struct LoopSpec {
    std::string_view tag;  // the worker's log tag
    WakeFilter filter;
    common::async::Clock::duration debounce;
    // Created in this order (those before the opening first); the first tick of each is taken at creation.
    std::array<std::optional<TimerSpec>, 2> timers;
};

// What one wake asks of the loop.
enum class Wake { nothing, pass, sample };

class LoopRules {
public:
    virtual ~LoopRules() = default;
    virtual const LoopSpec& spec() const = 0;

    virtual boost::asio::awaitable<void> opening() = 0;
    virtual boost::asio::awaitable<void> pass() = 0;
    // Reads that ready the pass while its debounce runs (the store's caches brought up to date), so that the
    // pass after it does less; the debounce still counts from the wake. Never fails: the pass reads again.
    virtual boost::asio::awaitable<void> before_debounce() { co_return; }
    // Work of a wake that needs no debounce (the activity sample).
    virtual boost::asio::awaitable<void> sample() { co_return; }

    virtual bool timer_armed(size_t /*timer*/) const { return true; }
    virtual Wake on_tick(size_t /*timer*/) { return Wake::pass; }
    virtual Wake on_notice(const ChangeNotice& notice) {
        return accepts(spec().filter, notice) ? Wake::pass : Wake::nothing;
    }
    virtual Wake on_lagged() { return Wake::pass; }
    // A notice taken by the drain before the pass.
    virtual void on_drained(const ChangeNotice& /*notice*/) {}

    // The band bridge's running call tasks, waited on while not empty.
    virtual CallTaskSet* call_tasks() { return nullptr; }
    virtual void on_call_finished(CallTaskSet::Finished /*end*/) {}
};

// Runs until the stop flag reads true (or its sender is gone) or the notice channel closes. A notice of a
// revision in `own` (what this worker wrote itself) wakes nothing. `opened` runs once the opening work is done.
boost::asio::awaitable<void> run_worker_loop(LoopRules& rules, NoticeReceiver& notices, StopReceiver& stop,
                                             common::async::Clock clock, OwnWrites* own = nullptr,
                                             std::function<void()> opened = {});

// Owns the rules for the life of the task.
boost::asio::awaitable<void> run_owned_loop(std::unique_ptr<LoopRules> rules, NoticeReceiver notices, StopReceiver stop,
                                            common::async::Clock clock, std::shared_ptr<OwnWrites> own = nullptr,
                                            std::function<void()> opened = {});

}  // namespace tezgaro::primary_workers
