// A changes read filtered by a selector: the store's changes read in batches with documents, the matching
// rows kept up to the limit, and a last sequence from which a later read loses and repeats nothing.
#pragma once

#include "dorvikdb/adapter.hpp"

namespace dorvikdb {

// Rows read per store call when the caller gives a limit (at least the limit).
inline constexpr uint64_t CHANGES_FILTER_BATCH = 500;

// Without a selector the query goes to the adapter unchanged. The adapter must outlive the awaited call.
DbResult<ChangesResponse> selector_changes(Adapter& adapter, ChangesQuery query);

}  // namespace dorvikdb
