// The two roundings of check money and the kuruş reading of event amounts. Halves toward +infinity: quantities to
// six places, line amounts, subtotals, recipe totals and every amount read from an event (the register rounds the
// same way, so a slip and a screen never differ by a kuruş). Halves away from zero: payment totals, counts and
// averages. Every step from double to integer saturates at the signed 64-bit limits, NaN giving 0.
#pragma once

#include <boost/json/value.hpp>

#include <cstdint>

namespace tezgaro::primary_workers {

// Ties toward +infinity (2.5 -> 3, -2.5 -> -2), exact for every double; -0 becomes 0.
double round_half_up(double x);
// x rounded to 6 (or 3) decimal places, ties toward +infinity; -0 becomes 0, a non-finite value passes.
double round_6dp(double x);
double round_3dp(double x);

int64_t saturate_to_i64(double x);
int64_t round_half_up_to_i64(double x);
int64_t round_half_away_to_i64(double x);

int64_t saturating_add(int64_t a, int64_t b);
int64_t saturating_sub(int64_t a, int64_t b);
int64_t saturating_neg(int64_t a);

// An event's amount in kuruş: whole kuruş from schema version 2 on (an integer as it is, an unsigned one above
// the signed range as the maximum), lira before (times 100); 0 when the value is missing or not a number.
int64_t amount_to_kurus(const boost::json::value& event, const boost::json::value* amount);

}  // namespace tezgaro::primary_workers
