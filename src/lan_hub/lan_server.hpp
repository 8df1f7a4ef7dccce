// The LAN hub as the commands see it: the settings of a start, the handle of the running server with the
// members the commands reach, and the pair of functions that start and stop it. The program's hub and the
// scripted hub of the tests are two such pairs (`LanHubBackend`); the commands know only this header.
#pragma once

#include "backend/remote/remote_sync_target.hpp"
#include "lan_hub/hub_key.hpp"
#include "lan_hub/hub_identity.hpp"
#include "lan_hub/start_error.hpp"
#include "lan_inpos/inpos_password.hpp"
#include "lan_telemetry/relay.hpp"
#include "lan_telemetry/relay_target.hpp"
#include "primary_workers/cloud/control_config.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/json/value.hpp>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace tezgaro::commands {
struct PrinterAllowlist;
struct BandState;
}  // namespace tezgaro::commands
namespace common::async {
class BlockingPool;
}

namespace tezgaro::lan_hub {

inline constexpr uint16_t LAN_HUB_PORT = 5984;

// The shortest secret the till's own app may present: a caller's pairing key shorter than this is not used,
// and a secret file holding one is refused.
inline constexpr std::size_t TERMINAL_SECRET_MIN_BYTES = 16;

// The application's runtime, shared by the hub's workers: its executor and its blocking pool, both outliving the
// hub. An empty executor: the workers run on a thread of their own.
struct SharedRuntime {
    boost::asio::any_io_executor executor;
    common::async::BlockingPool* blocking_pool = nullptr;
    // Where the hub's connections run, in turn; none: on strands of the executor.
    std::vector<boost::asio::any_io_executor> connection_executors;
};

// What the primary service hands to the hub start, in this order. A secret: never logged.
struct LanHubStartOptions {
    std::string bind_host;        // "0.0.0.0" on the LAN, else "127.0.0.1"
    std::string terminal_secret;  // the key the till's own app presents
    std::string app_version;
    std::optional<std::string> tenant_id;
    std::optional<std::string> organization_id;
    std::optional<std::string> device_id;
    std::optional<std::string> platform_device_id;
    uint64_t generation = 0;
    bool start_workers = false;  // the primary workers run only for the role "master"
    SharedRuntime runtime;
};
using LanServerConfig = LanHubStartOptions;

// The cloud link of the running worker set, as far as the commands reach it.
class CloudControl {
public:
    virtual ~CloudControl() = default;
    // Checks the settings (none: nothing to check) and publishes them to the Cloud worker.
    virtual std::expected<void, LanHubStartError> reconfigure(
        std::optional<primary_workers::cloud::CloudControlConfig> config) = 0;
    // One coalescing notification each: a notification while the worker is busy is kept once.
    virtual void trigger_check() = 0;
    virtual void trigger_heartbeat() = 0;
    virtual void wake() = 0;
};

// The hub's cloud replication of `alldata`: stops the running one, then with a target checks it and starts anew.
class CloudReplication {
public:
    virtual ~CloudReplication() = default;
    virtual std::expected<void, backend::RemoteSyncError> start_cloud_sync(
        std::optional<backend::RemoteSyncTarget> target) = 0;
};

// What a started hub keeps running; destroying it stops everything it started and lets go of the store.
class HubRuntime {
public:
    virtual ~HubRuntime() = default;
};

using RegistrationListener = std::function<void()>;

// Lock order: `AppState.lan_server` (outside) before every lock here; inside, the identity before the status.
// The other locks here are never held together.
class LanServer {
public:
    LanServer() = default;
    LanServer(const LanServer&) = delete;
    LanServer& operator=(const LanServer&) = delete;
    // A handle released while its hub runs stops it, so no server is left that nobody holds.
    ~LanServer();

    // Put in by the primary service before the start.
    std::shared_ptr<commands::PrinterAllowlist> printer_allowlist;
    std::shared_ptr<const commands::BandState> band_state;  // absent when the shell manages none
    // Told each state of the cloud link: its name and, for a refused token, the platform's problem code.
    std::function<void(std::string_view state, std::optional<std::string_view> problem)> cloud_state_sink;

    // Filled by the hub start, emptied by its stop. Read by the commands while they hold `AppState.lan_server`.
    std::shared_ptr<HubIdentitySlot> identity = std::make_shared<HubIdentitySlot>();
    // Kept across the hub's restarts; the hub's endpoints read them.
    std::shared_ptr<lan_telemetry::TelemetryRelaySlot> telemetry_relay_slot =
        std::make_shared<lan_telemetry::TelemetryRelaySlot>();
    std::shared_ptr<lan_inpos::InposPasswordSlot> inpos_password = std::make_shared<lan_inpos::InposPasswordSlot>();
    std::shared_ptr<CloudControl> cloud_control;  // present while the worker set runs with the cloud link
    std::unique_ptr<HubRuntime> runtime;

    // Sets the identity of a new start (the slot stays, its contents change) and the status copy of its key.
    void reset_identity(std::optional<HubKey> key, std::optional<std::string_view> platform_device_id);

    // Installs the listener the hub calls when a terminal asks to be registered; none removes it.
    void set_registration_listener(RegistrationListener callback);
    // What the hub calls on such a request; false when no listener is installed.
    bool notify_registration_requested();

    std::expected<void, LanHubStartError> set_remote_sync(std::optional<backend::RemoteSyncTarget> target);
    std::expected<void, LanHubStartError> set_telemetry_relay(
        std::optional<lan_telemetry::TelemetryRelayTarget> target);
    std::expected<void, LanHubStartError> configure_cloud(
        std::optional<primary_workers::cloud::CloudControlConfig> config);

    // The status copy of the current key, as the hub endpoints read it.
    void set_status_key(std::optional<HubKey> key);
    std::optional<HubKey> status_key() const;
    std::optional<lan_telemetry::TelemetryRelayTarget> telemetry_relay() const;

    // The cloud replication the hub start installs (none: the hub holds no document server).
    void install_cloud_replication(std::shared_ptr<CloudReplication> replication);

private:
    mutable std::mutex status_lock_;
    std::optional<HubKey> status_key_;  // guarded by status_lock_
    RegistrationListener listener_;     // guarded by status_lock_
    std::mutex cloud_sync_lock_;
    std::shared_ptr<CloudReplication> cloud_sync_;  // guarded by cloud_sync_lock_
};

// Starts the hub on `server` (a fresh handle), serving `folder` on `port`. Success: the port answers on
// 127.0.0.1. A failure leaves nothing running.
using StartLanHub = std::function<std::expected<void, LanHubStartError>(
    LanServer& server, const std::filesystem::path& folder, uint16_t port, const LanHubStartOptions& options)>;
// Stops what the start started; never fails, harmless on an empty handle.
using StopLanHub = std::function<void(LanServer& server)>;

// Waits, bounded, until no stopped hub's connection holds the store of `folder`; false when one still does.
using AwaitStoreRelease = std::function<bool(const std::filesystem::path& folder)>;

struct LanHubBackend {
    StartLanHub start;
    StopLanHub stop;
    AwaitStoreRelease store_released;  // none: this hub leaves no holder behind
};

}  // namespace tezgaro::lan_hub
