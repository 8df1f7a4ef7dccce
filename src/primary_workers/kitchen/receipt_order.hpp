// The orders in which the rounding of receipt lines is corrected, one kuruş per line and pass. The remainder
// of line i is exact[i] - line_total_kurus, compared in the IEEE total order (NaN included); ties go by index,
// so both orders are total.
#pragma once

#include "primary_workers/kitchen/receipt_line.hpp"

#include <compare>
#include <cstddef>
#include <span>

namespace tezgaro::primary_workers::kitchen {

// Lines to take from: smallest remainder first (rounded up the most).
std::strong_ordering receipt_index_order_a(std::span<const double> exact, std::span<const ReceiptLine> lines, size_t i,
                                           size_t j);
// Lines to give to: largest remainder first (rounded down the most).
std::strong_ordering receipt_index_order_b(std::span<const double> exact, std::span<const ReceiptLine> lines, size_t i,
                                           size_t j);

}  // namespace tezgaro::primary_workers::kitchen
