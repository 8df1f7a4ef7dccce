// The storage adapter of a database on a remote CouchDB-compatible server: the same interface as the local
// store, served over HTTP, so that the facade and the replication use a remote database as they use a local one.
#pragma once

#include <dorvikdb/adapter.hpp>

#include <common/async/clock.hpp>
#include <common/async/once_cell.hpp>
#include <common/http_client.hpp>

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <variant>

namespace dorvikdb {

struct HttpAdapterOptions {
    // What the retry back-off of the database-level requests sleeps on.
    common::async::Clock clock = common::async::Clock::steady();
};

class HttpAdapter final : public Adapter {
public:
    // `url` is the database's own URL; trailing "/" are dropped, nothing else is changed or encoded.
    HttpAdapter(std::string url, common::http::ClientPtr client, HttpAdapterOptions options = {});

    const std::string& base_url() const { return base_; }

    // The one-time database check: GET {base}, and PUT {base} when the database is missing. Every request
    // operation but id and destroy runs it first.
    DbResult<void> ensure_database();

    DbResult<DbInfo> info() override;
    DbResult<std::string> id() override;
    DbResult<Document> get(std::string_view doc_id, GetOptions options) override;
    DbResult<std::vector<DocResult>> bulk_docs(std::vector<Document> docs, BulkDocsOptions options) override;
    DbResult<AllDocsResponse> all_docs(AllDocsOptions options) override;
    DbResult<ChangesResponse> changes(ChangesQuery query) override;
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
    DbResult<void> remove_local(std::string_view name) override;
    DbResult<void> compact() override;
    DbResult<void> destroy() override;
    // None: a remote database has no in-process change stream; callers wait with wait_for_change.
    std::optional<ChangeReceiver> subscribe() override { return std::nullopt; }
    DbResult<WaitOutcome> wait_for_change(Seq since, std::chrono::nanoseconds timeout) override;
    DbResult<PurgeResponse> purge(PurgeRequest request) override;
    DbResult<SecurityDocument> get_security() override;
    DbResult<void> put_security(SecurityDocument security) override;

private:
    using CheckCell = common::async::OnceCell<std::monostate>;

    // Sends once; a transport failure becomes DbError Database with the failure's chain text.
    DbResult<common::http::Response> send(common::http::Request request);
    // Sends a bodiless request to {base} itself, again on status 500 (at most 7 times, with back-off).
    DbResult<common::http::Response> send_with_retry(std::string method);
    // The frame of an ordinary operation: database check, one send, status check.
    DbResult<common::http::Response> call(common::http::Request request);
    DbResult<std::monostate> check_database();
    std::string url_of(std::string_view path) const;

    std::string base_;
    common::http::ClientPtr client_;
    HttpAdapterOptions options_;
    // Guards check_cell_ (the reference only): held alone, to copy or replace it, never across a request or a
    // wait.
    mutable std::mutex check_lock_;
    std::shared_ptr<CheckCell> check_cell_;
    common::async::OnceCell<std::string> id_cell_;
};

// Cannot fail; the client carries the caller's default headers (an Authorization value, say).
std::shared_ptr<HttpAdapter> http_adapter_new(std::string url, common::http::ClientPtr client,
                                              HttpAdapterOptions options = {});

}  // namespace dorvikdb
