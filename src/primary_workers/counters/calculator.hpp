// What one check adds to the report counters: payments per method label ("Store"), order lines per product,
// orders per waiter ("User") and the closed check per table; besides, the product units its lines consumed, and
// the figures derived from many checks (stock by recipe, the activity sample).
#pragma once

#include "primary_workers/check_fold/check_fold.hpp"
#include "primary_workers/counters/report_counters.hpp"

#include <boost/json/value.hpp>

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tezgaro::primary_workers::counters {

struct CheckCounters {
    CounterSet reports;
    std::map<std::string, double> product_units;  // may end below zero
};

// "cash" "Nakit", "card" "Kart", "gift" "İkram", "coupon" "Kupon", "marketplace" "Pazaryeri"; none for any other
// text (case matters).
std::optional<std::string_view> payment_method_label(std::string_view method);

// The contributions of one check's event documents (any order, duplicates allowed).
CheckCounters count_check(std::span<const boost::json::value* const> events);
CheckCounters count_check(std::span<const boost::json::value> events);

// Stock consumed by the products' recipes, by stock id, each rounded to 3 places.
std::map<std::string, double> recipe_consumption(std::span<const boost::json::value> recipes,
                                                 const std::map<std::string, double>& product_units);

// Check events by check id (byte order), each group in list order; the documents are the caller's.
using CheckGroups = std::map<std::string_view, EventRefs>;

// The checks (walked in key order) that fold to something and belong to `business_day_id` or to no day.
std::vector<FoldedCheck> fold_checks_matching(const std::map<std::string, std::vector<boost::json::value>>& checks,
                                              std::string_view business_day_id);
std::vector<FoldedCheck> fold_checks_matching(const CheckGroups& checks, std::string_view business_day_id);

// The checks whose status is open, in list order.
std::vector<const FoldedCheck*> open_checks(std::span<const FoldedCheck> checks);

struct ActivityValues {
    std::string time;           // local "HH:MM"
    int64_t average_kurus = 0;  // of the open checks' subtotals, halves away from zero
    double occupancy = 0;       // open checks x 100 / tables
};

ActivityValues activity_values(std::span<const FoldedCheck> checks, size_t table_count, int64_t now_seconds);

}  // namespace tezgaro::primary_workers::counters
