// The primary's way to start its worker set: builds the printer port over the application's shared printer
// allow-list and starts the workers this program has (Kitchen, Receipt, Orders, BandBridge, ConflictResolver, Counters
// and Cloud) with it.
#pragma once

#include "primary_workers/mod.hpp"

#include <memory>

namespace tezgaro::commands {
struct PrinterAllowlist;
struct BandState;
}  // namespace tezgaro::commands
namespace common::async {
class BlockingPool;
}

namespace tezgaro::primary_workers {

struct PrimaryWorkersStart {
    WorkerRuntime runtime;
    PrimaryWorkersOptions options;
    std::shared_ptr<commands::PrinterAllowlist> printer_allowlist;
    // Where printer sends run; it outlives the set.
    common::async::BlockingPool* blocking_pool = nullptr;
    // The running wristband gateway's published connection; none: only the environment names a gateway.
    std::shared_ptr<const commands::BandState> band_state;
};

PrimaryWorkers start_primary_workers(PrimaryWorkersStart start, dorvikdb::Seq since);

}  // namespace tezgaro::primary_workers
