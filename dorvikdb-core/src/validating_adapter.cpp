/*
 * Wraps an adapter so that document and attachment writes pass the prepare hooks and validators
 * before they reach it. Batches go through validate_then_write, with the prepare hooks as its
 * precheck. Attachment calls first build the document as it would look after the change, have it
 * judged as a new edit, then call the inner adapter and run the after-write hooks.
 */
#include "dorvikdb/validating_adapter.hpp"

#include <common/try.hpp>

namespace dorvikdb {

DbResult<void> ValidatingAdapter::run_prepare_hooks(const Document& doc) {
    // The hooks work on a copy, so what one changes in the list is seen by the hooks after it but
    // not by the write.
    std::vector<Document> list(1, doc);
    for (const auto& validator : validators_) {
        CO_TRY(co_await validator->prepare(list));
        // A hook drops a document by emptying the list. The check sits inside the loop so that the
        // error names the right validator and no later hook gets an empty list.
        if (list.empty()) co_return std::unexpected(DbError::forbidden("dropped by plugin " + validator->name()));
    }
    co_return std::expected<void, DbError>{};
}

DbResult<std::vector<DocResult>> ValidatingAdapter::bulk_docs(std::vector<Document> docs, BulkDocsOptions options) {
    ValidationRequest request(inner_, user_ctx_, options);
    const DocPrecheck prepare_hooks = [this](const Document& doc) { return run_prepare_hooks(doc); };
    // Awaited here, not returned as an awaitable, because `request` and `prepare_hooks` are locals
    // passed by reference and must live until the write ends.
    co_return co_await validate_then_write(validators_, std::move(docs), options, request, prepare_hooks);
}

DbResult<void> ValidatingAdapter::validate_attachment_change(std::string_view doc_id, std::string_view name,
                                                             std::string_view rev, std::optional<Attachment> added) {
    GetOptions options;
    options.rev = std::string(rev);
    auto found = co_await inner_->get(doc_id, std::move(options));
    Document candidate;
    if (found) {
        candidate = std::move(*found);
    } else if (found.error().kind() == DbErrorKind::NotFound) {
        // Only a document that is not there makes this a new document; any other read error fails the call.
        candidate.id = std::string(doc_id);
        // A revision that does not parse leaves the candidate without one, so it is judged as a
        // first write.
        if (auto parsed = parse_rev(rev)) candidate.rev = std::move(*parsed);
    } else {
        co_return std::unexpected(std::move(found.error()));
    }
    if (added) {
        // Replaces an attachment of the same name, as the write itself would.
        candidate.attachments.insert_or_assign(std::string(name), std::move(*added));
    } else {
        candidate.attachments.erase(std::string(name));
    }
    CO_TRY(co_await run_prepare_hooks(candidate));
    // An attachment change makes a new revision, so a candidate whose revision is not a current
    // leaf is refused as a conflict when validators are present.
    const BulkDocsOptions new_edit{.new_edits = true};
    ValidationRequest request(inner_, user_ctx_, new_edit);
    CO_TRY_ASSIGN(outcome, co_await validate_doc(validators_, *inner_, candidate, request));
    if (!outcome.passed()) {
        auto refused = outcome.refusal->into_put_result();
        co_return std::unexpected(std::move(refused.error()));
    }
    co_return std::expected<void, DbError>{};
}

DbResult<DocResult> ValidatingAdapter::put_attachment(std::string_view doc_id, std::string_view name,
                                                      std::string_view rev, std::string data,
                                                      std::string_view content_type) {
    Attachment added;
    added.content_type = std::string(content_type);
    added.digest = attachment_digest(data);
    added.length = data.size();
    // Copied, because the bytes are needed again for the inner call after validation.
    added.data = data;
    added.stub = false;
    // Must finish before the inner call: a refusal returns here with nothing written.
    CO_TRY(co_await validate_attachment_change(doc_id, name, rev, std::move(added)));
    CO_TRY_ASSIGN(stored, co_await inner_->put_attachment(doc_id, name, rev, std::move(data), content_type));
    std::vector<DocResult> written(1, stored);
    // The attachment is stored by now, so an error from a hook reaches the caller although the
    // change stands.
    CO_TRY(co_await run_after_write_hooks(validators_, written));
    co_return std::move(stored);
}

DbResult<DocResult> ValidatingAdapter::remove_attachment(std::string_view doc_id, std::string_view name,
                                                         std::string_view rev) {
    // An empty attachment tells the check to remove the name from the candidate.
    CO_TRY(co_await validate_attachment_change(doc_id, name, rev, std::nullopt));
    CO_TRY_ASSIGN(stored, co_await inner_->remove_attachment(doc_id, name, rev));
    std::vector<DocResult> written(1, stored);
    CO_TRY(co_await run_after_write_hooks(validators_, written));
    co_return std::move(stored);
}

}  // namespace dorvikdb
