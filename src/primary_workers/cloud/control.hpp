// What the Cloud worker and the cloud commands share: the published configuration, the two triggers and the
// link's state. The control belongs to the worker's task; the handle to the worker set, for the commands.
#pragma once

#include "primary_workers/cloud/control_config.hpp"
#include "primary_workers/cloud/hub_port.hpp"
#include "primary_workers/cloud/platform_port.hpp"
#include "primary_workers/cloud/state.hpp"

#include <common/async/channel.hpp>
#include <common/async/clock.hpp>
#include <common/async/watch.hpp>

#include <boost/asio/any_io_executor.hpp>

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <utility>
#include <variant>

namespace tezgaro::primary_workers::cloud {

struct CloudIntervals {
    std::chrono::milliseconds retry = std::chrono::seconds(60);
    std::chrono::milliseconds refusal_retry = std::chrono::seconds(900);
    std::chrono::milliseconds heartbeat = std::chrono::seconds(60);
    std::chrono::milliseconds manual_check_gap = std::chrono::seconds(30);
};

// The link's current state; written only by the worker, read by anyone.
struct CloudStateCell {
    mutable std::shared_mutex mutex;
    CloudState state = CloudState::idle;  // guarded by mutex
};

using ConfigSender = common::async::WatchSender<std::optional<CloudControlConfig>>;
using ConfigReceiver = common::async::WatchReceiver<std::optional<CloudControlConfig>>;
using Trigger = std::monostate;

// The clocks the worker reads: deadlines on the monotonic one, a grant's expiry against the wall clock.
struct CloudClocks {
    common::async::Clock clock = common::async::Clock::steady();
    std::function<int64_t()> wall_ms;  // milliseconds since 1970 UTC
};

class CloudHandle {
public:
    CloudHandle(ConfigSender config, common::async::Sender<Trigger> check, common::async::Sender<Trigger> heartbeat,
                std::shared_ptr<CloudStateCell> state)
        : config_(std::move(config)),
          check_(std::move(check)),
          heartbeat_(std::move(heartbeat)),
          state_(std::move(state)) {}

    // Checks the address, the device token and the site id (none: nothing), then publishes the settings as given.
    // A refusal leaves the published value.
    std::expected<void, CloudConfigError> configure(std::optional<CloudControlConfig> config);
    // One pending notification each: several while the worker is busy count as one.
    void trigger_check();
    void trigger_heartbeat();
    CloudState state() const;

private:
    ConfigSender config_;
    common::async::Sender<Trigger> check_;
    common::async::Sender<Trigger> heartbeat_;
    std::shared_ptr<CloudStateCell> state_;
};

class CloudControl {
public:
    CloudIntervals intervals;
    std::optional<common::async::Clock::time_point> token_valid_until;
    std::optional<common::async::Clock::time_point> last_manual_check;
    std::shared_ptr<PlatformPort> platform;
    std::shared_ptr<CloudHubPort> hub;
    std::shared_ptr<CloudStateListener> listener;
    ConfigReceiver config;
    common::async::Receiver<Trigger> check_trigger;
    common::async::Receiver<Trigger> heartbeat_trigger;
    std::shared_ptr<CloudStateCell> state;
    bool halted = false;  // the platform said "not the main till": no jobs until a new configuration
    CloudClocks clocks;

    // Stores the state; the listener hears of it (outside the lock) when it changed or carries a detail.
    void set_state(CloudState next, std::optional<std::string> detail = std::nullopt);
    CloudState current_state() const;
    // Active while the token is valid, else offline; the next setup and (only when active) the next heartbeat.
    std::pair<common::async::Clock::time_point, std::optional<common::async::Clock::time_point>> after_heartbeat();
};

struct CloudControlParts {
    std::shared_ptr<PlatformPort> platform;
    std::shared_ptr<CloudHubPort> hub;
    std::shared_ptr<CloudStateListener> listener;  // none: nobody is told
    CloudIntervals intervals = {};
    CloudClocks clocks = {};
};

std::pair<CloudControl, std::shared_ptr<CloudHandle>> make_cloud_control(CloudControlParts parts);

// The platform's HTTP client (each request limited to 15 s, its CA file when given) and the control over it.
std::expected<std::pair<CloudControl, std::shared_ptr<CloudHandle>>, std::string> cloud_control_from_config(
    boost::asio::any_io_executor executor, std::shared_ptr<CloudHubPort> hub,
    std::shared_ptr<CloudStateListener> listener, CloudClocks clocks, std::optional<std::string> ca_file);

}  // namespace tezgaro::primary_workers::cloud
