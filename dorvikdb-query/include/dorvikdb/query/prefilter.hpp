// What a find tells a listing so that documents which cannot match are not built: the top-level members the
// selector reads, and the selector itself run on just those members.
#pragma once

#include "dorvikdb/adapter.hpp"
#include "dorvikdb/query/selector.hpp"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace dorvikdb {

// The first part of every field path outside the operators, ascending and without repeats; none when a
// condition applies to the document as a whole.
std::optional<std::vector<std::string>> selector_top_members(const Selector& selector);

// None when the selector reads no member or tests the whole document (nothing would be saved). The selector
// is kept alive by the prefilter.
std::shared_ptr<const DocPrefilter> selector_prefilter(std::shared_ptr<const Selector> selector);

}  // namespace dorvikdb
