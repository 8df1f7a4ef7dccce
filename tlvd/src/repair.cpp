#include "repair.hpp"

#include "multimap_table.hpp"
#include "tree_store/page_store/header.hpp"
#include "tree_store/page_store/page_manager.hpp"
#include "tree_store/table_tree.hpp"

#include <common/try.hpp>

#include <map>

namespace tlvd {

namespace {

PageVisitor marker(const std::shared_ptr<PageStore>& mem) {
    return [mem](PageNumber page) { return mem->mark_allocated(page); };
}

// Every page named by the page-list values of a tree.
StorageResult<void> visit_listed_pages(const std::optional<TreeRoot>& root, const std::shared_ptr<PageStore>& mem,
                                       const PageVisitor& visit) {
    TRY_ASSIGN(tree, ReadOnlyBtree::make(root, page_list_spec(), ReadSource::Latest, nullptr, mem));
    TRY_ASSIGN(range, tree.range(RangeBound::unbounded(), RangeBound::unbounded()));
    return for_each_entry(std::move(range), [&](const RangeEntry& entry) -> StorageResult<void> {
        TRY_ASSIGN(pages, read_page_list(entry.value()));
        for (PageNumber page : pages) TRY(visit(page));
        return {};
    });
}

}  // namespace

bool report_progress(const RepairCallback& callback, double progress) {
    RepairProgress report{progress, false};
    if (callback) callback(report);
    return report.abort_requested;
}

// A slot whose trees name pages past the end of the file or hold undecodable records fails its
// check like a checksum mismatch: after a crash that is how a commit whose pages never reached
// the disk shows, and the previous slot must then be tried. Other errors (I/O) stay errors.
static StorageResult<bool> as_check(StorageResult<bool> r) {
    if (!r && r.error().kind() == StorageError::Kind::Corrupted) return false;
    return r;
}

namespace {

StorageResult<bool> verify_directory(const std::optional<TreeRoot>& root, const std::shared_ptr<PageStore>& mem,
                                     const std::unordered_set<PageNumber>* written) {
    auto fake_freed = std::make_shared<FreedPageList>();
    auto closed = std::make_shared<PageTracker>(PageTrackingPolicy::closed());
    TableDirectory dir(root, nullptr, mem, fake_freed, closed, std::make_shared<MutationState>());
    auto ok = as_check(dir.verify_all(written));
    TLVD_ASSERT(fake_freed->pages.empty(), "verification freed a page");
    return ok;
}

StorageResult<bool> verify_freed_tree(const std::shared_ptr<PageStore>& mem) {
    const auto freed = mem->get_freed_root();
    if (!freed) return true;
    return as_check(Btree(freed, 16u, std::nullopt, mem).verify());
}

// The pages the primary slot's own commit wrote, as its (already checked) system tree lists them; none when
// that commit left no list (a file written before the list was kept). The commit of a repair writes no tree
// page, only the other slot's roots again: the list of the commit that wrote them serves it.
StorageResult<std::optional<std::unordered_set<PageNumber>>> written_by_primary(const std::shared_ptr<PageStore>& mem) {
    using Result = std::optional<std::unordered_set<PageNumber>>;
    TRY_ASSIGN(view, TableDirectoryView::make(mem->get_system_root(), ReadSource::Latest, nullptr, mem));
    auto def = view.get_table_typed(SystemTableDefinition::COMMIT_WRITTEN_PAGES, TableType::Normal,
                                    types::transaction_id_with_pagination(), types::page_list());
    if (!def) {
        if (def.error().kind() == TableError::Kind::Storage) return std::unexpected(def.error().storage());
        return Result{};
    }
    if (!*def) return Result{};
    const FileHeader header = mem->header();
    const CommitSlot& primary = header.primary_slot();
    const CommitSlot& other = header.secondary_slot();
    const bool same_trees = primary.user_root == other.user_root && primary.system_root == other.system_root &&
        primary.freed_root == other.freed_root;
    const TransactionId last = same_trees ? other.transaction_id : primary.transaction_id;
    TRY_ASSIGN(tree, ReadOnlyBtree::make((*def)->table_root, page_list_spec(), ReadSource::Latest, nullptr, mem));
    TRY_ASSIGN(range, tree.range(RangeBound::unbounded(), RangeBound::unbounded()));
    std::unordered_set<PageNumber> pages;
    bool found = false, foreign = false;
    TRY(for_each_entry(std::move(range), [&](const RangeEntry& entry) -> StorageResult<void> {
        if (entry.key().size() != PAGE_LIST_KEY_SIZE || read_u64(entry.key(), PAGE_LIST_KEY_ID_OFFSET) != last) {
            foreign = true;
            return {};
        }
        found = true;
        TRY_ASSIGN(listed, read_page_list(entry.value()));
        pages.insert(listed.begin(), listed.end());
        return {};
    }));
    if (!found || foreign) return Result{};
    return Result(std::move(pages));
}

}  // namespace

StorageResult<bool> verify_primary(const std::shared_ptr<PageStore>& mem) {
    for (const auto& root : {mem->get_data_root(), mem->get_system_root()}) {
        auto ok = verify_directory(root, mem, nullptr);
        if (!ok || !*ok) return ok;
    }
    return verify_freed_tree(mem);
}

// Only the pages the slot's commit wrote can be missing or torn: every older page was made durable by an
// earlier commit before this one wrote anything. The system and freed trees are checked whole (they are
// small, and the list lives in the first); the user tables only where the list names a page.
StorageResult<bool> verify_primary_for_recovery(const std::shared_ptr<PageStore>& mem, RecoveryRoad& road) {
    road = RecoveryRoad::FullWalk;
    auto system = verify_directory(mem->get_system_root(), mem, nullptr);
    if (!system || !*system) return system;
    auto written = written_by_primary(mem);
    if (!written && written.error().kind() == StorageError::Kind::Corrupted) return false;
    TRY(written);
    if (*written) road = RecoveryRoad::WrittenPages;
    auto data = verify_directory(mem->get_data_root(), mem, *written ? &**written : nullptr);
    if (!data || !*data) return data;
    return verify_freed_tree(mem);
}

StorageResult<void> visit_directory_pages(const TreeRoot& directory_root, const std::shared_ptr<PageStore>& mem,
                                          const PageVisitor& visit) {
    TRY(visit_tree_pages(directory_root.root, std::nullopt, std::nullopt, mem, visit));
    TRY_ASSIGN(tree, ReadOnlyBtree::make(directory_root, directory_spec(), ReadSource::Latest, nullptr, mem));
    TRY_ASSIGN(range, tree.range(RangeBound::unbounded(), RangeBound::unbounded()));
    return for_each_entry(std::move(range), [&](const RangeEntry& entry) -> StorageResult<void> {
        TRY_ASSIGN(def, TableDefinition::from_bytes(entry.value()));
        return mark_table_pages(def, mem, visit);
    });
}

StorageResult<void> visit_page_list_table(const std::optional<TreeRoot>& system_root, std::string_view name,
                                          const std::shared_ptr<PageStore>& mem, const PageVisitor& visit) {
    TRY_ASSIGN(view, TableDirectoryView::make(system_root, ReadSource::Latest, nullptr, mem));
    auto def =
        view.get_table_typed(name, TableType::Normal, types::transaction_id_with_pagination(), types::page_list());
    if (!def) {
        switch (def.error().kind()) {
            case TableError::Kind::TableDoesNotExist:
                return {};
            case TableError::Kind::Storage:
                return std::unexpected(def.error().storage());
            default:
                return corrupted("Unable to open " + std::string(name));
        }
    }
    if (!*def) return {};
    return visit_listed_pages((*def)->table_root, mem, visit);
}

StorageResult<void> visit_data_pages(const RepairedRoots& roots, const std::shared_ptr<PageStore>& mem,
                                     const PageVisitor& visit) {
    if (roots.user_root) TRY(visit_directory_pages(*roots.user_root, mem, visit));
    if (roots.freed_root) TRY(visit_tree_pages(roots.freed_root->root, 16u, std::nullopt, mem, visit));
    return visit_listed_pages(roots.freed_root, mem, visit);
}

StorageResult<void> visit_system_pages(const RepairedRoots& roots, const std::shared_ptr<PageStore>& mem,
                                       const PageVisitor& visit) {
    if (roots.system_root) TRY(visit_directory_pages(*roots.system_root, mem, visit));
    for (std::string_view name :
         {SystemTableDefinition::DATA_PAGES_UNREACHABLE, SystemTableDefinition::SYSTEM_PAGES_UNREACHABLE}) {
        TRY(visit_page_list_table(roots.system_root, name, mem, visit));
    }
    return {};
}

RepairedRoots primary_roots(const PageStore& mem) {
    return {mem.get_data_root(), mem.get_system_root(), mem.get_freed_root()};
}

namespace {

// The pages every root but the user tables' reaches: walked whole by the snapshot and by the bounded rebuild.
StorageResult<void> visit_pages_beside_user_tables(const std::shared_ptr<PageStore>& mem, const PageVisitor& visit) {
    RepairedRoots roots = primary_roots(*mem);
    roots.user_root.reset();
    TRY(visit_data_pages(roots, mem, visit));
    return visit_system_pages(roots, mem, visit);
}

}  // namespace

StorageResult<std::optional<UserPageLog::Snapshot>> user_pages_snapshot(const std::shared_ptr<PageStore>& mem,
                                                                        TransactionId after) {
    using Result = std::optional<UserPageLog::Snapshot>;
    // The walk reads pages without their checksums: they are checked first, so that it caches none unchecked.
    // A check that fails may leave the page it read in the cache: it goes, so that the next read checks it again.
    for (auto ok : {verify_directory(mem->get_system_root(), mem, nullptr), verify_freed_tree(mem)}) {
        if (!ok || !*ok) {
            mem->storage().invalidate_all();
            return Result{};
        }
    }
    PageSet beside;
    bool twice = false;
    TRY(visit_pages_beside_user_tables(mem, [&](PageNumber page) -> StorageResult<void> {
        twice |= !beside.insert(page);
        return {};
    }));
    if (const auto tracker = mem->region_tracker_page()) twice |= !beside.insert(*tracker);
    if (twice) return Result{};
    auto regions = mem->handed_out_beside(beside);
    if (!regions) return Result{};
    UserPageLog::Snapshot out;
    out.after = after;
    out.regions = std::move(*regions);
    for (const auto& r : out.regions) out.bytes += r.size();
    return Result(std::move(out));
}

namespace {

StorageResult<std::optional<ReadOnlyBtree>> open_system_view_table(const std::shared_ptr<PageStore>& mem,
                                                                   std::string_view name, const TypeSpec& key,
                                                                   const TypeSpec& value) {
    using Result = std::optional<ReadOnlyBtree>;
    TRY_ASSIGN(view, TableDirectoryView::make(mem->get_system_root(), ReadSource::Latest, nullptr, mem));
    auto def = view.get_table_typed(name, TableType::Normal, key, value);
    if (!def) {
        if (def.error().kind() == TableError::Kind::Storage) return std::unexpected(def.error().storage());
        return Result{};
    }
    if (!*def) return Result{};
    TRY_ASSIGN(tree,
               ReadOnlyBtree::make((*def)->table_root, TreeSpec::of(key, value), ReadSource::Latest, nullptr, mem));
    return Result(std::move(tree));
}

struct CommitChanges {
    std::vector<PageNumber> added;
    std::vector<PageNumber> dropped;
};

// The log's lists of the commits after `after`, by commit; `newest` is the last commit that logged.
StorageResult<void> read_log_table(const ReadOnlyBtree& tree, TransactionId after,
                                   std::map<TransactionId, CommitChanges>& out, std::optional<TransactionId>& newest) {
    TRY_ASSIGN(range, tree.range(RangeBound::unbounded(), RangeBound::unbounded()));
    return for_each_entry(std::move(range), [&](const RangeEntry& entry) -> StorageResult<void> {
        if (entry.key().size() != PAGE_LIST_KEY_SIZE) return corrupted("Malformed page log key");
        const TransactionId id = read_u64(entry.key(), PAGE_LIST_KEY_ID_OFFSET);
        newest = id;
        if (id <= after) return {};
        TRY_ASSIGN(pages, read_page_list(entry.value()));
        auto& lists = out[id];
        auto& into =
            read_u64(entry.key(), PAGE_LIST_KEY_INDEX_OFFSET) < USER_PAGES_DROPPED_INDEX ? lists.added : lists.dropped;
        into.insert(into.end(), pages.begin(), pages.end());
        return {};
    });
}

// The saved state of the user tables' pages with the log of the commits since, when they reach the last commit.
struct SavedUserPages {
    std::vector<std::vector<uint8_t>> regions;
    std::map<TransactionId, CommitChanges> changes;
};

StorageResult<std::optional<SavedUserPages>> read_saved_user_pages(const std::shared_ptr<PageStore>& mem) {
    using Result = std::optional<SavedUserPages>;
    TRY_ASSIGN(state,
               open_system_view_table(mem, SystemTableDefinition::USER_PAGES_STATE, types::u64(), types::bytes()));
    TRY_ASSIGN(log,
               open_system_view_table(mem, SystemTableDefinition::USER_PAGES_LOG,
                                      types::transaction_id_with_pagination(), types::page_list()));
    if (!state || !log) return Result{};
    SavedUserPages saved;
    std::optional<TransactionId> after;
    {
        TRY_ASSIGN(range, state->range(RangeBound::unbounded(), RangeBound::unbounded()));
        TRY(for_each_entry(std::move(range), [&](const RangeEntry& entry) -> StorageResult<void> {
            const auto key = decode_u64(entry.key());
            if (!key) return corrupted("Malformed user page state key");
            if (*key == USER_PAGES_STATE_COMMIT_KEY) {
                after = decode_u64(entry.value());
            } else {
                if (*key != saved.regions.size()) return corrupted("User page state regions are not contiguous");
                saved.regions.emplace_back(entry.value().begin(), entry.value().end());
            }
            return {};
        }));
    }
    if (!after || saved.regions.empty()) return Result{};
    std::optional<TransactionId> newest;
    TRY(read_log_table(*log, *after, saved.changes, newest));
    if (!newest || *newest < *after || !mem->last_commit_continues(*newest)) return Result{};
    return Result(std::move(saved));
}

// The allocator from the saved state of the user tables' pages, the log of the commits since and a walk of
// everything beside the user tables. False when the saved state cannot serve; the allocator is then the caller's
// to rebuild whole.
StorageResult<bool> rebuild_from_saved_user_pages(const std::shared_ptr<PageStore>& mem) {
    auto saved = read_saved_user_pages(mem);
    if (!saved && saved.error().kind() == StorageError::Kind::Corrupted) return false;
    TRY(saved);
    if (!*saved) return false;
    if (!mem->begin_repair_from((*saved)->regions)) return false;
    auto applied = [&]() -> StorageResult<void> {
        // In commit order; within one commit a page it added may be dropped again (a table it made and deleted).
        for (const auto& [id, changes] : (*saved)->changes) {
            for (PageNumber page : changes.added) TRY(mem->mark_allocated(page));
            for (PageNumber page : changes.dropped) TRY(mem->unmark_allocated(page));
        }
        return visit_pages_beside_user_tables(mem, marker(mem));
    }();
    if (!applied && applied.error().kind() == StorageError::Kind::Corrupted) return false;
    TRY(applied);
    return mem->fit_repair_to_layout();
}

}  // namespace

std::expected<RecoveryRoad, KvDatabaseError> choose_readable_slot(const std::shared_ptr<PageStore>& mem,
                                                                  const RepairCallback& callback) {
    RecoveryRoad road = RecoveryRoad::FullWalk;
    TRY_ASSIGN(ok, verify_primary_for_recovery(mem, road));
    if (ok) return road;
    if (mem->used_two_phase_commit()) return corrupted("Primary is corrupted despite 2-phase commit");
    if (report_progress(callback, 0.3)) return std::unexpected(KvDatabaseError::repair_aborted());
    mem->swap_primary_slot();
    mem->storage().invalidate_all();
    TRY_ASSIGN(fallback_ok, verify_primary_for_recovery(mem, road));
    if (!fallback_ok) return corrupted("Failed to repair database. All roots are corrupted");
    return road;
}

std::expected<RecoveryRoad, KvDatabaseError> repair_store(const std::shared_ptr<PageStore>& mem,
                                                          const RepairCallback& callback, RepairedRoots& roots) {
    TRY_ASSIGN(road, choose_readable_slot(mem, callback));
    if (report_progress(callback, 0.6)) return std::unexpected(KvDatabaseError::repair_aborted());
    roots = primary_roots(*mem);
    TRY_ASSIGN(rebuilt, rebuild_from_saved_user_pages(mem));
    if (!rebuilt) {
        mem->begin_repair();
        TRY(visit_data_pages(roots, mem, marker(mem)));
        if (report_progress(callback, 0.9)) return std::unexpected(KvDatabaseError::repair_aborted());
        TRY(visit_system_pages(roots, mem, marker(mem)));
    } else {
        if (road == RecoveryRoad::WrittenPages) road = RecoveryRoad::PageLog;
        if (report_progress(callback, 0.9)) return std::unexpected(KvDatabaseError::repair_aborted());
    }
    TRY(mem->end_repair());
    mem->storage().invalidate_all();
    return road;
}

}  // namespace tlvd
