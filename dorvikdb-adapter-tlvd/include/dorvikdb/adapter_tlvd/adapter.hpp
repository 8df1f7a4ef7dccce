// The storage adapter for one database held in one tlvd file. Every operation copies its arguments, runs
// its store work as one synchronous body on the blocking pool (writes one at a time, under the writer lock;
// a point read first on the caller's thread, kept only when it needed no disk) and tells subscribers of
// every committed change.
#pragma once

#include "dorvikdb/adapter.hpp"
#include "dorvikdb/local_text.hpp"
#include "dorvikdb/adapter_tlvd/upgrade.hpp"

#include <common/async/blocking_pool.hpp>

#include <tlvd/backend.hpp>
#include <tlvd/db.hpp>

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace dorvikdb {

struct TlvdShared;

inline constexpr uint64_t REVS_LIMIT_DEFAULT = 1000;

struct OpenOptions {
    // Where operation bodies run; none: the pool every adapter of the process shares.
    std::shared_ptr<common::async::BlockingPool> blocking_pool;
    // Runs bodies on the thread that awaits the operation (tools and tests that have no pool to spare).
    bool inline_bodies = false;
    // A file of dorvikdb 0.4 is refused unless this allows its upgrade; a development build's file is
    // upgraded with a backup anyway.
    UpgradePolicy upgrade = UpgradePolicy::refuse();
    // The page cache's budget in bytes; none: the store's defaults. A long-running process over a file far
    // larger than its working set keeps its memory flat with a small one (the kernel still caches the file).
    std::optional<uint64_t> cache_bytes;
    // How long a local document written with put_local_deferred may wait for another commit to write it before
    // it gets one of its own: what a crash can lose of such documents.
    std::chrono::milliseconds deferred_local_delay{1000};
};

// The pool adapters use unless told otherwise; it lives until the process ends, so a detached body can
// always finish.
std::shared_ptr<common::async::BlockingPool> shared_blocking_pool();

// Lays the tables, the format marker and fresh metadata into a store that has none, and adds the tables a
// current store lacks. An older layout is refused with NeedsUpgrade naming `display_path` (a bare store
// cannot be upgraded: that needs its file), a newer or foreign one with its own text; a refused store is not
// modified.
std::expected<void, DbError> prepare_store(const tlvd::KvDatabase& db, const std::filesystem::path& display_path);

class TlvdAdapter final : public Adapter, public LocalText {
public:
    // Opens, creating when absent, the database file at `path`; `name` is reported as `db_name`, unchecked.
    static std::expected<TlvdAdapter, DbError> open_with(const std::filesystem::path& path, std::string_view name,
                                                         OpenOptions options = {});
    // Opens an existing current database file for reading only (open_current_read_only): writes fail, and
    // the file keeps every byte.
    static std::expected<TlvdAdapter, DbError> open_read_only(const std::filesystem::path& path, std::string_view name,
                                                              OpenOptions options = {});
    // Upgrades the database file at `path` under `policy`; a current file only gets the tables it lacks.
    static std::expected<UpgradeReport, DbError> upgrade(const std::filesystem::path& path,
                                                         const UpgradePolicy& policy);
    // Builds the adapter over a store that is ready for use (prepared, or upgraded by the caller).
    static TlvdAdapter from_store(tlvd::KvDatabase db, const std::filesystem::path& path, std::string_view name,
                                  OpenOptions options = {});

    DbResult<DbInfo> info() override;
    DbResult<std::string> id() override;
    DbResult<Document> get(std::string_view doc_id, GetOptions options) override;
    DbResult<std::vector<DocResult>> bulk_docs(std::vector<Document> docs, BulkDocsOptions options) override;
    DbResult<AllDocsResponse> all_docs(AllDocsOptions options) override;
    DbResult<ChangesResponse> changes(ChangesQuery query) override;
    DbResult<uint64_t> count_changes(ChangesCountQuery query) override;
    DbResult<RevsDiffResponse> revs_diff(RevsDiffRequest request) override;
    DbResult<BulkGetResponse> bulk_get(std::vector<BulkGetItem> items) override;
    DbResult<DocResult> put_attachment(std::string_view doc_id, std::string_view name, std::string_view rev,
                                       std::string data, std::string_view content_type) override;
    DbResult<std::string> get_attachment(std::string_view doc_id, std::string_view name,
                                         GetAttachmentOptions options) override;
    DbResult<DocResult> remove_attachment(std::string_view doc_id, std::string_view name,
                                          std::string_view rev) override;
    DbResult<boost::json::value> get_local(std::string_view name) override;
    DbResult<void> put_local(std::string_view name, boost::json::value doc) override;
    // Held in memory, where every read sees it at once, and written with the next commit that writes local
    // documents (a document write, another local write) or by one of its own `deferred_local_delay` later, and
    // at close. A store opened to read only writes it at once, as put_local does.
    DbResult<void> put_local_deferred(std::string_view name, boost::json::value doc) override;
    DbResult<void> remove_local(std::string_view name) override;
    DbResult<std::string> get_local_text(std::string_view name) override;
    DbResult<void> put_local_text(std::string_view name, std::string text) override;
    DbResult<void> compact() override;
    DbResult<void> destroy() override;
    std::optional<ChangeReceiver> subscribe() override;
    DbResult<PurgeResponse> purge(PurgeRequest request) override;
    DbResult<SecurityDocument> get_security() override;
    DbResult<void> put_security(SecurityDocument security) override;
    DbResult<std::shared_ptr<const RecordBatch>> read_records(std::vector<std::string> ids) override;

    uint64_t revs_limit() const { return revs_limit_; }
    // Expires once the file is closed: after this adapter and every body still running on it have let go.
    std::weak_ptr<const void> closed_watch() const;
    // How many document records the writes have read in their transactions rather than taken from their
    // callers' batch reads (read_records), for tests and benchmarks.
    uint64_t write_record_reads() const;
    // The report of the upgrade this open ran, if it ran one.
    const std::optional<UpgradeReport>& upgrade_report() const { return upgrade_report_; }

private:
    TlvdAdapter(std::shared_ptr<TlvdShared> shared, std::shared_ptr<common::async::BlockingPool> pool);

    std::shared_ptr<TlvdShared> shared_;
    uint64_t revs_limit_ = REVS_LIMIT_DEFAULT;
    std::shared_ptr<common::async::BlockingPool> pool_;  // none: bodies run inline
    std::chrono::milliseconds deferred_local_delay_{1000};
    bool defers_locals_ = true;
    std::optional<UpgradeReport> upgrade_report_;
};

}  // namespace dorvikdb
