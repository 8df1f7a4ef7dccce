// Every write of a handle ends in bulk_docs: batch hooks, the design-document rule and the validators for new
// edits, one storage write, and per-document results in request order.
#include "dorvikdb/facade/database.hpp"

#include <dorvikdb/write.hpp>

#include <common/random.hpp>
#include <common/try.hpp>

#include <cstdio>

namespace dorvikdb {

namespace json = boost::json;

namespace {

DbResult<void> run_batch_hooks(const Validators& validators, std::vector<Document>& docs) {
    for (const auto& validator : validators) CO_TRY(co_await validator->prepare(docs));
    co_return std::expected<void, DbError>{};
}

// Documents Document::from_user_json has read.
constexpr PutOptions READ{.specials_read = true};

// A version 4 UUID as 32 lower-case hexadecimal digits, without hyphens.
std::expected<std::string, DbError> new_doc_id() {
    auto id = common::random_uuid_hex();
    if (!id) return std::unexpected(DbError::database("no random bytes for a document id"));
    return std::move(*id);
}

}  // namespace

DbResult<std::vector<DocResult>> Database::bulk_docs(std::vector<Document> docs, BulkDocsOptions options) const {
    // Copies held by the frame: the handle may be a temporary of the caller's expression.
    const auto adapter = adapter_;
    const auto validators = validators_;
    if (!options.new_edits) {
        // Replicated revisions: the validating adapter (when one is needed) checks them itself.
        auto target = adapter_for_user();
        co_return co_await target->bulk_docs(std::move(docs), options);
    }
    CO_TRY(co_await run_batch_hooks(*validators, docs));
    if (!needs_validation()) co_return co_await adapter->bulk_docs(std::move(docs), options);

    ValidationRequest request(adapter, user_ctx_, options);
    co_return co_await validate_then_write(*validators, std::move(docs), options, request);
}

DbResult<DocResult> Database::put_document(Document doc, PutOptions options) const {
    std::vector<Document> batch;
    batch.push_back(std::move(doc));
    const BulkDocsOptions write{.new_edits = true, .specials_read = options.specials_read};
    CO_TRY_ASSIGN(results, co_await bulk_docs(std::move(batch), write));
    CO_TRY_ASSIGN(first, first_doc_result(std::move(results)));
    co_return first.into_put_result();
}

DbResult<DocResult> Database::put(std::string_view id, json::value body) const {
    if (id.empty()) co_return std::unexpected(DbError::missing_id());
    Document doc;
    doc.id = std::string(id);
    doc.body = std::move(body);
    CO_TRY_ASSIGN(parsed, Document::from_user_json(std::move(doc)));
    co_return co_await put_document(std::move(parsed), READ);
}

DbResult<DocResult> Database::post(json::value body) const {
    Document doc;
    doc.body = std::move(body);
    CO_TRY_ASSIGN(parsed, Document::from_user_json(std::move(doc)));
    if (parsed.id.empty()) {
        CO_TRY_ASSIGN(id, new_doc_id());
        parsed.id = std::move(id);
    }
    co_return co_await put_document(std::move(parsed), READ);
}

DbResult<DocResult> Database::put_value(std::string_view id, std::string_view rev, json::value value) const {
    if (id.empty()) co_return std::unexpected(DbError::missing_id());
    CO_TRY_ASSIGN(parsed_rev, parse_rev(rev));
    Document doc;
    doc.id = std::string(id);
    doc.rev = std::move(parsed_rev);
    doc.body = std::move(value);
    CO_TRY_ASSIGN(parsed, Document::from_user_json(std::move(doc)));
    co_return co_await put_document(std::move(parsed), READ);
}

DbResult<DocResult> Database::remove(std::string_view id, std::string_view rev) const {
    if (id.empty()) co_return std::unexpected(DbError::missing_id());
    CO_TRY_ASSIGN(parsed_rev, parse_rev(rev));
    // Only an existence check: whether `rev` is current is the write's revision check to decide.
    if (auto local = strip_local_prefix(id)) {
        CO_TRY(co_await adapter_->get_local(*local));
    } else {
        GetOptions winner;  // named: g++ 12 destroys brace-initialised arguments of an awaited call too early
        CO_TRY(co_await adapter_->get(id, std::move(winner)));
    }
    Document deletion;
    deletion.id = std::string(id);
    deletion.rev = std::move(parsed_rev);
    deletion.deleted = true;
    co_return co_await put_document(std::move(deletion));
}

}  // namespace dorvikdb
