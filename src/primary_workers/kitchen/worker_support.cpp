/*
 * Gives the workers local calendar time from their wall clock, warnings that are not repeated, and
 * the list of printer addresses that could be read.
 */
#include "primary_workers/kitchen/worker_support.hpp"

#include "primary_workers/kitchen/printer_address.hpp"

#include <common/log.hpp>

namespace tezgaro::primary_workers::kitchen {

LocalTime local_time_of(const WallClock& clock) {
    // Holds its own copy of the clock, so it may outlive the reference passed in.
    return [clock] {
        const auto seconds = static_cast<std::time_t>(clock.now_ms() / 1000);
        std::tm local{};
        localtime_r(&seconds, &local);
        return local;
    };
}

void LoggedOnce::warn(std::string_view tag, std::string text) {
    // The text alone decides: under another tag it is still not logged again.
    if (seen_.contains(text)) return;
    common::log_line(common::LogLevel::warn, tag, text);
    seen_.insert(std::move(text));
}

std::vector<std::string> printer_targets(const std::vector<SavedPrinter>& printers) {
    std::vector<std::string> targets;
    for (const auto& printer : printers)
        if (auto target = printer_target(printer)) targets.push_back(std::move(*target));
    return targets;
}

}  // namespace tezgaro::primary_workers::kitchen
