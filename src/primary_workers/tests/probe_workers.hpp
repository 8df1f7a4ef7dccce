// Workers whose passes are scripted: each pass records when it ran, optionally takes time, and answers the
// next scripted result (success once the script is used up).
#pragma once

#include "primary_workers/mod.hpp"
#include "primary_workers/worker_passes.hpp"

#include <common/async/clock.hpp>

#include <chrono>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace tezgaro::primary_workers::probe {

using Clock = common::async::Clock;

// What every probe of one test writes to: "<worker> <what>" with the virtual time since the start.
struct Journal {
    // `t0` is read from the member `clock`, so `clock` must stay declared before it: members are
    // initialised in the order of their declaration.
    explicit Journal(Clock c) : clock(std::move(c)), t0(clock.now()) {}
    Clock clock;
    Clock::time_point t0;
    mutable std::mutex m;
    std::vector<std::pair<std::string, Clock::duration>> entries;  // GUARDED_BY(m)

    // Times are kept relative to `t0`, so tests compare plain durations. The time is read under
    // the mutex, which keeps the entries in the order of their times.
    void add(std::string what) {
        std::lock_guard lk(m);
        entries.emplace_back(std::move(what), clock.now() - t0);
    }
    std::vector<std::string> names() const {
        std::lock_guard lk(m);
        std::vector<std::string> out;
        for (const auto& e : entries) out.push_back(e.first);
        return out;
    }
    std::vector<Clock::duration> times_of(const std::string& what) const {
        std::lock_guard lk(m);
        std::vector<Clock::duration> out;
        for (const auto& e : entries) {
            if (e.first == what) out.push_back(e.second);
        }
        return out;
    }
    // Takes no lock of its own: `times_of` already does, and locking `m` twice on one thread is
    // not allowed for a `std::mutex`.
    size_t count(const std::string& what) const { return times_of(what).size(); }
};

// A scripted sequence of results; a pass may also take time.
struct Script {
    std::deque<PassResult> results;
    // Zero means the pass does not suspend at all; a positive value makes it sleep on the
    // journal's clock.
    Clock::duration takes{};

    // Each result is handed out once, from the front.
    PassResult next() {
        if (results.empty()) return {};
        auto r = std::move(results.front());
        results.pop_front();
        return r;
    }
};

inline dorvikdb::DbError failure(std::string text = "boom") { return dorvikdb::DbError::database(std::move(text)); }

// The journal entry is made when the pass starts, and the result is taken after the sleep, so a
// result queued while the pass sleeps can still be its answer. `script` is a reference held across
// that sleep: the probe that owns it must outlive the pass. The journal and the text are taken by
// value and live in the coroutine.
inline boost::asio::awaitable<PassResult> scripted(std::shared_ptr<Journal> j, std::string what, Script& script) {
    j->add(what);
    if (script.takes > Clock::duration::zero()) co_await j->clock.sleep_for(script.takes);
    co_return script.next();
}

// The name leads each journal entry, so two of these can share one journal and still be told
// apart.
struct Kitchen final : KitchenPasses {
    Kitchen(std::shared_ptr<Journal> j, std::string name = "Kitchen") : j(std::move(j)), name(std::move(name)) {}
    std::shared_ptr<Journal> j;
    std::string name;
    Script script;
    // Apart from `script.takes`, so that readying and planning can last differently.
    Clock::duration readying_takes{};
    boost::asio::awaitable<PassResult> plan_cycle() override {
        // This function is no coroutine itself, so the flag is cleared at the call, while the
        // journal entry appears only once the returned awaitable is run.
        retry_due = false;  // the cycle clears it when it starts
        return scripted(j, name + " pass", script);
    }
    boost::asio::awaitable<void> ready_cycle() override {
        j->add(name + " ready");
        if (readying_takes > Clock::duration::zero()) co_await j->clock.sleep_for(readying_takes);
    }
};

struct Receipt final : ReceiptPasses {
    explicit Receipt(std::shared_ptr<Journal> j) : j(std::move(j)) {}
    std::shared_ptr<Journal> j;
    // Shared by the baseline and the print pass: they use up one queue in the order they run, so a
    // script must list their results in that order.
    Script script;
    boost::asio::awaitable<PassResult> approved_payment_intents() override {
        return scripted(j, "Receipt baseline", script);
    }
    boost::asio::awaitable<PassResult> print_pass() override { return scripted(j, "Receipt pass", script); }
};

struct Orders final : OrdersPasses {
    explicit Orders(std::shared_ptr<Journal> j) : j(std::move(j)) {}
    std::shared_ptr<Journal> j;
    Script script;
    boost::asio::awaitable<PassResult> auto_accept_cycle() override {
        retry_pending = false;
        return scripted(j, "Orders pass", script);
    }
};

struct Counters final : CountersPasses {
    explicit Counters(std::shared_ptr<Journal> j) : j(std::move(j)) {}
    std::shared_ptr<Journal> j;
    Script script;
    // A queue of its own, so samples taken between the cycles do not use up the cycles' results.
    Script samples;
    boost::asio::awaitable<PassResult> counter_cycle() override {
        retry_pending = false;  // a successful cycle decides it itself
        return scripted(j, "Counters pass", script);
    }
    boost::asio::awaitable<PassResult> activity_sample() override { return scripted(j, "Counters sample", samples); }
};

struct ConflictResolver final : ConflictResolverPasses {
    explicit ConflictResolver(std::shared_ptr<Journal> j) : j(std::move(j)) {}
    std::shared_ptr<Journal> j;
    Script scans;
    std::vector<std::vector<std::string>> resolved;  // each batch, sorted
    std::set<std::string> fail_transiently;          // ids that go to retry_ids on each try
    boost::asio::awaitable<PassResult> scan_database() override { return scripted(j, "ConflictResolver scan", scans); }
    // Sorted, so that tests can compare a batch whatever order the ids came in. With "a" in
    // `fail_transiently`, the batch {b, a} leaves "a" in `retry_ids`, removes "b" from it and is
    // recorded as {a, b}. Removing "a" from `fail_transiently` lets its next try clear it.
    boost::asio::awaitable<void> resolve_docs(std::vector<std::string> ids) override {
        j->add("ConflictResolver resolve");
        std::sort(ids.begin(), ids.end());
        for (const auto& id : ids) {
            if (fail_transiently.contains(id)) {
                retry_ids.insert(id);
            } else {
                retry_ids.erase(id);
            }
        }
        resolved.push_back(std::move(ids));
        co_return;
    }
};

// Each cycle spawns the scripted call tasks queued for it.
struct BandBridge final : BandBridgePasses {
    explicit BandBridge(std::shared_ptr<Journal> j) : j(std::move(j)) {}
    std::shared_ptr<Journal> j;
    // Called once per cycle, after the journal entry, with the probe and the task set, so a test
    // can spawn calls or change the probe's state. When unset, a cycle only leaves its entry.
    std::function<void(BandBridge&, CallTaskSet&)> on_cycle;
    boost::asio::awaitable<void> forward_calls(CallTaskSet& calls) override {
        j->add("BandBridge pass");
        if (on_cycle) on_cycle(*this, calls);
        co_return;
    }
};

// Builders that make the probes above and keep a pointer to each for the test (the set owns them).
struct Probes {
    explicit Probes(Clock clock) : journal(std::make_shared<Journal>(std::move(clock))) {}
    std::shared_ptr<Journal> journal;
    // Null until the matching builder has run, and valid only as long as the set that owns the
    // probe. If a builder runs again, the pointer moves to the newer probe.
    Kitchen* kitchen = nullptr;
    Receipt* receipt = nullptr;
    Orders* orders = nullptr;
    BandBridge* band_bridge = nullptr;
    ConflictResolver* conflict_resolver = nullptr;
    Counters* counters = nullptr;
    std::vector<WorkerContext> contexts;

    // The contexts are kept in the order the builders ran, so a test can see what each worker was
    // given. Each probe gets only the shared journal, which leaves the others' constructor
    // arguments, such as Kitchen's name, at their defaults.
    template <typename P>
    std::unique_ptr<P> make(P*& keep, WorkerContext ctx) {
        contexts.push_back(std::move(ctx));
        auto p = std::make_unique<P>(journal);
        keep = p.get();
        return p;
    }

    // Each builder captures `this`, so the object must neither move nor end before the last of
    // them has run.
    WorkerBuilders builders() {
        WorkerBuilders b;
        b.kitchen = [this](WorkerContext c) { return make(kitchen, std::move(c)); };
        b.receipt = [this](WorkerContext c) { return make(receipt, std::move(c)); };
        b.orders = [this](WorkerContext c) { return make(orders, std::move(c)); };
        b.band_bridge = [this](WorkerContext c) { return make(band_bridge, std::move(c)); };
        b.conflict_resolver = [this](WorkerContext c) { return make(conflict_resolver, std::move(c)); };
        b.counters = [this](WorkerContext c) { return make(counters, std::move(c)); };
        return b;
    }
};

}  // namespace tezgaro::primary_workers::probe
