// The primary's way to start its worker set: builds the printer port over the application's shared printer
// allow-list and starts the workers this program has (Kitchen, Receipt, ConflictResolver and Counters) with it.
#pragma once

#include "primary_workers/mod.hpp"

#include <memory>

namespace tezgaro::commands {
struct PrinterAllowlist;
}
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
};

PrimaryWorkers start_primary_workers(PrimaryWorkersStart start, dorvikdb::Seq since);

}  // namespace tezgaro::primary_workers
