// One line of a payment receipt: a product and unit price with its open quantity and amount.
#pragma once

#include <cstdint>
#include <string>

namespace tezgaro::primary_workers::kitchen {

struct ReceiptLine {
    std::string name;
    double quantity = 0;
    int64_t unit_price_kurus = 0;
    int64_t line_total_kurus = 0;  // rounded to whole kuruş, then reconciled with the check total
};

}  // namespace tezgaro::primary_workers::kitchen
