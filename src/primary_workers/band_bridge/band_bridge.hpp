// The BandBridge worker: carries the guests' waiter calls to the wristband gateway, one task per call, and
// marks a call answered in its document once a wearer accepts it.
#pragma once

#include "primary_workers/band_bridge/gateway.hpp"
#include "primary_workers/mod.hpp"
#include "primary_workers/worker_passes.hpp"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace tezgaro::primary_workers::band_bridge {

inline constexpr std::string_view BAND_BRIDGE_TAG = "[PrimaryWorkers::BandBridge]";
// An acknowledgement that fails in this many cycles is given up; the call stays open without it.
inline constexpr uint32_t ACK_GIVE_UP_CYCLES = 12;
inline constexpr uint64_t CALL_QUERY_LIMIT = 10000;

// Values shared with CallOutcome's first three.
enum class AckOutcome : uint8_t { NothingToDo = 0, Written = 1, Failed = 2 };

// Sets `acknowledgedAt` and `updatedAt` of an open, unacknowledged call; up to three attempts on conflicts.
// Logs its own failures.
boost::asio::awaitable<AckOutcome> write_ack(WorkerContext context, std::string id);

// The id sent to the gateway: a call refused n times goes out again as "<id>#r<n>".
std::string gateway_call_id(std::string_view id, uint32_t refusals);

class BandBridge final : public BandBridgePasses {
public:
    BandBridge(WorkerContext context, std::shared_ptr<BandGatewayPort> gateway)
        : context_(std::move(context)), gateway_(std::move(gateway)) {}

    boost::asio::awaitable<void> forward_calls(CallTaskSet& calls) override;

    // One call's task: answers how it ended; the key it runs under is the call's document id.
    static boost::asio::awaitable<CallOutcome> on_gateway_result(WorkerContext context,
                                                                 std::shared_ptr<BandGatewayPort> gateway,
                                                                 std::string id, std::string table_label,
                                                                 uint32_t refusals);

private:
    boost::asio::awaitable<void> retry_acks();
    void settle_forwarded(std::set<std::string> handled);

    WorkerContext context_;
    std::shared_ptr<BandGatewayPort> gateway_;
};

}  // namespace tezgaro::primary_workers::band_bridge
