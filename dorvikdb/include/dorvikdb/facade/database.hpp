// The handle through which the program reaches one document database: the storage adapter, the validators
// registered for writes, the caller's identity and the Mango index cache shared by every copy of the handle.
#pragma once

#include <dorvikdb/adapter.hpp>
#include <dorvikdb/changes/stream.hpp>
#include <dorvikdb/design.hpp>
#include <dorvikdb/document.hpp>
#include <dorvikdb/error.hpp>
#include <dorvikdb/find.hpp>
#include <dorvikdb/query/index_create.hpp>
#include <dorvikdb/query/index_rows.hpp>
#include <dorvikdb/replication/replication.hpp>
#include <dorvikdb/validate.hpp>

#include <boost/json/value.hpp>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace dorvikdb {

// The options of a changes read, the same record the adapter takes.
using AdapterChangesOptions = ChangesQuery;
using ChangesBatch = ChangesResponse;

struct PutOptions {
    // The document is as Document::from_user_json gave it: the write does not read its special members again.
    bool specials_read = false;
};

// A value: copies share the adapter, the validators and the index cache, and each carries its own caller.
class Database {
public:
    explicit Database(AdapterPtr adapter);

    Database with_validator(ValidatorPtr validator) &&;
    Database with_validator(ValidatorPtr validator) const&;
    Database with_user_ctx(UserCtx user_ctx) const;

    bool needs_validation() const;
    // The inner adapter for an administrator without validators; otherwise a validating adapter around it.
    AdapterPtr adapter_for_user() const;

    const AdapterPtr& adapter() const { return adapter_; }
    const UserCtx& user_ctx() const { return user_ctx_; }
    const Validators& validators() const { return *validators_; }
    // The Mango indexes of the database, shared by every copy of the handle.
    IndexRegistry& index_cache() const { return *index_cache_; }

    // Reads: one call of the inner adapter each, the answer handed back unchanged.
    DbResult<DbInfo> info() const;
    DbResult<Document> get(std::string_view id) const;
    DbResult<Document> get_with(std::string_view id, GetOptions options) const;
    DbResult<AllDocsResponse> all_docs(AllDocsOptions options) const;

    // Writes (the write path).
    DbResult<std::vector<DocResult>> bulk_docs(std::vector<Document> docs, BulkDocsOptions options) const;
    DbResult<DocResult> put_document(Document doc, PutOptions options = {}) const;
    DbResult<DocResult> put(std::string_view id, boost::json::value body) const;
    DbResult<DocResult> post(boost::json::value body) const;
    DbResult<DocResult> put_value(std::string_view id, std::string_view rev, boost::json::value value) const;
    DbResult<DocResult> remove(std::string_view id, std::string_view rev) const;

    // Whether the caller may write or delete the local document `id` ("_local/" and its name): the registered
    // validators may keep some local documents to administrators.
    std::expected<void, DbError> check_local_write(std::string_view id) const;

    // Mango queries, from a cached index brought up to date or from a scan of every document.
    DbResult<std::vector<boost::json::value>> find(FindOptions options) const;
    DbResult<RegisteredIndex> snapshot_index_rows(IndexDefinition index) const;
    DbResult<CreateIndexResult> create_index(std::string name, std::vector<SortEntry> fields,
                                             std::optional<std::string> ddoc) const;
    // Forgets a cached Mango index; the design document itself is left to the caller.
    DbResult<void> delete_index(std::string_view ddoc, std::string_view name) const;

    // Without a selector the adapter's own changes read; with one, the matching rows up to the limit.
    DbResult<ChangesBatch> changes(AdapterChangesOptions options) const;

    // A live change stream on the inner adapter; users and validators play no part in it.
    changes::ChangeStream changes_stream(boost::asio::any_io_executor executor, changes::ChangesOptions options,
                                         common::async::Clock clock = common::async::Clock::steady()) const;

    // Replicates this database into `target`: the inner adapter is the source, and the target is written
    // through its adapter for the target handle's caller (so its validators see every replicated write).
    ReplicationHandle start_replication(boost::asio::any_io_executor executor, const Database& target,
                                        ReplicationOptions options) const;

    DbResult<DocResult> put_attachment(std::string_view doc_id, std::string_view name, std::string_view rev,
                                       std::string data, std::string_view content_type) const;
    DbResult<std::string> get_attachment(std::string_view doc_id, std::string_view name,
                                         GetAttachmentOptions options) const;
    DbResult<DocResult> remove_attachment(std::string_view doc_id, std::string_view name, std::string_view rev) const;

    DbResult<RawDesignDocument> get_design(std::string_view name) const;
    DbResult<DocResult> put_design(const RawDesignDocument& design) const;
    DbResult<DocResult> delete_design(std::string_view name, std::string_view rev) const;

    DbResult<void> compact() const;
    DbResult<void> destroy() const;
    DbResult<SecurityDocument> get_security() const;
    DbResult<void> put_security(SecurityDocument security) const;

private:
    AdapterPtr adapter_;
    UserCtx user_ctx_ = UserCtx::admin();
    // Replaced, never changed in place, so copies made earlier keep the list as it was.
    std::shared_ptr<const Validators> validators_;
    std::shared_ptr<IndexRegistry> index_cache_;
};

}  // namespace dorvikdb
