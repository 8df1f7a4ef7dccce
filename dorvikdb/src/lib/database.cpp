/*
 * Builds handles, derives altered copies of them and passes reads and upkeep calls straight to the
 * inner adapter. Attachment writes take the adapter for the caller instead, so that registered
 * validators can see them. Design documents are converted to and from ordinary documents, and
 * their writes join the common path through put_document and remove.
 */
#include "dorvikdb/facade/database.hpp"

#include <common/try.hpp>

namespace dorvikdb {

namespace json = boost::json;

// The validator list and index cache are allocated at once, so the accessors can dereference them
// without a check. Two handles built separately on one adapter have separate caches; only copies
// share one.
Database::Database(AdapterPtr adapter)
    : adapter_(std::move(adapter)),
      validators_(std::make_shared<const Validators>()),
      index_cache_(std::make_shared<IndexRegistry>()) {}

// Extends a copy of the list and swaps the pointer. If a handle with one validator was copied
// earlier, that copy still has one while this handle has two, in the order of registration.
Database Database::with_validator(ValidatorPtr validator) && {
    auto list = *validators_;
    list.push_back(std::move(validator));
    validators_ = std::make_shared<const Validators>(std::move(list));
    return std::move(*this);
}

Database Database::with_validator(ValidatorPtr validator) const& {
    Database copy = *this;
    // The std::move selects the && overload; without it this function would call itself without
    // end.
    return std::move(copy).with_validator(std::move(validator));
}

Database Database::with_user_ctx(UserCtx user_ctx) const {
    Database copy = *this;
    // Only the caller changes; the copy goes on sharing the adapter, validators and index cache.
    copy.user_ctx_ = std::move(user_ctx);
    return copy;
}

// The namespace is needed because the member's name hides the free function of the same name.
bool Database::needs_validation() const { return dorvikdb::needs_validation(*validators_, user_ctx_); }

AdapterPtr Database::adapter_for_user() const { return dorvikdb::adapter_for_user(*validators_, user_ctx_, adapter_); }

std::expected<void, DbError> Database::check_local_write(std::string_view id) const {
    return dorvikdb::check_local_write(*validators_, id, user_ctx_);
}

DbResult<DbInfo> Database::info() const { return adapter_->info(); }

// The id is passed on as a view, so the caller must keep its characters alive until the result has
// been awaited.
DbResult<Document> Database::get(std::string_view id) const { return adapter_->get(id, GetOptions{}); }

DbResult<Document> Database::get_with(std::string_view id, GetOptions options) const {
    return adapter_->get(id, std::move(options));
}

DbResult<AllDocsResponse> Database::all_docs(AllDocsOptions options) const {
    return adapter_->all_docs(std::move(options));
}

DbResult<DocResult> Database::put_attachment(std::string_view doc_id, std::string_view name, std::string_view rev,
                                             std::string data, std::string_view content_type) const {
    // The validating adapter is built for this call; the frame keeps it alive until the write is done.
    auto adapter = adapter_for_user();
    co_return co_await adapter->put_attachment(doc_id, name, rev, std::move(data), content_type);
}

DbResult<std::string> Database::get_attachment(std::string_view doc_id, std::string_view name,
                                               GetAttachmentOptions options) const {
    return adapter_->get_attachment(doc_id, name, std::move(options));
}

DbResult<DocResult> Database::remove_attachment(std::string_view doc_id, std::string_view name,
                                                std::string_view rev) const {
    auto adapter = adapter_for_user();
    co_return co_await adapter->remove_attachment(doc_id, name, rev);
}

DbResult<RawDesignDocument> Database::get_design(std::string_view name) const {
    // Kept in the frame because the adapter receives a view of it. A name that yields no id falls
    // back to the bare prefix.
    const auto id = design_doc_id(name).value_or("_design/");
    GetOptions winner;  // named: g++ 12 destroys brace-initialised arguments of an awaited call too early
    CO_TRY_ASSIGN(doc, co_await adapter_->get(id, std::move(winner)));
    co_return RawDesignDocument::from_value(doc.to_json());
}

DbResult<DocResult> Database::put_design(const RawDesignDocument& design) const {
    Document doc;
    // Only the body is filled in, so from_user_json has to take the id and revision from there.
    doc.body = design.to_value();
    CO_TRY_ASSIGN(parsed, Document::from_user_json(std::move(doc)));
    const PutOptions read{.specials_read = true};
    co_return co_await put_document(std::move(parsed), read);
}

DbResult<DocResult> Database::delete_design(std::string_view name, std::string_view rev) const {
    const auto id = design_doc_id(name).value_or("_design/");
    co_return co_await remove(id, rev);
}

DbResult<void> Database::compact() const { return adapter_->compact(); }

DbResult<void> Database::destroy() const { return adapter_->destroy(); }

DbResult<SecurityDocument> Database::get_security() const { return adapter_->get_security(); }

DbResult<void> Database::put_security(SecurityDocument security) const {
    return adapter_->put_security(std::move(security));
}

}  // namespace dorvikdb
