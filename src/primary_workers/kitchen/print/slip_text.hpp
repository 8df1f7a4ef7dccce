// The kitchen order slip of a kitchen ticket, as the printer gets it: 48 columns, Turkish letters in ASCII,
// ending with the feed and cut bytes.
#pragma once

#include "primary_workers/kitchen/documents.hpp"

#include <ctime>
#include <string>

namespace tezgaro::primary_workers::kitchen {

std::string render_kitchen_slip(const KitchenTicketDoc& ticket, const std::tm& local_time);

}  // namespace tezgaro::primary_workers::kitchen
