// Views are stored in design documents but never run: the information route describes a design document, and
// the view routes refuse every view it defines and report the others missing.
#include "dorvikdb/server/errors.hpp"
#include "extract/extract.hpp"
#include "extract/query.hpp"
#include "routes/handlers.hpp"
#include "routes/query_routes.hpp"

#include <dorvikdb/facade/database.hpp>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>

namespace dorvikdb::server::routes {

namespace {

namespace json = boost::json;

constexpr std::string_view VIEWS_NOT_RUN =
    "JavaScript views are not supported. DorvikDB runs map and reduce only as functions built into the program.";

json::object zero_counts(std::initializer_list<std::string_view> names) {
    json::object out;
    for (auto name : names) out[name] = 0;
    return out;
}

// Only the name, the language and the view count come from the document. The other fields are
// constants, because no index exists whose state could be reported.
json::object design_info(const RawDesignDocument& design) {
    json::object index;
    index["collator_versions"] = json::array{"153.104"};
    index["compact_running"] = false;
    index["language"] = design.language.value_or("javascript");
    index["purge_seq"] = 0;
    index["signature"] = "0";
    index["sizes"] = zero_counts({"active", "disk", "external"});
    index["updater_running"] = false;
    index["updates_pending"] = zero_counts({"minimum", "preferred", "total"});
    // Counts the views as they are stored, although each of them would be refused if queried.
    index["view_count"] = design.views.size();
    index["waiting_clients"] = 0;
    index["waiting_commit"] = false;
    json::object out;
    out["name"] = strip_design_prefix(design._id);
    out["view_index"] = std::move(index);
    return out;
}

// Both view routes answer alike once their inputs are read.
awaitable<Reply> refuse_view(const Context& context) {
    // The order of the checks decides which error a caller sees: the database name first, then the
    // design document, and the view last. An error from one step ends the request, so a view is
    // looked up only in a design document that was really read.
    const ServerState& state = *context.state;
    if (auto checked = state.check_db(context.param("db")); !checked) co_return db_error_response(checked.error());
    auto design = co_await state.db().get_design(context.param("ddoc"));
    if (!design) co_return db_error_response(design.error());
    const std::string& view = context.param("view");
    // A view that is defined gives a bad request and one that is not gives not found, so no path
    // through here ends in a result.
    if (design->views.contains(view)) co_return db_error_response(DbError::bad_request(std::string(VIEWS_NOT_RUN)));
    co_return db_error_response(DbError::not_found("missing named view: " + view));
}

}  // namespace

awaitable<Reply> get_design_info(Request&, Context& context) {
    const ServerState& state = *context.state;
    if (auto checked = state.check_db(context.param("db")); !checked) co_return db_error_response(checked.error());
    auto design = co_await state.db().get_design(context.param("ddoc"));
    if (!design) co_return db_error_response(design.error());
    co_return json_reply(200, design_info(*design));
}

// The query is read before the database is checked, so a malformed query against a missing
// database gets the 400 about the query and not the missing-database error.
awaitable<Reply> get_view(Request& request, Context& context) {
    // Read for its refusals only: no view runs.
    if (auto params = from_query<ViewParams>(request.query); !params) {
        co_return query_refusal(std::move(params.error()));
    }
    co_return co_await refuse_view(context);
}

// The body is read only for the errors it can raise, and its content is then dropped. The
// extractor's error is already a complete reply, so it goes out unchanged.
awaitable<Reply> post_view(Request& request, Context& context) {
    if (auto body = co_await json_body_extractor(request, context); !body) co_return std::move(body.error());
    co_return co_await refuse_view(context);
}

}  // namespace dorvikdb::server::routes
