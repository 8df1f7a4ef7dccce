// Rebuilding the allocators of a store that was not closed cleanly, from what the last good
// commit slot reaches, and the checksum verification it relies on.
#pragma once

#include "error.hpp"
#include "tree_store/page_store/base.hpp"

#include <tlvd/db.hpp>

#include <array>
#include <expected>
#include <memory>
#include <optional>
#include <string_view>

namespace tlvd {

class PageStore;

struct RepairedRoots {
    std::optional<TreeRoot> user_root;
    std::optional<TreeRoot> system_root;
    std::optional<TreeRoot> freed_root;
};

// Whether every tree reachable from the primary slot passes its checksums.
StorageResult<bool> verify_primary(const std::shared_ptr<PageStore>& mem);
std::expected<RepairedRoots, KvDatabaseError> repair_store(const std::shared_ptr<PageStore>& mem,
                                                           const RepairCallback& callback);
// Reports progress; true when the callback asked to stop.
bool report_progress(const RepairCallback& callback, double progress);

StorageResult<void> mark_tree_pages_allocated(const TreeRoot& directory_root, const std::shared_ptr<PageStore>& mem);
StorageResult<void> mark_page_list_pages_allocated(const std::optional<TreeRoot>& system_root, std::string_view name,
                                                   const std::shared_ptr<PageStore>& mem);

}  // namespace tlvd
