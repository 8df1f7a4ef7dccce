#include "primary_workers/kitchen/dispatch_state.hpp"

#include <algorithm>
#include <limits>
#include <ranges>
#include <vector>

namespace tezgaro::primary_workers::kitchen {

namespace {

// An event without an attempt speaks of the first one.
uint32_t attempt_of(const KitchenEventDoc& event) { return event.attempt.value_or(1); }

}  // namespace

DispatchState dispatch_state(std::span<const KitchenEventDoc* const> held) {
    const auto events = held | std::views::transform([](const KitchenEventDoc* e) -> const KitchenEventDoc& {
                            return *e;
                        });
    const auto has_status = [](std::string_view status) {
        return [status](const KitchenEventDoc& event) { return event.status == status; };
    };
    if (std::ranges::any_of(events, has_status(STATUS_DISPATCHED))) return Dispatched{};
    const KitchenEventDoc* last_failure = nullptr;
    for (const KitchenEventDoc& event : events) {
        if (event.status != STATUS_DISPATCH_FAILED) continue;
        if (last_failure == nullptr || attempt_of(event) > attempt_of(*last_failure)) last_failure = &event;
    }
    if (last_failure == nullptr) return PendingDispatch{};
    const uint32_t failed = attempt_of(*last_failure);
    const bool resend = std::ranges::any_of(events, [&](const KitchenEventDoc& event) {
        return event.status == STATUS_RESEND_REQUESTED && attempt_of(event) == failed;
    });
    // The last attempt number has no successor: sending it again would write attempt 0, whose event id
    // is that of the first attempt, so the ticket stays failed.
    if (resend && failed < std::numeric_limits<uint32_t>::max()) return PendingDispatch{failed + 1};
    return FailedDispatch{failed, last_failure->detail};
}

DispatchState dispatch_state(std::span<const KitchenEventDoc> events) {
    std::vector<const KitchenEventDoc*> held;
    held.reserve(events.size());
    for (const auto& event : events) held.push_back(&event);
    return dispatch_state(held);
}

}  // namespace tezgaro::primary_workers::kitchen
