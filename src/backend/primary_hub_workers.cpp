/*
 * Adapts the primary worker set to the hub's HubWorkers interface. The constructor turns the hub's
 * start data into worker options and starts the set on a strand; a stop asks it to shut down and
 * joins it on that same strand, then reports the end through the caller's callback. Cloud commands
 * reach the set through a control that wraps its cloud handle and translates refused settings into
 * the hub's start errors.
 */
#include "backend/primary_hub_workers.hpp"

#include "commands/states.hpp"
#include "lan_hub/lan_server.hpp"
#include "primary_workers/cloud/control.hpp"
#include "primary_workers/start/start.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/strand.hpp>

#include <optional>

namespace tezgaro::backend {
namespace {

namespace asio = boost::asio;
using primary_workers::PrimaryWorkers;
namespace cloud = primary_workers::cloud;

// A RemoteSync error already carries its own reason, which passes through unchanged; the other
// kinds each map to one fixed reason.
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
        // Leaves the switch for the final return, which also gives a kind outside the listed ones
        // a result.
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
    // Without a sink there is no listener at all, so an empty function is never called.
    if (!sink) return nullptr;
    return std::make_shared<cloud::CloudStateListener>(
        [sink = std::move(sink)](cloud::CloudState state, const std::optional<std::string>& problem) {
            // The view points into the caller's string and holds only during this call; a sink
            // that keeps the problem code must copy it.
            sink(cloud::cloud_state_name(state), problem ? std::optional<std::string_view>(*problem) : std::nullopt);
        });
}

// The set lives in the frame, for as long as its tasks run.
asio::awaitable<void> join_owned(std::shared_ptr<PrimaryWorkers> set) { co_await set->join(); }

class PrimaryHubWorkers final : public HubWorkers {
public:
    explicit PrimaryHubWorkers(HubWorkersStart start) {
        const lan_hub::SharedRuntime runtime = start.runtime;
        // The workers' tasks share their state as if on one thread; the process's runtime has several.
        executor_ = asio::make_strand(runtime.executor);
        // The fallback list belongs to this set alone, so edits made through the commands' list do
        // not reach it.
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
                         .cloud_state_listener = state_listener(std::move(start.cloud_state_sink)),
                         .after_start_walks = std::move(start.after_start_walks)},
             .printer_allowlist = std::move(allowlist),
             .blocking_pool = runtime.blocking_pool,
             .band_state = std::move(start.band_state)},
            start.since));
        // Without a cloud handle the control stays null, and the hub then has no cloud control to
        // offer.
        if (auto handle = workers_->cloud()) cloud_control_ = std::make_shared<HandleControl>(std::move(handle));
    }

    std::shared_ptr<lan_hub::CloudControl> cloud_control() const override { return cloud_control_; }

    // Covers a set destroyed without a stop; after an earlier stop this call does nothing.
    ~PrimaryHubWorkers() override { stop(nullptr); }

    // The set moves into the frame that joins it: a task that ends late keeps it alive until it does (or until a
    // runtime that no longer runs goes), so nothing it reads is freed under it.
    void stop(std::function<void()> ended) override {
        if (!workers_) return;
        workers_->shutdown();
        auto set = std::make_shared<PrimaryWorkers>(std::move(*workers_));
        // A moved-from optional still holds a value, so without the reset a second stop would shut
        // down an emptied set.
        workers_.reset();
        // The completion handler ignores the exception, so a join that throws still reports its
        // end and the hub's stop need not wait out its bound.
        asio::co_spawn(executor_, join_owned(std::move(set)), [ended = std::move(ended)](std::exception_ptr) {
            if (ended) ended();
        });
    }

private:
    // Kept after the start because stop must spawn the join on the strand the tasks use.
    asio::any_io_executor executor_;
    std::optional<PrimaryWorkers> workers_;
    std::shared_ptr<lan_hub::CloudControl> cloud_control_;
};

}  // namespace

// Matches StartHubWorkers, so it can serve as LanHubDeps::start_workers.
std::unique_ptr<HubWorkers> start_primary_hub_workers(HubWorkersStart start) {
    return std::make_unique<PrimaryHubWorkers>(std::move(start));
}

}  // namespace tezgaro::backend
