// The Cloud worker: keeps the till's cloud replication supplied with a fresh couch token, sends the device
// heartbeat, and reports the link's state. One task; it ends on the stop flag or when the handle goes.
#pragma once

#include "primary_workers/cloud/control.hpp"

#include <common/async/select.hpp>
#include <common/async/watch.hpp>

#include <boost/asio/awaitable.hpp>

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace tezgaro::primary_workers::cloud {

inline constexpr std::string_view CLOUD_TAG = "[PrimaryWorkers::Cloud]";

using Deadline = std::optional<common::async::Clock::time_point>;
struct Deadlines {
    Deadline sync;
    Deadline heartbeat;
};

// Asks for a couch token and acts on the answer; never fails, every outcome is a state and two deadlines.
boost::asio::awaitable<Deadlines> setup_sync_target(CloudControl& control, const CloudControlConfig& config);
// What a heartbeat the platform refuses (forbidden) asks of the caller: nothing more (one sent while the sync
// target is being set up), or to set the target up again.
enum class OnHeartbeatRefused { carry_on, set_up_again };
// True when the caller should set up the sync target again (a refused heartbeat under set_up_again).
boost::asio::awaitable<bool> send_heartbeat(CloudControl& control, const CloudControlConfig& config,
                                            OnHeartbeatRefused on_refused);

// Events ready at once are taken from a random first one; tests fix the order (heartbeat before setup).
boost::asio::awaitable<void> run_cloud_worker(CloudControl control, common::async::WatchReceiver<bool> stop,
                                              common::async::Order order = common::async::Order::random);

// The worker as the set starts it: the control over the platform's own client (trusting TEZGARO_CA_FILE when
// set), the handle for the commands and the task body. Fails only when the client cannot be built.
struct CloudWorkerParts {
    std::shared_ptr<CloudHandle> handle;
    std::function<boost::asio::awaitable<void>(common::async::WatchReceiver<bool> stop)> run;
};
std::expected<CloudWorkerParts, std::string> make_cloud_worker(boost::asio::any_io_executor executor,
                                                               std::shared_ptr<CloudHubPort> hub,
                                                               std::shared_ptr<CloudStateListener> listener,
                                                               CloudClocks clocks);

}  // namespace tezgaro::primary_workers::cloud
