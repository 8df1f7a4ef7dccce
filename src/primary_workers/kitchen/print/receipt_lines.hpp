// The content of a QR-menu payment receipt: the check's lines grouped by name and unit price, their amounts made
// to add up to the check's total to the kuruş.
#pragma once

#include "primary_workers/kitchen/receipt_line.hpp"

#include <boost/json/value.hpp>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

namespace tezgaro::primary_workers::kitchen {

struct PaymentReceipt {
    std::string table_name;
    std::string owner_id;  // of the last `ticket_opened`; empty when none names one
    std::vector<ReceiptLine> lines;
    int64_t total_kurus = 0;  // the check total less the discount, never below 0
    int64_t discount_kurus = 0;
};

// Table document `_id` to its name.
using TableNames = std::unordered_map<std::string, std::string>;

// Every document with a text `_id` and a text `name`; a later one of the same id wins.
TableNames map_ids_to_names(std::span<const boost::json::value> docs);

// The receipt of one check's event documents (any order); none without events, without a table id, or when the
// table is not in `tables`.
std::optional<PaymentReceipt> receipt_lines(std::span<const boost::json::value> events, const TableNames& tables);

// Makes the line totals add up to `total`: by the remainders exact − total, one kuruş per line and round, in
// whole rounds at once, so a price near the limits costs no more than an ordinary check.
void reconcile_receipt_lines(std::vector<ReceiptLine>& lines, std::span<const double> exact, int64_t total);

}  // namespace tezgaro::primary_workers::kitchen
