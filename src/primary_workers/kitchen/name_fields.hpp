// The `name` texts of a list of JSON values: a ticket line's extras, the saved printers.
#pragma once

#include <boost/json/value.hpp>

#include <span>
#include <string>
#include <vector>

namespace tezgaro::primary_workers::kitchen {

// Every text `name`, the empty one included; values without a text `name` are skipped.
std::vector<std::string> collect_name_fields(std::span<const boost::json::value> values);

// The printers' non-empty names: a printer without a name cannot be chosen by one.
std::vector<std::string> printer_names(std::span<const boost::json::value> printers);

}  // namespace tezgaro::primary_workers::kitchen
