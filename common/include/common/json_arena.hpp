// An arena for many JSON values that are built together and die together, such as the documents
// of one listing.
#pragma once

#include <boost/json/storage_ptr.hpp>

namespace common::json {

// A ref-counted monotonic arena: building a value is a pointer bump and the last owner's release
// frees whole blocks. The blocks come from, and go back to, a bounded cache the process shares: a
// large arena's blocks are mapped fresh from the system otherwise, and every page of them faulted
// in again on each use.
boost::json::storage_ptr make_arena();

// Frees the blocks the cache keeps: after a pass whose listings were far larger than the ones that follow,
// such as a start's walks over the whole store.
void release_cached_blocks();

}  // namespace common::json
