/*
 * Ranks receipt lines by how far rounding moved them; both orders share one remainder and differ
 * in operand order.
 */
#include "primary_workers/kitchen/receipt_order.hpp"

#include <cmath>

namespace tezgaro::primary_workers::kitchen {

namespace {

// An exact 10.6 stored as 11 gives -0.4, 10.4 stored as 10 gives 0.4; `i` must be valid in both
// spans.
double remainder_of(std::span<const double> exact, std::span<const ReceiptLine> lines, size_t i) {
    return exact[i] - static_cast<double>(lines[i].line_total_kurus);
}

}  // namespace

std::strong_ordering receipt_index_order_a(std::span<const double> exact, std::span<const ReceiptLine> lines, size_t i,
                                           size_t j) {
    const auto order = std::strong_order(remainder_of(exact, lines, i), remainder_of(exact, lines, j));
    return order != 0 ? order : i <=> j;
}

std::strong_ordering receipt_index_order_b(std::span<const double> exact, std::span<const ReceiptLine> lines, size_t i,
                                           size_t j) {
    // Swapped operands put larger remainders first; ties still favour the lower index.
    const auto order = std::strong_order(remainder_of(exact, lines, j), remainder_of(exact, lines, i));
    return order != 0 ? order : i <=> j;
}

}  // namespace tezgaro::primary_workers::kitchen
