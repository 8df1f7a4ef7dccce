// GET, PUT and DELETE of /{db}/_design/{ddoc}. The server stores design documents and never runs them.
#include "dorvikdb/server/errors.hpp"
#include "extract/extract.hpp"
#include "extract/query.hpp"
#include "lib/user.hpp"
#include "routes/document_read.hpp"
#include "routes/document_routes.hpp"
#include "routes/handlers.hpp"
#include "routes/revision.hpp"

#include <dorvikdb/design.hpp>

#include <common/try.hpp>

#include <boost/json/object.hpp>

namespace dorvikdb::server::routes {

namespace {

constexpr std::string_view DESIGN_PREFIX = "_design/";

// GET and PUT always prefix the name, even one that already carries the prefix.
std::string prefixed_design_id(std::string_view ddoc) { return std::string(DESIGN_PREFIX) + std::string(ddoc); }

boost::asio::awaitable<std::expected<DocResult, DbError>> write_design(const ServerState& state, const WriteInputs& in,
                                                                       const Request& request) {
    CO_TRY(state.check_db(in.db_name));
    CO_TRY_ASSIGN(body, co_await parse_json_object_body(state, request.body));
    CO_TRY_ASSIGN(rev, check_rev_consistency(in.params.rev, body_rev(body), request.headers));
    if (rev) body["_rev"] = *rev;
    body["_id"] = prefixed_design_id(in.id);
    auto design = RawDesignDocument::from_value(std::move(body));
    if (!design) co_return std::unexpected(DbError::bad_request("Invalid design document"));
    co_return co_await in.db.put_design(*design);
}

}  // namespace

awaitable<Reply> get_design_doc(Request& request, Context& context) {
    co_return co_await read_document_reply(request, context, prefixed_design_id(context.param("ddoc")));
}

awaitable<Reply> put_design_doc(Request& request, Context& context) {
    const auto in = write_inputs(request, context, "ddoc");
    if (!in) co_return in.error();
    auto written = co_await write_design(*context.state, *in, request);
    if (!written) co_return db_error_response(written.error());
    // Created, also when the body's `_deleted` made the write a deletion.
    Reply reply = write_result_reply(201, *written);
    set_rev_etag(reply, written->rev);
    resource_url(reply, request.headers, {in->db_name, written->id});
    co_return reply;
}

awaitable<Reply> delete_design_doc(Request& request, Context& context) {
    const auto in = write_inputs(request, context, "ddoc");
    if (!in) co_return in.error();
    const auto rev = revision_to_delete(*context.state, in->db_name, in->params, request.headers);
    if (!rev) co_return db_error_response(rev.error());
    auto removed = co_await in->db.delete_design(in->id, *rev);
    if (!removed) co_return db_error_response(removed.error());
    co_return write_result_reply(200, *removed);
}

}  // namespace dorvikdb::server::routes
