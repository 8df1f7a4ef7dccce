// Which change notices wake which worker: one table of rules, compared byte for byte (no case folding, no
// trimming), so the six filters can be read side by side.
#pragma once

#include "primary_workers/change_notice.hpp"

#include <cstddef>
#include <optional>
#include <string_view>

namespace tezgaro::primary_workers {

enum class WakeFilter { kitchen, receipt, orders, band_bridge, conflict_resolver, counters };
inline constexpr size_t WAKE_FILTER_COUNT = 6;

// Whether the notice is a reason for the worker to run a pass (ConflictResolver: to queue its document).
bool accepts(WakeFilter filter, const ChangeNotice& notice);

// Whether the notice is a reason only while the worker waits for one (Orders: a check's event, while a QR order
// waits for its check to open). The worker's channel carries these too; its loop asks the worker.
bool accepts_while_waiting(WakeFilter filter, const ChangeNotice& notice);

// What the worker's channel carries: what either of the two accepts.
bool carries(WakeFilter filter, const ChangeNotice& notice);

// The append-only event databases, whose documents are never merged; false when there is no name.
bool is_event_database(std::optional<std::string_view> db_name);

}  // namespace tezgaro::primary_workers
