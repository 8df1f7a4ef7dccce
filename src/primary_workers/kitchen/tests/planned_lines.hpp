// A planned line for the planner's and the goldens' tests: one portion, no extras, no note unless given.
#pragma once

#include "primary_workers/kitchen/planner.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tezgaro::primary_workers::kitchen::fixtures {

inline PlannedLine line(std::string id, std::string name, std::vector<std::string> extras = {},
                        std::optional<std::string> note = std::nullopt, uint64_t quantity = 1) {
    return PlannedLine{.line_id = std::move(id),
                       .name = std::move(name),
                       .extras = std::move(extras),
                       .note = std::move(note),
                       .quantity = quantity};
}

}  // namespace tezgaro::primary_workers::kitchen::fixtures
