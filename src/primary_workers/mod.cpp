#include "primary_workers/mod.hpp"

#include "primary_workers/worker_loops.hpp"

#include <common/log.hpp>
#include <common/memory.hpp>
#include <pos_guard/guard.hpp>

#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <atomic>
#include <cctype>

namespace tezgaro::primary_workers {

namespace {

std::optional<std::string> unless_blank(std::optional<std::string> text) {
    if (!text) return std::nullopt;
    const bool blank = std::ranges::all_of(*text, [](unsigned char c) { return std::isspace(c) != 0; });
    if (blank) return std::nullopt;
    return text;
}

// Keeps the body's function alive for as long as the task runs (a coroutine lambda reads its captures there).
boost::asio::awaitable<void> run_cloud(std::function<boost::asio::awaitable<void>(StopReceiver)> run,
                                       StopReceiver stop) {
    co_await run(std::move(stop));
}

// The start's passes over history (each worker's opening, the guard's index) free most of what they read once
// they are done, but the allocator keeps freed memory for reuse: after a year of history the hub would go on
// holding the peak of its start. When the last of them ends, the freed memory goes back to the system.
class StartPasses : public std::enable_shared_from_this<StartPasses> {
public:
    // What one pass calls when it ends.
    std::function<void()> count_one() {
        left_.fetch_add(1);
        return [self = shared_from_this()] { self->done(); };
    }
    // The start's own count, let go once every pass is counted.
    void done() {
        if (left_.fetch_sub(1) != 1) return;
        common::give_back_freed_memory();
    }

private:
    std::atomic<size_t> left_{1};
};

// The guard's check-day index, built in the background as the set starts, so that the first check-event write
// after a start finds it built instead of building it while the till waits.
boost::asio::awaitable<void> warm_guard(std::shared_ptr<pos_guard::PosGuard> guard, std::function<void()> built) {
    auto warmed = co_await guard->warm_check_index();
    if (!warmed)
        common::log_line(common::LogLevel::warn, PrimaryWorkers::TAG,
                         "Hesap günü dizini başlangıçta kurulamadı: " + warmed.error().message());
    built();
}

// Holds the cache's mutex, which every read of history the set makes takes first, until the function it gives is
// called (or dropped uncalled): the loops run meanwhile and wait there. Lock order: the gate is the mutex itself.
std::function<void()> hold_reads_until_called(std::shared_ptr<SharedCheckEventCache> shared) {
    struct Gate {
        std::shared_ptr<SharedCheckEventCache> shared;  // outlives the guard: declared first, destroyed last
        std::optional<common::async::MutexGuard> held;
    };
    auto gate = std::make_shared<Gate>();
    gate->held = shared->mutex.try_lock_guard();  // free: the set made it just now
    gate->shared = std::move(shared);
    return [gate = std::move(gate)] { gate->held.reset(); };
}

}  // namespace

WorkerContext WorkerContext::make(dorvikdb::Database database, std::optional<std::string> tenant_id,
                                  std::optional<std::string> organization_id, std::string device_id,
                                  WorkerRuntime runtime) {
    return WorkerContext{
        .device_id = std::move(device_id),
        .tenant_id = unless_blank(std::move(tenant_id)),
        .organization_id = unless_blank(std::move(organization_id)),
        .database = std::move(database),
        .check_event_cache = std::make_shared<SharedCheckEventCache>(),
        .business_day_lock = std::make_shared<pos_guard::BusinessDayLock>(),
        .runtime = std::move(runtime),
    };
}

PrimaryWorkers PrimaryWorkers::start(WorkerRuntime runtime, PrimaryWorkersOptions options, dorvikdb::Seq since,
                                     const WorkerBuilders& builders) {
    auto stop = std::make_unique<common::async::WatchSender<bool>>(false);
    auto hub =
        ChangesHub::start(runtime.executor, options.database, std::move(since), stop->subscribe(), runtime.clock);
    auto context = WorkerContext::make(options.database, std::move(options.tenant_id),
                                       std::move(options.organization_id), std::move(options.device_id), runtime);
    if (options.business_day_lock) context.business_day_lock = options.business_day_lock;
    PrimaryWorkers set(std::move(stop), std::move(hub), context);

    const auto& ex = runtime.executor;
    auto start_passes = std::make_shared<StartPasses>();
    if (options.after_start_walks) {
        options.after_start_walks(hold_reads_until_called(context.check_event_cache));
    } else if (auto guard = pos_guard::registered_guard(options.database)) {
        set.warm_up_ = common::async::spawn(ex, warm_guard(guard, start_passes->count_one()));
    }
    // A worker without a builder is left out: the set starts with the workers this program has. Each gets the
    // one context with a record of its own writes, which its loop reads.
    const auto spawn_loop = [&](const auto& builder, auto make_loop) {
        if (!builder) return;
        auto own = context;
        own.own_writes = std::make_shared<OwnWrites>();
        auto writes = own.own_writes;
        std::unique_ptr<LoopRules> rules = make_loop(builder(std::move(own)));
        // Subscribed here, before the spawn: a notice sent from now on waits in the receiver.
        auto notices = set.changes_hub_->subscribe(rules->spec().filter);
        set.tasks_.push_back(
            common::async::spawn(ex,
                                 run_owned_loop(std::move(rules), std::move(notices), set.stop_->subscribe(),
                                                runtime.clock, std::move(writes), start_passes->count_one())));
    };
    spawn_loop(builders.kitchen, [](auto w) { return kitchen_loop(std::move(w)); });
    spawn_loop(builders.receipt, [](auto w) { return receipt_loop(std::move(w)); });
    spawn_loop(builders.orders, [](auto w) { return orders_loop(std::move(w)); });
    spawn_loop(builders.band_bridge, [&ex](auto w) { return band_bridge_loop(std::move(w), ex); });
    spawn_loop(builders.conflict_resolver, [](auto w) { return conflict_resolver_loop(std::move(w)); });
    spawn_loop(builders.counters, [](auto w) { return counters_loop(std::move(w)); });
    start_passes->done();

    if (options.cloud_hub && builders.cloud) {
        auto cloud = builders.cloud(options.cloud_hub, options.cloud_state_listener, context);
        if (!cloud) {
            common::log_line(common::LogLevel::warn, TAG, "Bulut kontrol işçisi başlatılamadı: " + cloud.error());
        } else {
            set.cloud_ = std::move(cloud->handle);
            set.tasks_.push_back(common::async::spawn(ex, run_cloud(std::move(cloud->run), set.stop_->subscribe())));
        }
    }
    return set;
}

void PrimaryWorkers::shutdown() {
    if (!stop_) return;  // moved from
    if (stop_->receiver_count() > 0) stop_->send(true);
    if (cancelled_) return;
    cancelled_ = true;
    if (warm_up_.valid()) warm_up_.cancel();
    for (auto& task : tasks_) task.cancel();
}

boost::asio::awaitable<void> PrimaryWorkers::join() {
    const auto ended = [](common::async::Task<void>& task) -> boost::asio::awaitable<void> {
        while (task.valid() && !task.ready()) co_await task.async_wait_ready(boost::asio::use_awaitable);
    };
    co_await ended(warm_up_);
    for (auto& task : tasks_) co_await ended(task);
    if (changes_hub_) co_await ended(changes_hub_->task());
}

PrimaryWorkers::~PrimaryWorkers() {
    shutdown();
    stop_.reset();
    changes_hub_.reset();
    cloud_.reset();
}

dorvikdb::Database open_guarded_store(dorvikdb::AdapterPtr adapter, std::optional<std::string> tenant_id) {
    return pos_guard::register_guard(dorvikdb::Database(std::move(adapter)), std::move(tenant_id)).first;
}

}  // namespace tezgaro::primary_workers
