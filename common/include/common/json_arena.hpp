// An arena for many JSON values that are built together and die together, such as the documents
// of one listing.
#pragma once

#include <boost/json/storage_ptr.hpp>

#include <cstddef>

namespace common::json {

// A ref-counted monotonic arena: building a value is a pointer bump and the last owner's release
// frees whole blocks. The blocks come from, and go back to, a cache the process shares: a large
// arena's blocks are mapped fresh from the system otherwise, and every page of them faulted in
// again on each use.
boost::json::storage_ptr make_arena();

// What the shared cache of blocks keeps at most, in bytes.
inline constexpr std::size_t ARENA_CACHE_BYTES = std::size_t{32} << 20;

}  // namespace common::json
