// Rebuilding the allocators of a store that was not closed cleanly, from what the last good
// commit slot reaches, and the checksum verification it relies on.
#pragma once

#include "error.hpp"
#include "multimap_table.hpp"
#include "tree_store/page_store/base.hpp"
#include "tree_store/page_store/page_manager.hpp"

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
// The same for the choice of a slot after an unclean stop: reads only what the slot's commit wrote when the
// slot lists it (`road` says which check ran).
StorageResult<bool> verify_primary_for_recovery(const std::shared_ptr<PageStore>& mem, RecoveryRoad& road);
// After an unclean stop: keeps the primary slot when its trees pass their checksums, else falls back to the
// other slot (only when the last commit was not two-phase). Changes nothing on disk.
std::expected<RecoveryRoad, KvDatabaseError> choose_readable_slot(const std::shared_ptr<PageStore>& mem,
                                                                  const RepairCallback& callback);
// Chooses the slot and rebuilds the allocators from what it reaches (`roots`).
std::expected<RecoveryRoad, KvDatabaseError> repair_store(const std::shared_ptr<PageStore>& mem,
                                                          const RepairCallback& callback, RepairedRoots& roots);
// Reports progress; true when the callback asked to stop.
bool report_progress(const RepairCallback& callback, double progress);

RepairedRoots primary_roots(const PageStore& mem);
// The allocators as they are now with every page of the system trees, the freed tree and the page lists given
// back: the state of the user tables' pages alone, as the commit after `after` saves it. None when a page they
// name is not handed out (the walk of a recovery would then find the damage).
StorageResult<std::optional<UserPageLog::Snapshot>> user_pages_snapshot(const std::shared_ptr<PageStore>& mem,
                                                                        TransactionId after);
// Every page the roots reach that the allocator must keep: the user tables' pages, the freed tree's pages and
// the pages it lists (data); the system tables' pages and the pages of the page-list tables (system).
StorageResult<void> visit_data_pages(const RepairedRoots& roots, const std::shared_ptr<PageStore>& mem,
                                     const PageVisitor& visit);
StorageResult<void> visit_system_pages(const RepairedRoots& roots, const std::shared_ptr<PageStore>& mem,
                                       const PageVisitor& visit);

}  // namespace tlvd
