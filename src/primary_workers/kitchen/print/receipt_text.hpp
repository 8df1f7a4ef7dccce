// The QR-menu payment receipt as the printer gets it: 48 columns, money with the currency text, the total at
// double size, ending with the feed and cut bytes.
#pragma once

#include "primary_workers/kitchen/print/receipt_lines.hpp"

#include <ctime>
#include <string>
#include <string_view>

namespace tezgaro::primary_workers::kitchen {

std::string render_payment_receipt(const PaymentReceipt& receipt, std::string_view currency, const std::tm& local_time);

}  // namespace tezgaro::primary_workers::kitchen
