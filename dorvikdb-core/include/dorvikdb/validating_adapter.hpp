// An adapter that puts every document write through the database's validators before the wrapped store sees it.
#pragma once

#include "dorvikdb/adapter.hpp"
#include "dorvikdb/local_text.hpp"
#include "dorvikdb/validate.hpp"

namespace dorvikdb {

// Stands in front of another adapter under the same interface and splits its calls in two. Reads
// and maintenance calls go to `inner_` unchanged, and so do their results. `bulk_docs`,
// `put_attachment` and `remove_attachment` are kept out of line, as the validators and `user_ctx_`
// matter there; an attachment change is judged as the whole document it would leave behind. Names
// and ids pass on as views, so the caller keeps their text alive until the call has finished.
class ValidatingAdapter final : public Adapter, public LocalText {
public:
    // `inner` must not be null, since the forwards dereference it unchecked. The validator list is
    // this adapter's own, so a validator added to the caller's list later is not seen here, but
    // the validators themselves are shared.
    ValidatingAdapter(Validators validators, UserCtx user_ctx, AdapterPtr inner)
        : validators_(std::move(validators)), user_ctx_(std::move(user_ctx)), inner_(std::move(inner)) {}

    DbResult<DbInfo> info() override { return inner_->info(); }
    DbResult<std::string> id() override { return inner_->id(); }
    DbResult<Document> get(std::string_view doc_id, GetOptions options) override {
        return inner_->get(doc_id, std::move(options));
    }
    DbResult<std::vector<DocResult>> bulk_docs(std::vector<Document> docs, BulkDocsOptions options) override;
    DbResult<AllDocsResponse> all_docs(AllDocsOptions options) override { return inner_->all_docs(std::move(options)); }
    DbResult<ChangesResponse> changes(ChangesQuery query) override { return inner_->changes(std::move(query)); }
    // Forwarded although the base class has a working default: that default would fetch the change
    // rows through `changes` and count them, where the inner store may have a cheaper count of its
    // own.
    DbResult<uint64_t> count_changes(ChangesCountQuery query) override {
        return inner_->count_changes(std::move(query));
    }
    DbResult<RevsDiffResponse> revs_diff(RevsDiffRequest request) override {
        return inner_->revs_diff(std::move(request));
    }
    DbResult<BulkGetResponse> bulk_get(std::vector<BulkGetItem> items) override {
        return inner_->bulk_get(std::move(items));
    }
    DbResult<DocResult> put_attachment(std::string_view doc_id, std::string_view name, std::string_view rev,
                                       std::string data, std::string_view content_type) override;
    DbResult<std::string> get_attachment(std::string_view doc_id, std::string_view name,
                                         GetAttachmentOptions options) override {
        return inner_->get_attachment(doc_id, name, std::move(options));
    }
    DbResult<DocResult> remove_attachment(std::string_view doc_id, std::string_view name,
                                          std::string_view rev) override;
    // Local documents, compaction, destruction, purge and the security object pass unvalidated: the callers
    // that reach them (the server's routes) require an administrator.
    DbResult<boost::json::value> get_local(std::string_view name) override { return inner_->get_local(name); }
    DbResult<void> put_local(std::string_view name, boost::json::value doc) override {
        return inner_->put_local(name, std::move(doc));
    }
    // Without this override the base default would turn the call into a plain `put_local`, and a
    // store that does defer such writes would never be asked to.
    DbResult<void> put_local_deferred(std::string_view name, boost::json::value doc) override {
        return inner_->put_local_deferred(name, std::move(doc));
    }
    DbResult<void> remove_local(std::string_view name) override { return inner_->remove_local(name); }
    // The namespace is spelled out because the bare name would find this member and not the free
    // function. That function falls back to values when the inner adapter has no text calls, so
    // LocalText can be offered here over any store.
    DbResult<std::string> get_local_text(std::string_view name) override {
        return dorvikdb::get_local_text(*inner_, name);
    }
    DbResult<void> put_local_text(std::string_view name, std::string text) override {
        return dorvikdb::put_local_text(*inner_, name, std::move(text));
    }
    DbResult<void> compact() override { return inner_->compact(); }
    DbResult<void> destroy() override { return inner_->destroy(); }
    std::optional<ChangeReceiver> subscribe() override { return inner_->subscribe(); }
    // The base default answers Unsupported, so leaving this out would hide an inner store's
    // ability to wait.
    DbResult<WaitOutcome> wait_for_change(Seq since, std::chrono::nanoseconds timeout) override {
        return inner_->wait_for_change(std::move(since), timeout);
    }
    DbResult<void> noop() override { return inner_->noop(); }
    DbResult<PurgeResponse> purge(PurgeRequest request) override { return inner_->purge(std::move(request)); }
    DbResult<SecurityDocument> get_security() override { return inner_->get_security(); }
    DbResult<void> put_security(SecurityDocument security) override {
        return inner_->put_security(std::move(security));
    }

    const Validators& validators() const { return validators_; }
    const UserCtx& user_ctx() const { return user_ctx_; }
    const AdapterPtr& inner() const { return inner_; }

private:
    // Runs every prepare hook on a copy of the document; an emptied list is a refusal by that hook.
    DbResult<void> run_prepare_hooks(const Document& doc);
    // put_attachment and remove_attachment: validate the document as it would look after the change.
    DbResult<void> validate_attachment_change(std::string_view doc_id, std::string_view name, std::string_view rev,
                                              std::optional<Attachment> added);

    Validators validators_;
    UserCtx user_ctx_;
    AdapterPtr inner_;
};

}  // namespace dorvikdb
