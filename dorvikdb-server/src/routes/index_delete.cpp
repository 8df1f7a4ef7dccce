// Removing query indexes: one index out of its design document, or whole query design documents in bulk. The
// documents are read on the server's handle and written as the caller; the registry entries go afterwards.
#include "dorvikdb/server/errors.hpp"
#include "extract/query_bodies.hpp"
#include "extract/record_body.hpp"
#include "lib/user.hpp"
#include "routes/query_routes.hpp"

#include <dorvikdb/facade/database.hpp>
#include <dorvikdb/query/index_create.hpp>
#include <dorvikdb/query/index_design.hpp>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>

namespace dorvikdb::server::routes {

namespace {

namespace json = boost::json;

constexpr std::string_view MISSING = "missing";

std::string design_id(std::string_view name) { return design_doc_id(name).value_or("_design/"); }

// The document's members without the special ones: what is written back.
json::value plain_body(const Document& doc) {
    json::value whole = doc.to_json();
    json::object body;
    for (auto& member : whole.get_object()) {
        if (!member.key().starts_with('_')) body.emplace(member.key(), std::move(member.value()));
    }
    return body;
}

std::vector<std::string> view_names(const json::value& body) {
    std::vector<std::string> names;
    if (const auto* views = body.get_object().if_contains("views"); views != nullptr && views->is_object()) {
        for (const auto& member : views->get_object()) names.emplace_back(member.key());
    }
    return names;
}

// Registry entries may be missing (after a restart): dropping them is best effort.
awaitable<void> forget_indexes(const Database& server, const std::string& id, const std::vector<std::string>& names) {
    for (const auto& name : names) {
        auto dropped = co_await server.delete_index(id, name);
        (void)dropped;
    }
}

json::object success_entry(const std::string& given) {
    json::object entry;
    entry["id"] = given;
    entry["ok"] = true;
    return entry;
}

json::object fail_entry(const std::string& given, std::string error) {
    json::object entry;
    entry["error"] = std::move(error);
    entry["id"] = given;
    return entry;
}

// One element of a bulk deletion: the failure text, or nothing when the design document is gone.
awaitable<std::optional<std::string>> delete_design_doc(const Database& server, const Database& caller,
                                                        const std::string& given) {
    const std::string id = design_id(given);
    auto doc = co_await server.get(id);
    if (!doc) {
        co_return doc.error().kind() == DbErrorKind::NotFound ? std::string("not_found") : doc.error().message();
    }
    const json::value body = plain_body(*doc);
    if (!is_query_design_doc(body)) co_return std::string("not_found");
    const std::string rev = doc->rev ? doc->rev->to_string() : std::string();
    auto removed = co_await caller.remove(id, rev);
    if (!removed) co_return removed.error().message();
    co_await forget_indexes(server, id, view_names(body));
    co_return std::nullopt;
}

}  // namespace

awaitable<Reply> delete_index(Request&, Context& context) {
    const Database caller = user_db(context);
    const ServerState& state = *context.state;
    if (auto checked = state.check_db(context.param("db")); !checked) co_return db_error_response(checked.error());
    const DbError missing = DbError::not_found(std::string(MISSING));
    if (context.param("itype") != "json") co_return db_error_response(missing);
    const std::string id = design_id(context.param("ddoc"));
    const std::string& name = context.param("name");
    auto doc = co_await state.db().get(id);
    if (!doc) co_return db_error_response(doc.error().kind() == DbErrorKind::NotFound ? missing : doc.error());
    json::value body = plain_body(*doc);
    auto* views = body.get_object().if_contains("views");
    if (!is_query_design_doc(body) || views == nullptr || !views->is_object() || !views->get_object().erase(name)) {
        co_return db_error_response(missing);
    }
    const std::string rev = doc->rev ? doc->rev->to_string() : std::string();
    // The last index takes its design document with it.
    DbResult<DocResult> write =
        views->get_object().empty() ? caller.remove(id, rev) : caller.put_value(id, rev, std::move(body));
    if (auto written = co_await std::move(write); !written) co_return db_error_response(written.error());
    const std::vector<std::string> dropped = {name};  // named: g++ 12 ends brace temporaries of awaited calls early
    co_await forget_indexes(state.db(), id, dropped);
    co_return json_reply(200, json::object{{"ok", true}});
}

awaitable<Reply> post_index_bulk_delete(Request& request, Context& context) {
    const Database caller = user_db(context);
    auto body = co_await record_body_extractor<BulkDeleteIndexBody>(request, context);
    if (!body) co_return std::move(body.error());
    const ServerState& state = *context.state;
    if (auto checked = state.check_db(context.param("db")); !checked) co_return db_error_response(checked.error());
    json::array success;
    json::array fail;
    // One after the other: a later element sees what an earlier one did.
    for (const auto& given : body->docids) {
        auto failure = co_await delete_design_doc(state.db(), caller, given);
        if (failure) {
            fail.emplace_back(fail_entry(given, std::move(*failure)));
        } else {
            success.emplace_back(success_entry(given));
        }
    }
    json::object reply;
    reply["fail"] = std::move(fail);
    reply["success"] = std::move(success);
    co_return json_reply(200, reply);
}

}  // namespace dorvikdb::server::routes
