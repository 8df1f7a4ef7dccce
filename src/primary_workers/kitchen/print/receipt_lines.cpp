/*
 * Builds a payment receipt from a check's events. The events are read twice, by fold_check for
 * quantities and money and by read_names for the texts, and source_event_id joins the two. Open
 * lines are merged, priced and rounded one by one, then adjusted by single kuruş towards the
 * check's subtotal. The discount comes off the receipt's total and leaves the line totals alone.
 */
#include "primary_workers/kitchen/print/receipt_lines.hpp"

#include "primary_workers/check_fold/check_fold.hpp"
#include "primary_workers/check_fold/rounding.hpp"
#include "primary_workers/kitchen/json_members.hpp"
#include "primary_workers/kitchen/receipt_order.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

namespace tezgaro::primary_workers::kitchen {

namespace {

__extension__ typedef __int128 Wide;  // sums of 64-bit totals and their gaps without overflow

// Open quantities up to this count as none, since subtracting voided and gifted amounts in
// floating point can leave a tiny rest.
constexpr double OPEN_QUANTITY_EPSILON = 0.000001;

struct Names {
    std::string owner_id;
    std::unordered_map<std::string, std::string> product_by_line_event;
};

// When events repeat, the last owner and the last snapshot for an `_id` win. owner_id stays empty
// when no ticket_opened event gives one.
Names read_names(std::span<const boost::json::value> events) {
    Names names;
    for (const auto& event : events) {
        const auto type = text_member(event, "eventType");
        if (!type) continue;
        if (*type == "ticket_opened") {
            if (const auto owner = text_at(event, {"payload", "ownerId"})) names.owner_id = std::string(*owner);
        } else if (*type == "ticket_line_added") {
            const auto id = text_member(event, "_id");
            const auto snapshot = text_at(event, {"payload", "productNameSnapshot"});
            if (id && snapshot) names.product_by_line_event[std::string(*id)] = std::string(*snapshot);
        }
    }
    return names;
}

std::vector<ReceiptLine> grouped_lines(const FoldedCheck& check, const Names& names) {
    std::vector<ReceiptLine> lines;
    for (const auto& line : check.lines) {
        const double open = std::max(line.quantity - line.voided_quantity - line.gifted_quantity, 0.0);
        if (open <= OPEN_QUANTITY_EPSILON) continue;
        const auto named = names.product_by_line_event.find(line.source_event_id);
        const std::string name = named != names.product_by_line_event.end() ? named->second : "Urun";
        // The price is part of the match, so one product sold at two prices stays on two lines.
        const auto same = std::ranges::find_if(
            lines, [&](const ReceiptLine& l) { return l.name == name && l.unit_price_kurus == line.unit_price_kurus; });
        if (same != lines.end())
            same->quantity += open;
        else
            lines.push_back({.name = name, .quantity = open, .unit_price_kurus = line.unit_price_kurus});
    }
    return lines;
}

int64_t clamp_to_i64(Wide value) {
    if (value > std::numeric_limits<int64_t>::max()) return std::numeric_limits<int64_t>::max();
    if (value < std::numeric_limits<int64_t>::min()) return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(value);
}

std::vector<size_t> sorted_indices(std::span<const double> exact, std::span<const ReceiptLine> lines,
                                   std::strong_ordering (*order)(std::span<const double>, std::span<const ReceiptLine>,
                                                                 size_t, size_t)) {
    std::vector<size_t> indices(lines.size());
    std::iota(indices.begin(), indices.end(), size_t{0});
    // Sorting indices leaves the lines themselves in receipt order, and the stable sort keeps that
    // order between lines that compare equal.
    std::ranges::stable_sort(indices, [&](size_t i, size_t j) { return order(exact, lines, i, j) < 0; });
    return indices;
}

// Gives `missing` kuruş one per line and round in `order`: every line its whole rounds, then one more for the
// first lines of the order.
void give(std::vector<ReceiptLine>& lines, const std::vector<size_t>& order, Wide missing) {
    const Wide n = static_cast<Wide>(order.size());
    // 7 kuruş over 3 lines make 2 whole rounds and 1 extra, given as 3, 2, 2. The order must not
    // be empty, or this divides by zero; reconcile_receipt_lines returns early for that.
    const Wide rounds = missing / n;
    const Wide extra = missing % n;
    for (size_t k = 0; k < order.size(); ++k) {
        auto& total = lines[order[k]].line_total_kurus;
        total = clamp_to_i64(total + rounds + (static_cast<Wide>(k) < extra ? 1 : 0));
    }
}

// Takes `excess` kuruş one per line and round in `order` from the lines above 0: as many whole rounds as the
// smallest of them allows at a time, then a last partial round; stops when no line has anything left.
void take(std::vector<ReceiptLine>& lines, const std::vector<size_t>& order, Wide excess) {
    while (excess > 0) {
        std::vector<size_t> positive;
        int64_t smallest = std::numeric_limits<int64_t>::max();
        for (size_t i : order) {
            if (lines[i].line_total_kurus <= 0) continue;
            positive.push_back(i);
            smallest = std::min(smallest, lines[i].line_total_kurus);
        }
        if (positive.empty()) return;
        const Wide k = static_cast<Wide>(positive.size());
        // Limiting the rounds to the smallest total keeps these lines from falling below 0. Totals
        // 1, 5, 5 with an excess of 8 lose 1 each, then the last two lose 2 each, then the first
        // of those loses 1, leaving 0, 1, 2.
        const Wide rounds = std::min<Wide>(smallest, excess / k);
        if (rounds == 0) {
            // Zero rounds means fewer kuruş than lines are left, since each total here is at least
            // 1, so p stays inside positive.
            for (size_t p = 0; p < static_cast<size_t>(excess); ++p) lines[positive[p]].line_total_kurus -= 1;
            return;
        }
        for (size_t i : positive) lines[i].line_total_kurus -= static_cast<int64_t>(rounds);
        excess -= rounds * k;
    }
}

}  // namespace

TableNames map_ids_to_names(std::span<const boost::json::value> docs) {
    TableNames names;
    for (const auto& doc : docs) {
        const auto id = text_member(doc, "_id");
        const auto name = text_member(doc, "name");
        // A later document with the same `_id` replaces the earlier name.
        if (id && name) names[std::string(*id)] = std::string(*name);
    }
    return names;
}

// exact must hold the unrounded amount of each line at the same index, because the sorted indices
// address both. Giving and taking each use their own order.
void reconcile_receipt_lines(std::vector<ReceiptLine>& lines, std::span<const double> exact, int64_t total) {
    if (lines.empty()) return;
    Wide sum = 0;
    for (const auto& line : lines) sum += line.line_total_kurus;
    if (sum == total) return;
    if (sum < total)
        give(lines, sorted_indices(exact, lines, receipt_index_order_b), Wide{total} - sum);
    else
        take(lines, sorted_indices(exact, lines, receipt_index_order_a), sum - Wide{total});
}

std::optional<PaymentReceipt> receipt_lines(std::span<const boost::json::value> events, const TableNames& tables) {
    const auto check = fold_check(events);
    if (!check || !check->table_id || tables.empty()) return std::nullopt;
    const auto table = tables.find(*check->table_id);
    if (table == tables.end()) return std::nullopt;

    Names names = read_names(events);
    // Only owner_id is moved out; grouped_lines still needs the product names.
    PaymentReceipt receipt{.table_name = table->second, .owner_id = std::move(names.owner_id)};
    receipt.lines = grouped_lines(*check, names);
    std::vector<double> exact;
    exact.reserve(receipt.lines.size());
    for (auto& line : receipt.lines) {
        // Rounding the product to six decimals clears floating-point noise before floor(x + 0.5)
        // rounds halves up: 333 * 0.5 is 166.5 and becomes 167.
        exact.push_back(std::round(static_cast<double>(line.unit_price_kurus) * line.quantity * 1'000'000.0) /
                        1'000'000.0);
        line.line_total_kurus = saturate_to_i64(std::floor(exact.back() + 0.5));
    }
    // Lines rounded one by one can miss the subtotal: two lines of 166.5 make 334 against a
    // subtotal of 333, so one of them goes down to 166.
    reconcile_receipt_lines(receipt.lines, exact, check->subtotal_kurus);
    // A discount above the subtotal gives a total of 0, while discount_kurus still carries it in
    // full.
    receipt.total_kurus = std::max<int64_t>(saturating_sub(check->subtotal_kurus, check->discount_total_kurus), 0);
    receipt.discount_kurus = check->discount_total_kurus;
    return receipt;
}

}  // namespace tezgaro::primary_workers::kitchen
