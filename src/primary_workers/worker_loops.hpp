// The loop rules of the six change-driven workers: their filters, debounces, timers, failure texts and the
// bookkeeping the loop does between passes.
#pragma once

#include "primary_workers/worker_loop.hpp"
#include "primary_workers/worker_passes.hpp"

#include <memory>
#include <string>

namespace tezgaro::primary_workers {

std::unique_ptr<LoopRules> kitchen_loop(std::unique_ptr<KitchenPasses> worker);
std::unique_ptr<LoopRules> receipt_loop(std::unique_ptr<ReceiptPasses> worker);
std::unique_ptr<LoopRules> orders_loop(std::unique_ptr<OrdersPasses> worker);
std::unique_ptr<LoopRules> counters_loop(std::unique_ptr<CountersPasses> worker);
std::unique_ptr<LoopRules> conflict_resolver_loop(std::unique_ptr<ConflictResolverPasses> worker);
// The loop owns the call tasks; its end cancels every one still running.
std::unique_ptr<LoopRules> band_bridge_loop(std::unique_ptr<BandBridgePasses> worker,
                                            boost::asio::any_io_executor executor);

// The band bridge's bookkeeping of one ended call task. A task that ended without an outcome (an exception,
// a cancellation) counts as a gateway error for its call, so the call leaves `in_flight` and is sent again.
void apply_call_end(BandBridgePasses& worker, const CallTaskSet::Finished& end);

}  // namespace tezgaro::primary_workers
