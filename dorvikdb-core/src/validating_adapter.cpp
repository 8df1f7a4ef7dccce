#include "dorvikdb/validating_adapter.hpp"

namespace dorvikdb {

DbResult<void> ValidatingAdapter::run_prepare_hooks(const Document& doc) {
    std::vector<Document> list(1, doc);
    for (const auto& validator : validators_) {
        auto prepared = co_await validator->prepare(list);
        if (!prepared) co_return std::unexpected(std::move(prepared.error()));
        if (list.empty()) co_return std::unexpected(DbError::forbidden("dropped by plugin " + validator->name()));
    }
    co_return std::expected<void, DbError>{};
}

DbResult<void> ValidatingAdapter::run_after_write_hooks(const std::vector<DocResult>& written) {
    for (const auto& validator : validators_) {
        auto done = co_await validator->after_write(written);
        if (!done) co_return std::unexpected(std::move(done.error()));
    }
    co_return std::expected<void, DbError>{};
}

DbResult<std::vector<DocResult>> ValidatingAdapter::bulk_docs(std::vector<Document> docs, bool new_edits) {
    ValidationRequest request(inner_, user_ctx_, new_edits);
    std::vector<Document> accepted;
    std::vector<PreparedResult> prepared;
    accepted.reserve(docs.size());
    prepared.reserve(docs.size());
    for (auto& doc : docs) {
        if (auto hooks = co_await run_prepare_hooks(doc); !hooks) {
            auto refusal = to_doc_error(doc, !new_edits, hooks.error());
            if (!refusal) co_return std::unexpected(std::move(hooks.error()));
            prepared.push_back(PreparedResult::refuse(std::move(*refusal)));
            continue;
        }
        auto outcome = co_await validate_doc(validators_, *inner_, doc, request);
        if (!outcome) co_return std::unexpected(std::move(outcome.error()));
        if (!outcome->passed()) {
            prepared.push_back(PreparedResult::refuse(std::move(*outcome->refusal)));
            continue;
        }
        prepared.push_back(
            PreparedResult::accept(doc.id, doc.rev ? std::optional<std::string>(doc.rev->to_string()) : std::nullopt));
        accepted.push_back(std::move(doc));
    }
    std::vector<DocResult> stored;
    if (!accepted.empty()) {
        auto written = co_await inner_->bulk_docs(std::move(accepted), new_edits);
        if (!written) co_return std::unexpected(std::move(written.error()));
        stored = std::move(*written);
    }
    auto results = bulk_results_to_doc_results(prepared, std::move(stored), new_edits);
    if (auto hooks = co_await run_after_write_hooks(results.written); !hooks) {
        co_return std::unexpected(std::move(hooks.error()));
    }
    co_return std::move(results.merged);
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
        if (auto parsed = parse_rev(rev)) candidate.rev = std::move(*parsed);
    } else {
        co_return std::unexpected(std::move(found.error()));
    }
    if (added) {
        candidate.attachments.insert_or_assign(std::string(name), std::move(*added));
    } else {
        candidate.attachments.erase(std::string(name));
    }
    if (auto hooks = co_await run_prepare_hooks(candidate); !hooks) co_return std::unexpected(std::move(hooks.error()));
    ValidationRequest request(inner_, user_ctx_, true);
    auto outcome = co_await validate_doc(validators_, *inner_, candidate, request);
    if (!outcome) co_return std::unexpected(std::move(outcome.error()));
    if (!outcome->passed()) {
        auto refused = outcome->refusal->into_put_result();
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
    added.data = data;
    added.stub = false;
    if (auto valid = co_await validate_attachment_change(doc_id, name, rev, std::move(added)); !valid) {
        co_return std::unexpected(std::move(valid.error()));
    }
    auto stored = co_await inner_->put_attachment(doc_id, name, rev, std::move(data), content_type);
    if (!stored) co_return std::unexpected(std::move(stored.error()));
    std::vector<DocResult> written(1, *stored);
    if (auto hooks = co_await run_after_write_hooks(written); !hooks)
        co_return std::unexpected(std::move(hooks.error()));
    co_return std::move(*stored);
}

DbResult<DocResult> ValidatingAdapter::remove_attachment(std::string_view doc_id, std::string_view name,
                                                         std::string_view rev) {
    if (auto valid = co_await validate_attachment_change(doc_id, name, rev, std::nullopt); !valid) {
        co_return std::unexpected(std::move(valid.error()));
    }
    auto stored = co_await inner_->remove_attachment(doc_id, name, rev);
    if (!stored) co_return std::unexpected(std::move(stored.error()));
    std::vector<DocResult> written(1, *stored);
    if (auto hooks = co_await run_after_write_hooks(written); !hooks)
        co_return std::unexpected(std::move(hooks.error()));
    co_return std::move(*stored);
}

}  // namespace dorvikdb
