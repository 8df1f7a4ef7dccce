// The worker set as the hub start sees it: what a start hands over and the one call the stop makes. The
// program plugs in the primary workers; tests plug in a recording set.
#pragma once

#include "lan_hub/lan_server.hpp"

#include <dorvikdb/facade/database.hpp>
#include <pos_guard/business_day_lock.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tezgaro::commands {
struct PrinterAllowlist;
struct BandState;
}  // namespace tezgaro::commands
namespace tezgaro::primary_workers::cloud {
class CloudHubPort;
}

namespace tezgaro::backend {

struct HubWorkersStart {
    std::string device_id;  // the primary's device id, or "primary-native"
    std::optional<std::string> tenant_id;
    std::optional<std::string> organization_id;
    dorvikdb::Database database;
    std::shared_ptr<pos_guard::BusinessDayLock> business_day_lock;
    dorvikdb::Seq since;  // the change feed begins after this sequence
    // The list the workers' printers obey, shared with the commands that edit it; none: an empty list.
    std::shared_ptr<commands::PrinterAllowlist> printer_allowlist;
    // The hub's side of the cloud link; none: the set runs without its Cloud worker.
    std::shared_ptr<primary_workers::cloud::CloudHubPort> cloud_hub;
    // Told each state of the cloud link: its name and, for a refused token, the platform's problem code.
    using CloudStateSink = std::function<void(std::string_view state, std::optional<std::string_view> problem)>;
    CloudStateSink cloud_state_sink;
    // Where the set runs and sends to its printers: the process's runtime, outliving the set's tasks.
    lan_hub::SharedRuntime runtime;
    // The wristband gateway's published connection; none: only the environment names a gateway.
    std::shared_ptr<const commands::BandState> band_state;
    // Calls its function once the hub's own start walks of the store are done (see ServeTask): the set's first
    // read of history waits for them. None: the set reads at once.
    std::function<void(std::function<void()>)> after_start_walks;
};

class HubWorkers {
public:
    virtual ~HubWorkers() = default;
    // Asks every task to end and returns at once; `ended` is called, from any thread, once the last one has. The
    // hub stops the set and its server together and waits for both with one bound.
    virtual void stop(std::function<void()> ended) = 0;
    // What the cloud commands reach while the set runs its Cloud worker; none otherwise.
    virtual std::shared_ptr<lan_hub::CloudControl> cloud_control() const { return nullptr; }
};

using StartHubWorkers = std::function<std::unique_ptr<HubWorkers>(HubWorkersStart)>;

}  // namespace tezgaro::backend
