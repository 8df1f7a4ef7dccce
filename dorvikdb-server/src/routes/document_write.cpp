// GET, PUT and DELETE of /{db}/{docid}.
#include "dorvikdb/server/errors.hpp"
#include "extract/extract.hpp"
#include "extract/query.hpp"
#include "lib/user.hpp"
#include "routes/document_read.hpp"
#include "routes/document_routes.hpp"
#include "routes/handlers.hpp"
#include "routes/revision.hpp"

#include <common/try.hpp>

#include <boost/json/object.hpp>

namespace dorvikdb::server::routes {

namespace json = boost::json;

namespace {

// Carries `deletion` beside the store's result because the flag is read from the checked document,
// which is moved into the write and can no longer be asked when the handler picks the status.
struct PutOutcome {
    DocResult result;
    bool deletion = false;  // the body's `_deleted` was true: answered 200, not 201
};

// Each step returns its error at once, so their order decides which refusal a client sees: the
// database check, the body, the revision, then the special members. The store is not asked to
// write until all of them have passed.
boost::asio::awaitable<std::expected<PutOutcome, DbError>> write_document(const ServerState& state,
                                                                          const WriteInputs& in, const Request& request,
                                                                          Context& context) {
    CO_TRY(state.check_db(in.db_name));
    CO_TRY_ASSIGN(body, co_await parse_json_object_body(state, request.body, context.body_value));
    // Weighs the query's `rev`, the body's `_rev` and the headers together, so it has to run
    // before `_rev` is erased from the body below. When it yields no revision, `doc.rev` stays
    // unset and the write goes out without one.
    CO_TRY_ASSIGN(rev, check_rev_consistency(in.params.rev, body_rev(body), request.headers));
    // The path names the document; a body `_id` is dropped unread, and a `_rev` that is no string counts as none.
    body.erase("_id");
    body.erase("_rev");
    Document doc;
    doc.id = in.id;
    if (rev) {
        // A revision text that `parse_rev` refuses ends the request here, before the write.
        CO_TRY_ASSIGN(parsed, parse_rev(*rev));
        doc.rev = std::move(parsed);
    }
    doc.body = std::move(body);
    // The one reading of the special members: the write takes the document as it leaves it.
    CO_TRY_ASSIGN(checked, Document::from_user_json(std::move(doc)));
    // Has to be read before `checked` is moved into `put_document`.
    const bool deletion = checked.deleted;
    const PutOptions read{.specials_read = true};
    auto written = co_await in.db.put_document(std::move(checked), read);
    if (!written) {
        // A revision the tree does not hold is an update conflict to the client.
        if (written.error().kind() == DbErrorKind::NotFound) co_return std::unexpected(DbError::conflict());
        co_return std::unexpected(std::move(written.error()));
    }
    co_return PutOutcome{std::move(*written), deletion};
}

}  // namespace

Reply write_result_reply(uint16_t status, const DocResult& result) {
    json::object out;
    out["id"] = result.id;
    out["ok"] = true;
    out["rev"] = result.rev ? json::value(*result.rev) : json::value(nullptr);
    return json_reply(status, out);
}

void set_rev_etag(Reply& reply, const std::optional<std::string>& rev) {
    if (!rev) return;
    if (auto etag = etag_header_value(*rev)) reply.headers.set("ETag", std::move(*etag));
}

// The query is parsed last, and a refusal comes back as a finished reply rather than a `DbError`,
// so callers send `in.error()` as it stands. `id_param` is the placeholder's name in the route
// pattern, for example "docid" in "/{db}/{docid}". The database is not checked here:
// `write_document` and `revision_to_delete` do that.
std::expected<WriteInputs, Reply> write_inputs(const Request& request, const Context& context,
                                               std::string_view id_param) {
    Database db = user_db(context);
    std::string db_name = context.param("db");
    std::string id = context.param(id_param);
    auto params = from_query<RevParams>(request.query);
    if (!params) return std::unexpected(query_refusal(std::move(params.error())));
    return WriteInputs{std::move(db), std::move(db_name), std::move(id), std::move(*params)};
}

// A refused query is answered before the read starts; an error of the read itself becomes a reply
// through `db_error_response`.
awaitable<Reply> read_document_reply(const Request& request, const Context& context, std::string id) {
    auto params = from_query<DocGetParams>(request.query);
    if (!params) co_return query_refusal(std::move(params.error()));
    std::string db_name = context.param("db");
    auto reply = co_await get_document_impl(*context.state, std::move(db_name), std::move(id), std::move(*params),
                                            request.headers);
    if (!reply) co_return db_error_response(reply.error());
    co_return std::move(*reply);
}

std::expected<std::string, DbError> revision_to_delete(const ServerState& state, std::string_view db_name,
                                                       const RevParams& params, const Headers& headers) {
    TRY(state.check_db(db_name));
    // A deletion takes no revision from a body, so that slot of the check it shares with PUT is an
    // empty optional, which leaves the query and the headers.
    const std::optional<std::string> no_body_rev;
    TRY_ASSIGN(rev, check_rev_consistency(params.rev, no_body_rev, headers));
    // Nothing names the revision being deleted: a conflict, whether or not the document exists.
    if (!rev) return std::unexpected(DbError::conflict());
    return std::move(*rev);
}

awaitable<Reply> get_document(Request& request, Context& context) {
    co_return co_await read_document_reply(request, context, context.param("docid"));
}

awaitable<Reply> put_document(Request& request, Context& context) {
    const auto in = write_inputs(request, context, "docid");
    if (!in) co_return in.error();
    auto outcome = co_await write_document(*context.state, *in, request, context);
    if (!outcome) co_return db_error_response(outcome.error());
    // A PUT whose body has `"_deleted": true` answers 200, the status `delete_document` also
    // gives; any other successful PUT answers 201, for new and updated documents alike.
    Reply reply = write_result_reply(outcome->deletion ? 200 : 201, outcome->result);
    set_rev_etag(reply, outcome->result.rev);
    resource_url(reply, request.headers, {in->db_name, in->id});
    co_return reply;
}

awaitable<Reply> delete_document(Request& request, Context& context) {
    const auto in = write_inputs(request, context, "docid");
    if (!in) co_return in.error();
    const auto rev = revision_to_delete(*context.state, in->db_name, in->params, request.headers);
    if (!rev) co_return db_error_response(rev.error());
    auto removed = co_await in->db.remove(in->id, *rev);
    if (!removed) {
        // Not-found stays not-found here, with "missing" in place of the store's own text, whereas
        // `write_document` turns the same error kind into a conflict.
        if (removed.error().kind() == DbErrorKind::NotFound) co_return db_error_response(DbError::not_found("missing"));
        co_return db_error_response(removed.error());
    }
    Reply reply = write_result_reply(200, *removed);
    set_rev_etag(reply, removed->rev);
    co_return reply;
}

}  // namespace dorvikdb::server::routes
