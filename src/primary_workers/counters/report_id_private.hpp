// Ids of report documents: "report:", the type, ":" and the key percent-encoded byte by byte.
#pragma once

#include <string>
#include <string_view>

namespace tezgaro::primary_workers::counters {

// Letters, digits and ! ' ( ) * - . _ ~ stay; every other byte becomes "%" and two upper-case hex digits
// (type "Store", key "İkram" -> "report:Store:%C4%B0kram").
std::string report_doc_id(std::string_view type, std::string_view key);

}  // namespace tezgaro::primary_workers::counters
