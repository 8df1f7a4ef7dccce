// The whole-file check behind KvDatabase::verify: the checksums of every tree, and the allocator state
// against the pages the last commit reaches.
#pragma once

#include "error.hpp"

#include <memory>

namespace tlvd {

class PageStore;

// False when a tree fails its checksum, a page is named twice or lies outside the file, or the allocator
// state would hand out a page in use (or keeps one nothing uses). Other failures (I/O) are errors.
StorageResult<bool> verify_store(const std::shared_ptr<PageStore>& mem);
// Whether the page lists of the last commit are empty, as every open requires, read without a write
// transaction (for a read-only open).
StorageResult<bool> page_lists_empty(const std::shared_ptr<PageStore>& mem);

}  // namespace tlvd
