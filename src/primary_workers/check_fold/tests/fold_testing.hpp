// Test support of the check fold and the counters: event builders, the projection as the register writes it,
// a comparison of JSON that takes 1 and 1.0 as the same number, and the shared golden cases.
#pragma once

#include "primary_workers/check_fold/check_fold.hpp"

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tezgaro::primary_workers::testing {

// A check event of check "c1", schema version 2, terminal "T1", business day "bd1"; `extra` members are set
// over these (a null member is removed).
boost::json::value event(std::string_view id, std::string_view type, std::string_view occurred_at,
                         boost::json::object payload = {}, boost::json::object extra = {});

// The members of the projection that the register's fold defines too; an absent text as null, none as null.
boost::json::value projection_json(const std::optional<FoldedCheck>& check);

// Equal as JSON values, numbers compared by value whatever their kind.
bool same_json(const boost::json::value& a, const boost::json::value& b);

// The events in a seeded random order, some of them twice.
std::vector<boost::json::value> shuffled(const std::vector<boost::json::value>& events, uint64_t seed);

struct GoldenCase {
    std::string name;
    std::vector<boost::json::value> events;
    boost::json::value fold;
    boost::json::value counters;  // null when the case gives none
};

// tests/golden/check_folds.json; fails the test when the file does not read.
std::vector<GoldenCase> golden_check_folds();

}  // namespace tezgaro::primary_workers::testing
