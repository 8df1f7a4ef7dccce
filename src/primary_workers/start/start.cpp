/*
 * Wires the worker set: each worker gets a builder closure, and PrimaryWorkers::start receives
 * them all together with the runtime, the options and the sequence to start from. No worker is
 * constructed here; a builder makes one from the WorkerContext it is called with. What workers
 * share is made once beforehand and captured by value, so the closures keep it alive after this
 * function returns.
 */
#include "primary_workers/start/start.hpp"

#include "primary_workers/band_bridge/band_bridge.hpp"
#include "primary_workers/cloud/worker.hpp"
#include "primary_workers/conflict_resolver/conflict_resolver.hpp"
#include "primary_workers/counters/counters_worker.hpp"
#include "primary_workers/kitchen/worker/kitchen_worker.hpp"
#include "primary_workers/kitchen/receipt/receipt_worker.hpp"
#include "primary_workers/orders/orders_worker.hpp"
#include "printer/port.hpp"

namespace tezgaro::primary_workers {

PrimaryWorkers start_primary_workers(PrimaryWorkersStart start, dorvikdb::Seq since) {
    // The pool is dereferenced here, so `blocking_pool` must be set although it defaults to null.
    // Kitchen and Receipt print through this one port.
    auto port = std::make_shared<printer::PrinterPort>(start.printer_allowlist, *start.blocking_pool);
    const auto local_time = kitchen::local_time_of(start.runtime.wall_clock);
    WorkerBuilders builders;
    builders.kitchen = [port, local_time](WorkerContext context) {
        return std::make_unique<kitchen::KitchenWorker>(std::move(context), port, local_time);
    };
    builders.receipt = [port, local_time](WorkerContext context) {
        return std::make_unique<kitchen::ReceiptWorker>(std::move(context), port, local_time);
    };
    builders.orders = [](WorkerContext context) { return std::make_unique<orders::OrdersWorker>(std::move(context)); };
    // Made outside the builder, so a BandBridge built again gets the same client.
    auto gateway = std::make_shared<band_bridge::BandGatewayClient>(start.runtime.executor, start.band_state);
    builders.band_bridge = [gateway](WorkerContext context) {
        return std::make_unique<band_bridge::BandBridge>(std::move(context), gateway);
    };
    builders.conflict_resolver = [](WorkerContext context) {
        return std::make_unique<conflict_resolver::ConflictResolver>(std::move(context));
    };
    builders.counters = [](WorkerContext context) { return std::make_unique<counters::Counters>(std::move(context)); };
    // Unlike the others this builder can fail: the error text is returned in place of a worker.
    builders.cloud = [](std::shared_ptr<cloud::CloudHubPort> hub, std::shared_ptr<cloud::CloudStateListener> listener,
                        WorkerContext context) -> std::expected<CloudWorker, std::string> {
        // Copied out because `context` ends with this call while the clock callback lives on.
        const auto wall = context.runtime.wall_clock;
        auto made =
            cloud::make_cloud_worker(context.runtime.executor, std::move(hub), std::move(listener),
                                     {.clock = context.runtime.clock, .wall_ms = [wall] { return wall.now_ms(); }});
        if (!made) return std::unexpected(made.error());
        return CloudWorker{.handle = std::move(made->handle), .run = std::move(made->run)};
    };
    // `start` is moved from here, so whatever needs its runtime must read it above.
    return PrimaryWorkers::start(std::move(start.runtime), std::move(start.options), std::move(since), builders);
}

}  // namespace tezgaro::primary_workers
