// PUT /{db}/{docid}/{*attname}: with a revision the attachment goes onto that leaf; without one only a document
// that does not exist yet may be created, holding the attachment alone. Reads use the server's own handle,
// writes the caller's, so the validators see the caller.
#include "routes/rows.hpp"
#include "dorvikdb/server/errors.hpp"
#include "extract/extract.hpp"
#include "extract/query.hpp"
#include "lib/user.hpp"
#include "routes/bulk_routes.hpp"
#include "routes/handlers.hpp"
#include "routes/revision.hpp"

#include <dorvikdb/facade/database.hpp>

#include <common/try.hpp>

namespace dorvikdb::server::routes {

namespace json = boost::json;

namespace {

constexpr std::string_view OCTET_STREAM = "application/octet-stream";

std::string attachment_content_type(const Headers& headers) {
    const auto type = headers.get("content-type");
    if (!type || !is_visible_header_value(*type)) return std::string(OCTET_STREAM);
    return std::string(*type);
}

struct AttachmentWrite {
    std::string doc_id;
    std::string name;
    std::string content_type;
    std::string data;
};

awaitable<std::expected<DocResult, DbError>> create_with_attachment(const ServerState& state, const Database& db,
                                                                    AttachmentWrite write) {
    GetOptions winner;
    auto existing = co_await state.db().adapter()->get(write.doc_id, std::move(winner));
    if (existing) co_return std::unexpected(DbError::conflict());
    if (existing.error().kind() != DbErrorKind::NotFound) co_return std::unexpected(std::move(existing.error()));
    Attachment attachment;
    attachment.content_type = std::move(write.content_type);
    attachment.digest = attachment_digest(write.data);
    attachment.length = write.data.size();
    attachment.data = std::move(write.data);
    attachment.stub = false;
    Document doc;
    doc.id = write.doc_id;
    doc.attachments.emplace(std::move(write.name), std::move(attachment));
    std::vector<Document> batch;
    batch.push_back(std::move(doc));
    BulkDocsOptions options{.new_edits = true};
    CO_TRY_ASSIGN(results, co_await db.bulk_docs(std::move(batch), options));
    if (results.empty()) co_return std::unexpected(DbError::database("the write gave no result"));
    co_return bulk_result_to_outcome(std::move(results.front()));
}

// The reply of a failure: a revision the document never had is told apart from a stale one.
awaitable<std::expected<DocResult, Reply>> update_with_attachment(const ServerState& state, const Database& db,
                                                                  AttachmentWrite write, const std::string& rev) {
    if (auto parsed = parse_rev(rev); !parsed) co_return std::unexpected(db_error_response(parsed.error()));
    auto written = co_await db.adapter_for_user()->put_attachment(write.doc_id, write.name, rev, std::move(write.data),
                                                                  write.content_type);
    if (written) co_return std::move(*written);
    const DbErrorKind kind = written.error().kind();
    if (kind == DbErrorKind::NotFound || kind == DbErrorKind::Conflict) {
        if (co_await rev_is_missing(state, write.doc_id, rev)) {
            co_return std::unexpected(error_response(ServerError::MissingRev));
        }
    }
    co_return std::unexpected(db_error_response(written.error()));
}

}  // namespace

awaitable<Reply> put_attachment(Request& request, Context& context) {
    const Database db = user_db(context);
    const std::string& name = context.param("db");
    AttachmentWrite write{context.param("docid"), context.param("attname"), {}, {}};
    auto params = from_query<RevParams>(request.query);
    if (!params) co_return query_refusal(std::move(params.error()));
    if (auto checked = context.state->check_db(name); !checked) co_return db_error_response(checked.error());
    if (auto allowed = check_attachment_name(write.name); !allowed) co_return db_error_response(allowed.error());
    write.content_type = attachment_content_type(request.headers);
    const std::optional<std::string> no_body_rev;
    auto rev = check_rev_consistency(params->rev, no_body_rev, request.headers);
    if (!rev) co_return db_error_response(rev.error());
    write.data = request.body;
    const std::string doc_id = write.doc_id;
    const std::string attname = write.name;
    std::expected<DocResult, Reply> written;
    if (*rev) {
        written = co_await update_with_attachment(*context.state, db, std::move(write), **rev);
    } else if (auto created = co_await create_with_attachment(*context.state, db, std::move(write)); created) {
        written = std::move(*created);
    } else {
        written = std::unexpected(db_error_response(created.error()));
    }
    if (!written) co_return std::move(written.error());
    json::object out{{"id", written->id}, {"ok", written->ok}};
    out["rev"] = written->rev ? json::value(*written->rev) : json::value(nullptr);
    Reply reply = json_reply(201, out);
    resource_url(reply, request.headers, {name, doc_id, attname});
    co_return reply;
}

}  // namespace dorvikdb::server::routes
