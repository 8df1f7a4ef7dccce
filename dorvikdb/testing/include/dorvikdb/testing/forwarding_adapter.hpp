// A test adapter that hands every required operation to a real one; wrappers that inject failures or replace
// answers derive from it and override only what they change. Operations with a default in the interface keep
// that default, so a wrapper's hooks see the calls the default makes.
#pragma once

#include <dorvikdb/adapter.hpp>

#include <utility>

namespace dorvikdb::testing {

// An override in a derived wrapper sees only calls made through the wrapper. Calls the inner
// adapter makes on itself go past it, so a wrapper that counts changes reads doesn't count the
// store's own.
class ForwardingAdapter : public Adapter {
public:
    // The pointer must not be null, as the operations dereference it unchecked. In the initialiser
    // the outer name is the member and the inner one the parameter.
    explicit ForwardingAdapter(AdapterPtr inner) : inner(std::move(inner)) {}

    AdapterPtr inner;

    DbResult<DbInfo> info() override { return inner->info(); }
    // The wrapper answers with the inner id, so code that compares ids takes both for the same
    // database unless a derived class replaces it.
    DbResult<std::string> id() override { return inner->id(); }
    // Like the other forwards this is no coroutine: it returns the inner adapter's awaitable, and
    // views pass through uncopied, so their text must outlive the await.
    DbResult<Document> get(std::string_view doc_id, GetOptions options) override {
        return inner->get(doc_id, std::move(options));
    }
    DbResult<std::vector<DocResult>> bulk_docs(std::vector<Document> docs, BulkDocsOptions options) override {
        return inner->bulk_docs(std::move(docs), options);
    }
    DbResult<AllDocsResponse> all_docs(AllDocsOptions options) override { return inner->all_docs(std::move(options)); }
    DbResult<ChangesResponse> changes(ChangesQuery query) override { return inner->changes(std::move(query)); }
    DbResult<RevsDiffResponse> revs_diff(RevsDiffRequest request) override {
        return inner->revs_diff(std::move(request));
    }
    // Forwarded as one batch, so a wrapper that overrides get alone doesn't see these reads.
    DbResult<BulkGetResponse> bulk_get(std::vector<BulkGetItem> items) override {
        return inner->bulk_get(std::move(items));
    }
    DbResult<DocResult> put_attachment(std::string_view doc_id, std::string_view name, std::string_view rev,
                                       std::string data, std::string_view content_type) override {
        return inner->put_attachment(doc_id, name, rev, std::move(data), content_type);
    }
    DbResult<std::string> get_attachment(std::string_view doc_id, std::string_view name,
                                         GetAttachmentOptions options) override {
        return inner->get_attachment(doc_id, name, std::move(options));
    }
    DbResult<DocResult> remove_attachment(std::string_view doc_id, std::string_view name,
                                          std::string_view rev) override {
        return inner->remove_attachment(doc_id, name, rev);
    }
    DbResult<boost::json::value> get_local(std::string_view name) override { return inner->get_local(name); }
    DbResult<void> put_local(std::string_view name, boost::json::value doc) override {
        return inner->put_local(name, std::move(doc));
    }
    // Goes to the inner operation of the same name, not through put_local; a wrapper that wants to
    // catch every local write must override both.
    DbResult<void> put_local_deferred(std::string_view name, boost::json::value doc) override {
        return inner->put_local_deferred(name, std::move(doc));
    }
    DbResult<void> remove_local(std::string_view name) override { return inner->remove_local(name); }
    DbResult<void> compact() override { return inner->compact(); }
    DbResult<void> destroy() override { return inner->destroy(); }
    // An empty result means there are no live notifications, and a derived wrapper can return one
    // to imitate such a store.
    std::optional<ChangeReceiver> subscribe() override { return inner->subscribe(); }
    DbResult<PurgeResponse> purge(PurgeRequest request) override { return inner->purge(std::move(request)); }
    DbResult<SecurityDocument> get_security() override { return inner->get_security(); }
    DbResult<void> put_security(SecurityDocument security) override { return inner->put_security(std::move(security)); }
};

}  // namespace dorvikdb::testing
