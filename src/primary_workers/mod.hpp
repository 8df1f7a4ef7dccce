// The primary workers as one set: the shared context, the start in a fixed order, the stop.
#pragma once

#include "primary_workers/calendar_reads.hpp"
#include "primary_workers/changes_hub.hpp"
#include "primary_workers/debounce.hpp"
#include "primary_workers/own_writes.hpp"
#include "primary_workers/wall_clock.hpp"
#include "primary_workers/worker_passes.hpp"

#include <common/async/clock.hpp>
#include <common/async/mutex.hpp>
#include <common/async/task.hpp>
#include <common/async/watch.hpp>
#include <dorvikdb/facade/database.hpp>
#include <pos_guard/business_day_lock.hpp>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tezgaro::primary_workers {

namespace cloud {
class CloudHubPort;        // the LAN hub's side of the cloud link
class CloudStateListener;  // told every cloud-link state change
class CloudHandle;         // what the cloud commands use
}  // namespace cloud

// Filled by the store's first refresh; one per set.
struct CheckEventCache;
struct SharedCheckEventCache {
    common::async::Mutex mutex;
    std::shared_ptr<CheckEventCache> cache;  // GUARDED_BY(mutex); none until the first refresh
    CalendarReads calendar;                  // the open day's readers' and the cache's, one read per store state
};

// Where the tasks run and which clocks they read.
struct WorkerRuntime {
    boost::asio::any_io_executor executor;
    common::async::Clock clock = common::async::Clock::steady();
    WallClock wall_clock = WallClock::system();
};

// Lock order: the business-day lock, then the check-event cache's mutex, then the guard's own mutexes.
struct WorkerContext {
    std::string device_id;
    std::optional<std::string> tenant_id;        // never blank
    std::optional<std::string> organization_id;  // never blank
    dorvikdb::Database database;
    std::shared_ptr<SharedCheckEventCache> check_event_cache;
    std::shared_ptr<pos_guard::BusinessDayLock> business_day_lock;
    WorkerRuntime runtime;
    // What this worker wrote, so that its loop skips the notices of its own writes; none records nothing.
    std::shared_ptr<OwnWrites> own_writes;

    // A blank (empty or white-space) tenant or organization id becomes none; a kept one stays untrimmed.
    // Creates an empty cache and a lock of its own.
    static WorkerContext make(dorvikdb::Database database, std::optional<std::string> tenant_id,
                              std::optional<std::string> organization_id, std::string device_id, WorkerRuntime runtime);
};

struct PrimaryWorkersOptions {
    std::string device_id;
    std::optional<std::string> tenant_id;
    std::optional<std::string> organization_id;
    dorvikdb::Database database;                                    // built by open_guarded_store
    std::shared_ptr<pos_guard::BusinessDayLock> business_day_lock;  // the hub's write gate's, when given
    std::shared_ptr<cloud::CloudHubPort> cloud_hub;                 // none: no Cloud worker
    std::shared_ptr<cloud::CloudStateListener> cloud_state_listener;
    // Given: the server's own start walks of the store (its guard's index among them) are under way, and this
    // calls its function once they are done. The set's reads of history wait for it, so that the walks come one
    // after the other, each peak after the last one's memory was given back; the set then builds no guard index
    // of its own. None: the set reads at once.
    std::function<void(std::function<void()>)> after_start_walks;
};

// The Cloud worker as its builder gives it: the handle the commands use and the task body.
struct CloudWorker {
    std::shared_ptr<cloud::CloudHandle> handle;
    std::function<boost::asio::awaitable<void>(StopReceiver stop)> run;
};

// Each worker's state, built from its clone of the context; whoever starts the set binds the ports (printer,
// wristband gateway) into these. A worker whose builder is empty is not started. The cloud builder gets a listener that
// does nothing when none was given (an empty pointer); its error text is logged and leaves the Cloud worker out.
struct WorkerBuilders {
    std::function<std::unique_ptr<KitchenPasses>(WorkerContext)> kitchen;
    std::function<std::unique_ptr<ReceiptPasses>(WorkerContext)> receipt;
    std::function<std::unique_ptr<OrdersPasses>(WorkerContext)> orders;
    std::function<std::unique_ptr<BandBridgePasses>(WorkerContext)> band_bridge;
    std::function<std::unique_ptr<ConflictResolverPasses>(WorkerContext)> conflict_resolver;
    std::function<std::unique_ptr<CountersPasses>(WorkerContext)> counters;
    std::function<std::expected<CloudWorker, std::string>(std::shared_ptr<cloud::CloudHubPort>,
                                                          std::shared_ptr<cloud::CloudStateListener>, WorkerContext)>
        cloud;
};

class PrimaryWorkers {
public:
    static constexpr std::string_view TAG = "[PrimaryWorkers]";

    // Starts the hub from `since`, then Kitchen, Receipt, Orders, BandBridge, ConflictResolver, Counters and,
    // with a cloud hub, Cloud; every task is spawned before it returns. Each worker's receiver is subscribed
    // before its task is spawned, so a change written after the return reaches it. Cannot fail.
    static PrimaryWorkers start(WorkerRuntime runtime, PrimaryWorkersOptions options, dorvikdb::Seq since,
                                const WorkerBuilders& builders);

    PrimaryWorkers(PrimaryWorkers&&) noexcept = default;  // a moved-from set stops nothing
    PrimaryWorkers& operator=(PrimaryWorkers&&) = delete;
    ~PrimaryWorkers();

    // Sets the stop flag (waking every task and the hub), then cancels the worker tasks in start order, each
    // at its next suspension point. A second call cancels nothing.
    void shutdown();

    // Completes once the hub and every worker task have ended (after shutdown): no task of this set holds a
    // copy of the database any more.
    boost::asio::awaitable<void> join();

    size_t task_count() const { return tasks_.size(); }
    // One more receiver of the hub's notices (from now on).
    NoticeReceiver subscribe_notices() const { return changes_hub_->subscribe(); }
    const std::shared_ptr<cloud::CloudHandle>& cloud() const { return cloud_; }
    const WorkerContext& context() const { return context_; }

private:
    PrimaryWorkers(std::unique_ptr<common::async::WatchSender<bool>> stop, ChangesHub hub, WorkerContext context)
        : stop_(std::move(stop)), changes_hub_(std::move(hub)), context_(std::move(context)) {}

    std::unique_ptr<common::async::WatchSender<bool>> stop_;
    std::optional<ChangesHub> changes_hub_;
    WorkerContext context_;
    common::async::Task<void> warm_up_;             // the guard's index, built beside the workers
    std::vector<common::async::Task<void>> tasks_;  // start order; kept after the stop for join
    bool cancelled_ = false;
    std::shared_ptr<cloud::CloudHandle> cloud_;
};

// The store's database handle with the business-day guard registered as its validator ("pos-guard").
dorvikdb::Database open_guarded_store(dorvikdb::AdapterPtr adapter, std::optional<std::string> tenant_id);

}  // namespace tezgaro::primary_workers
