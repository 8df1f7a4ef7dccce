// Whether a kitchen ticket still has to be printed, from its dispatch events.
#pragma once

#include "primary_workers/kitchen/documents.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

namespace tezgaro::primary_workers::kitchen {

inline constexpr std::string_view STATUS_DISPATCHED = "DISPATCHED";
inline constexpr std::string_view STATUS_DISPATCH_FAILED = "DISPATCH_FAILED";
inline constexpr std::string_view STATUS_RESEND_REQUESTED = "RESEND_REQUESTED";

struct Dispatched {
    bool operator==(const Dispatched&) const = default;
};
struct PendingDispatch {
    uint32_t attempt = 1;  // the attempt to send, from 1
    bool operator==(const PendingDispatch&) const = default;
};
struct FailedDispatch {
    uint32_t attempt = 1;  // the last failed attempt
    std::optional<std::string> detail;
    bool operator==(const FailedDispatch&) const = default;
};
using DispatchState = std::variant<Dispatched, PendingDispatch, FailedDispatch>;

// The events of one ticket in the order read; the kitchen statuses play no part.
DispatchState dispatch_state(std::span<const KitchenEventDoc> events);
// The same over events held elsewhere.
DispatchState dispatch_state(std::span<const KitchenEventDoc* const> events);

}  // namespace tezgaro::primary_workers::kitchen
