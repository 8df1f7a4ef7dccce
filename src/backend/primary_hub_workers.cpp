#include "backend/primary_hub_workers.hpp"

#include "commands/states.hpp"
#include "lan_hub/lan_server.hpp"
#include "primary_workers/cloud/control.hpp"
#include "primary_workers/start.hpp"

#include <common/async/blocking_pool.hpp>

#include <common/log.hpp>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_future.hpp>

#include <chrono>
#include <future>
#include <optional>
#include <thread>

namespace tezgaro::backend {
namespace {

namespace asio = boost::asio;
using primary_workers::PrimaryWorkers;
namespace cloud = primary_workers::cloud;

// How long a stop waits for the tasks to end at their next suspension point.
constexpr std::chrono::seconds WORKERS_STOP_BOUND{10};

std::unexpected<lan_hub::LanHubStartError> settings_refused(const cloud::CloudConfigError& error) {
    using E = lan_hub::LanHubStartError;
    using Reason = E::RemoteSyncSettings::Reason;
    switch (error.kind) {
        case cloud::CloudConfigError::Kind::RemoteSync:
            return std::unexpected(E{E::RemoteSyncSettings{error.remote}});
        case cloud::CloudConfigError::Kind::EmptyDeviceToken:
            return std::unexpected(E{E::RemoteSyncSettings{Reason::EmptyDeviceToken}});
        case cloud::CloudConfigError::Kind::EmptyLocationId:
            return std::unexpected(E{E::RemoteSyncSettings{Reason::EmptyLocationId}});
        case cloud::CloudConfigError::Kind::EmptyDatabaseName:
            break;
    }
    return std::unexpected(E{E::RemoteSyncSettings{Reason::EmptyDatabaseName}});
}

// The cloud commands' view of the Cloud worker's handle. A registration request wakes a heartbeat, which
// brings the platform's list of registered satellites.
class HandleControl final : public lan_hub::CloudControl {
public:
    explicit HandleControl(std::shared_ptr<cloud::CloudHandle> handle) : handle_(std::move(handle)) {}
    std::expected<void, lan_hub::LanHubStartError> reconfigure(
        std::optional<cloud::CloudControlConfig> config) override {
        auto done = handle_->configure(std::move(config));
        if (!done) return settings_refused(done.error());
        return {};
    }
    void trigger_check() override { handle_->trigger_check(); }
    void trigger_heartbeat() override { handle_->trigger_heartbeat(); }
    void wake() override { handle_->trigger_heartbeat(); }

private:
    std::shared_ptr<cloud::CloudHandle> handle_;
};

std::shared_ptr<cloud::CloudStateListener> state_listener(HubWorkersStart::CloudStateSink sink) {
    if (!sink) return nullptr;
    return std::make_shared<cloud::CloudStateListener>(
        [sink = std::move(sink)](cloud::CloudState state, const std::optional<std::string>& problem) {
            sink(cloud::cloud_state_name(state), problem ? std::optional<std::string_view>(*problem) : std::nullopt);
        });
}

// The set lives in the frame, for as long as its tasks run.
asio::awaitable<void> join_owned(std::shared_ptr<PrimaryWorkers> set) { co_await set->join(); }

// A set started without the application's runtime brings its own: a thread for its loop and a pool for the
// printer sends. Sends still running when the set stops finish before the pool goes.
struct OwnRuntime {
    common::async::BlockingPool pool;
    asio::io_context io;
    asio::executor_work_guard<asio::io_context::executor_type> work = asio::make_work_guard(io);
    std::thread runner{[this] { io.run(); }};

    ~OwnRuntime() {
        work.reset();
        runner.join();
    }
};

class PrimaryHubWorkers final : public HubWorkers {
public:
    explicit PrimaryHubWorkers(HubWorkersStart start) {
        lan_hub::SharedRuntime runtime = start.runtime;
        if (!runtime.executor) {
            own_.emplace();
            runtime = {.executor = own_->io.get_executor(), .blocking_pool = &own_->pool};
        }
        // The workers' tasks share their state as if on one thread; the application's runtime has several.
        executor_ = asio::make_strand(runtime.executor);
        auto allowlist = start.printer_allowlist ? std::move(start.printer_allowlist)
                                                 : std::make_shared<commands::PrinterAllowlist>();
        workers_.emplace(primary_workers::start_primary_workers(
            {.runtime = {.executor = executor_},
             .options = {.device_id = std::move(start.device_id),
                         .tenant_id = std::move(start.tenant_id),
                         .organization_id = std::move(start.organization_id),
                         .database = std::move(start.database),
                         .business_day_lock = std::move(start.business_day_lock),
                         .cloud_hub = std::move(start.cloud_hub),
                         .cloud_state_listener = state_listener(std::move(start.cloud_state_sink))},
             .printer_allowlist = std::move(allowlist),
             .blocking_pool = runtime.blocking_pool,
             .band_state = std::move(start.band_state)},
            start.since));
        if (auto handle = workers_->cloud()) cloud_control_ = std::make_shared<HandleControl>(std::move(handle));
    }

    std::shared_ptr<lan_hub::CloudControl> cloud_control() const override { return cloud_control_; }

    ~PrimaryHubWorkers() override { shutdown(); }

    // From a blocking thread, bounded: a task that does not end in time keeps the set alive until it does (or
    // until a runtime that no longer runs goes), so nothing it reads is freed under it.
    void shutdown() override {
        if (!workers_) return;
        workers_->shutdown();
        auto set = std::make_shared<PrimaryWorkers>(std::move(*workers_));
        workers_.reset();
        auto joined = asio::co_spawn(executor_, join_owned(std::move(set)), asio::use_future);
        if (joined.wait_for(WORKERS_STOP_BOUND) != std::future_status::ready) {
            common::log_line(common::LogLevel::warn, PrimaryWorkers::TAG,
                             "İşçiler zamanında durmadı; son görevleri bitince bırakılacaklar.");
        }
        own_.reset();
    }

private:
    std::optional<OwnRuntime> own_;  // first: the set goes before it
    asio::any_io_executor executor_;
    std::optional<PrimaryWorkers> workers_;
    std::shared_ptr<lan_hub::CloudControl> cloud_control_;
};

}  // namespace

std::unique_ptr<HubWorkers> start_primary_hub_workers(HubWorkersStart start) {
    return std::make_unique<PrimaryHubWorkers>(std::move(start));
}

}  // namespace tezgaro::backend
