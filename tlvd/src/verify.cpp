#include "verify.hpp"

#include "repair.hpp"
#include "tree_store/page_store/page_manager.hpp"
#include "tree_store/table_tree.hpp"

#include <common/try.hpp>

namespace tlvd {

namespace {

// Damage shows as a corruption error of the walk; it fails the check like a checksum mismatch.
StorageResult<bool> as_check(StorageResult<void> r) {
    if (!r) {
        if (r.error().kind() == StorageError::Kind::Corrupted) return false;
        return std::unexpected(r.error());
    }
    return true;
}

bool holds_entries(const std::optional<TreeRoot>& root) { return root && root->length != 0; }

}  // namespace

StorageResult<bool> page_lists_empty(const std::shared_ptr<PageStore>& mem) {
    if (mem->file_format() == FILE_FORMAT_VERSION3) return !holds_entries(mem->get_freed_root());
    TRY_ASSIGN(view, TableDirectoryView::make(mem->get_system_root(), ReadSource::Latest, nullptr, mem));
    for (std::string_view name :
         {SystemTableDefinition::DATA_PAGES_ALLOCATED, SystemTableDefinition::DATA_PAGES_UNREACHABLE,
          SystemTableDefinition::SYSTEM_PAGES_UNREACHABLE}) {
        auto def =
            view.get_table_typed(name, TableType::Normal, types::transaction_id_with_pagination(), types::page_list());
        if (!def) {
            if (def.error().kind() == TableError::Kind::Storage) return std::unexpected(def.error().storage());
            return corrupted("Unable to open " + std::string(name));
        }
        if (*def && holds_entries((*def)->table_root)) return false;
    }
    return true;
}

StorageResult<bool> verify_store(const std::shared_ptr<PageStore>& mem) {
    TRY_ASSIGN(checksums, verify_primary(mem));
    if (!checksums) return false;
    // The allocator state a repair would build, from the same walk.
    RegionAllocators reachable(mem->layout());
    const PageVisitor mark = [&reachable](PageNumber page) { return reachable.mark_allocated(page); };
    const RepairedRoots roots = primary_roots(*mem);
    TRY_ASSIGN(data, as_check(visit_data_pages(roots, mem, mark)));
    if (!data) return false;
    TRY_ASSIGN(system, as_check(visit_system_pages(roots, mem, mark)));
    if (!system) return false;
    // A recovery still due rebuilds the state from that walk; nothing else to hold it against.
    if (!mem->allocator_state_known()) return true;
    if (mem->file_format() != FILE_FORMAT_VERSION3) {
        TRY_ASSIGN(tracker, as_check(reachable.mark_allocated(mem->header().region_tracker())));
        if (!tracker) return false;
    }
    return mem->allocator_state_matches(reachable);
}

}  // namespace tlvd
