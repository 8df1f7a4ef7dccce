// GET (and HEAD) and DELETE of /{db}/{docid}/{*attname}; the attachment write has its own file.
#include "dorvikdb/server/errors.hpp"
#include "extract/query.hpp"
#include "lib/media_types.hpp"
#include "lib/user.hpp"
#include "routes/document_read.hpp"
#include "routes/document_routes.hpp"
#include "routes/handlers.hpp"
#include "routes/revision.hpp"

#include <common/try.hpp>

namespace dorvikdb::server::routes {

namespace {

constexpr std::string_view MISSING_ATTACHMENT = "Document is missing attachment";
constexpr std::string_view DIGEST_PREFIX = "md5-";

struct AttachmentBytes {
    std::string content_type;
    std::string digest;
    std::string data;
};

boost::asio::awaitable<std::expected<AttachmentBytes, DbError>> read_attachment(const ServerState& state,
                                                                                const Context& context,
                                                                                const RevParams& params) {
    CO_TRY(state.check_db(context.param("db")));
    CO_TRY(check_optional_rev(params.rev));
    const std::string& doc_id = context.param("docid");
    const std::string& name = context.param("attname");
    GetOptions at_rev{.rev = params.rev};
    CO_TRY_ASSIGN(doc, co_await fetch_document(state.db(), doc_id, std::move(at_rev)));
    const auto entry = doc.attachments.find(name);
    if (entry == doc.attachments.end()) co_return std::unexpected(DbError::not_found(std::string(MISSING_ATTACHMENT)));
    // The bytes of the revision whose entry was found, even if a write lands in between.
    GetAttachmentOptions same_rev{.rev = doc.rev ? std::optional(doc.rev->to_string()) : std::nullopt};
    CO_TRY_ASSIGN(data, co_await state.db().get_attachment(doc_id, name, std::move(same_rev)));
    const auto& stored_type = entry->second.content_type;
    std::string content_type = stored_type.empty() ? std::string(media_type_for_name(name)) : stored_type;
    co_return AttachmentBytes{std::move(content_type), entry->second.digest, std::move(data)};
}

Reply missing_rev_reply() { return error_response(ServerError::MissingRev); }

}  // namespace

awaitable<Reply> get_attachment(Request& request, Context& context) {
    const auto params = from_query<RevParams>(request.query);
    if (!params) co_return query_refusal(params.error());
    auto read = co_await read_attachment(*context.state, context, *params);
    if (!read) co_return db_error_response(read.error());
    if (!is_visible_header_value(read->content_type)) {
        co_return text_reply(500, "invalid header value for content-type");
    }
    Reply reply = text_reply(200, std::move(read->data), read->content_type);
    std::string_view digest = read->digest;
    if (digest.starts_with(DIGEST_PREFIX)) digest.remove_prefix(DIGEST_PREFIX.size());
    if (!digest.empty()) set_rev_etag(reply, std::string(digest));
    reply.headers.set("Accept-Ranges", "none");
    reply.headers.set("Content-Security-Policy", "sandbox");
    co_return reply;
}

awaitable<Reply> delete_attachment(Request& request, Context& context) {
    const ServerState& state = *context.state;
    const Database db = user_db(context);
    const std::string& doc_id = context.param("docid");
    const std::string& name = context.param("attname");
    const auto params = from_query<RevParams>(request.query);
    if (!params) co_return query_refusal(params.error());
    const auto resolved = revision_to_delete(state, context.param("db"), *params, request.headers);
    if (!resolved) co_return db_error_response(resolved.error());
    if (auto allowed = check_attachment_name(name); !allowed) co_return db_error_response(allowed.error());
    const std::string& rev = *resolved;
    if (auto parsed = parse_rev(rev); !parsed) co_return db_error_response(parsed.error());
    auto removed = co_await db.remove_attachment(doc_id, name, rev);
    if (removed) co_return write_result_reply(200, *removed);
    const DbErrorKind kind = removed.error().kind();
    if (kind != DbErrorKind::NotFound && kind != DbErrorKind::Conflict) co_return db_error_response(removed.error());
    // Tell a revision the document never had from one that lacks the attachment or is no longer current.
    if (co_await rev_is_missing(state, doc_id, rev)) co_return missing_rev_reply();
    if (kind == DbErrorKind::NotFound) co_return db_error_response(DbError::not_found(std::string(MISSING_ATTACHMENT)));
    co_return db_error_response(removed.error());
}

}  // namespace dorvikdb::server::routes
