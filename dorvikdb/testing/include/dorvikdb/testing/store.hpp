// Test support for the facade and the feeds: a real store adapter on an in-memory file, a wrapper that injects
// storage failures and counts reads, and helpers that drive coroutines.
#pragma once

#include <dorvikdb/adapter.hpp>
#include <dorvikdb/adapter_tlvd/adapter.hpp>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>

#include <atomic>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace dorvikdb::testing {

// A store adapter on an in-memory file; operation bodies run inline so virtual-time tests stay deterministic.
std::shared_ptr<TlvdAdapter> memory_adapter();

inline boost::json::value J(std::string_view text) { return boost::json::parse(text); }

// Forwards to a real adapter; changes reads and id reads can be made to fail, subscribe can be hidden (as a
// remote store has none), and the id can be replaced (as if the database was created again).
class FaultyAdapter final : public Adapter {
public:
    explicit FaultyAdapter(AdapterPtr inner) : inner_(std::move(inner)) {}

    std::atomic<int> changes_calls{0};
    std::atomic<int> fail_changes{0};         // the next n changes reads fail
    std::atomic<int> fail_changes_after{-1};  // >= 0: reads after this many successful ones fail
    std::atomic<bool> hide_subscribe{false};
    std::atomic<bool> fail_info{false};
    std::optional<std::string> id_override;
    std::vector<ChangesQuery> queries;     // every changes query, in order
    std::function<void()> before_changes;  // runs before each changes read is forwarded

    DbResult<DbInfo> info() override;
    DbResult<std::string> id() override;
    DbResult<Document> get(std::string_view doc_id, GetOptions options) override {
        return inner_->get(doc_id, std::move(options));
    }
    DbResult<std::vector<DocResult>> bulk_docs(std::vector<Document> docs, BulkDocsOptions options) override {
        return inner_->bulk_docs(std::move(docs), options);
    }
    DbResult<AllDocsResponse> all_docs(AllDocsOptions options) override { return inner_->all_docs(std::move(options)); }
    DbResult<ChangesResponse> changes(ChangesQuery query) override;
    DbResult<RevsDiffResponse> revs_diff(RevsDiffRequest request) override {
        return inner_->revs_diff(std::move(request));
    }
    DbResult<BulkGetResponse> bulk_get(std::vector<BulkGetItem> items) override {
        return inner_->bulk_get(std::move(items));
    }
    DbResult<DocResult> put_attachment(std::string_view doc_id, std::string_view name, std::string_view rev,
                                       std::string data, std::string_view content_type) override {
        return inner_->put_attachment(doc_id, name, rev, std::move(data), content_type);
    }
    DbResult<std::string> get_attachment(std::string_view doc_id, std::string_view name,
                                         GetAttachmentOptions options) override {
        return inner_->get_attachment(doc_id, name, std::move(options));
    }
    DbResult<DocResult> remove_attachment(std::string_view doc_id, std::string_view name,
                                          std::string_view rev) override {
        return inner_->remove_attachment(doc_id, name, rev);
    }
    DbResult<boost::json::value> get_local(std::string_view name) override { return inner_->get_local(name); }
    DbResult<void> put_local(std::string_view name, boost::json::value doc) override {
        return inner_->put_local(name, std::move(doc));
    }
    DbResult<void> remove_local(std::string_view name) override { return inner_->remove_local(name); }
    DbResult<void> compact() override { return inner_->compact(); }
    DbResult<void> destroy() override { return inner_->destroy(); }
    std::optional<ChangeReceiver> subscribe() override {
        if (hide_subscribe) return std::nullopt;
        return inner_->subscribe();
    }
    DbResult<PurgeResponse> purge(PurgeRequest request) override { return inner_->purge(std::move(request)); }
    DbResult<SecurityDocument> get_security() override { return inner_->get_security(); }
    DbResult<void> put_security(SecurityDocument security) override {
        return inner_->put_security(std::move(security));
    }

private:
    AdapterPtr inner_;
};

// Runs one coroutine to its end on a fresh io_context and answers its result.
template <typename T>
T run(boost::asio::awaitable<T> aw) {
    boost::asio::io_context io;
    std::optional<T> out;
    std::exception_ptr err;
    boost::asio::co_spawn(io, std::move(aw), [&](std::exception_ptr e, T v) {
        err = e;
        if (!e) out.emplace(std::move(v));
    });
    io.run();
    if (err) std::rethrow_exception(err);
    if (!out) throw std::runtime_error("coroutine did not finish");
    return std::move(*out);
}

// Writes {"n": i} documents "d000".. as new edits; answers their results.
std::vector<DocResult> write_docs(Adapter& adapter, int count, int first = 0);

}  // namespace dorvikdb::testing
