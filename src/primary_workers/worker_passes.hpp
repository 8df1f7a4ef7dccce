// What the loops call of each change-driven worker. Each worker's own module derives its state from one of
// these; the loop reads and sets the flags named here and leaves every other member to the worker.
#pragma once

#include <common/async/task_set.hpp>
#include <dorvikdb/error.hpp>

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <expected>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace tezgaro::primary_workers {

using PassResult = std::expected<void, dorvikdb::DbError>;

class KitchenPasses {
public:
    virtual ~KitchenPasses() = default;
    virtual boost::asio::awaitable<PassResult> plan_cycle() = 0;
    // The reads of the next cycle that can be made while its debounce runs; a failed one is left to the cycle.
    virtual boost::asio::awaitable<void> ready_cycle() { co_return; }
    bool retry_due = false;  // arms the 5 s retry tick
};

class ReceiptPasses {
public:
    virtual ~ReceiptPasses() = default;
    virtual boost::asio::awaitable<PassResult> approved_payment_intents() = 0;  // the baseline at start
    virtual boost::asio::awaitable<PassResult> print_pass() = 0;
    bool retry_due = false;  // arms the 5 s retry tick
};

class OrdersPasses {
public:
    virtual ~OrdersPasses() = default;
    virtual boost::asio::awaitable<PassResult> auto_accept_cycle() = 0;
    bool retry_pending = false;  // arms the 5 s retry tick
    // A QR order waits for its check to open: a check's event wakes the worker (accepts_while_waiting).
    bool awaits_check_opening = false;
};

class CountersPasses {
public:
    virtual ~CountersPasses() = default;
    virtual boost::asio::awaitable<PassResult> counter_cycle() = 0;
    virtual boost::asio::awaitable<PassResult> activity_sample() = 0;
    bool retry_pending = false;  // arms the 5 s retry tick
};

class ConflictResolverPasses {
public:
    virtual ~ConflictResolverPasses() = default;
    virtual boost::asio::awaitable<PassResult> scan_database() = 0;
    // Resolves the documents one after another; keeps `retry_ids` up to date and logs its own failures.
    virtual boost::asio::awaitable<void> resolve_docs(std::vector<std::string> ids) = 0;
    std::set<std::string> retry_ids;  // transient failures, queued again on the rescan tick
};

// How one waiter call's task ended. Stored nowhere; the values follow the acknowledgement's outcomes.
enum class CallOutcome : uint8_t { Closed = 0, Acknowledged = 1, AckFailed = 2, GatewayError = 3, CallFailed = 4 };

// The running call tasks of the band bridge, keyed by waiter-call id.
using CallTaskSet = common::async::TaskSet<std::string, CallOutcome>;

class BandBridgePasses {
public:
    virtual ~BandBridgePasses() = default;
    // One cycle: adds an id to `in_flight` before it spawns the id's call task into `calls`.
    virtual boost::asio::awaitable<void> forward_calls(CallTaskSet& calls) = 0;
    std::set<std::string> forwarded;
    std::set<std::string> in_flight;
    std::map<std::string, uint32_t> pending_acks;
    std::map<std::string, uint32_t> call_attempts;
    bool retry_due = false;  // arms the 5 s retry tick
};

}  // namespace tezgaro::primary_workers
