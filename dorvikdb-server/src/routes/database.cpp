#include "dorvikdb/server/errors.hpp"
#include "extract/extract.hpp"
#include "routes/handlers.hpp"

#include <dorvikdb/changes/selector_index.hpp>

#include <dorvikdb/facade/database.hpp>

#include <boost/json/object.hpp>

namespace dorvikdb::server::routes {

namespace {

boost::json::object info_object(const DbInfo& info, std::string uuid) {
    boost::json::object out;
    out["committed_update_seq"] = info.update_seq.to_json();
    out["compact_running"] = false;
    out["compacted_seq"] = 0;
    out["data_size"] = 0;
    out["db_name"] = info.db_name;
    out["disk_format_version"] = 8;
    out["disk_size"] = 0;
    out["doc_count"] = info.doc_count;
    out["doc_del_count"] = info.doc_del_count;
    out["instance_start_time"] = "0";
    out["props"] = boost::json::object{};
    out["purge_seq"] = info.purge_seq.to_json();
    // Written in this order: the writer sorts members, and active < external < file.
    out["sizes"] = boost::json::object{{"active", 0}, {"external", 0}, {"file", 0}};
    out["update_seq"] = info.update_seq.to_json();
    out["uuid"] = std::move(uuid);
    return out;
}

Reply ok_reply(uint16_t status) { return json_reply(status, boost::json::object{{"ok", true}}); }

}  // namespace

awaitable<Reply> get_db_info(Request&, Context& context) {
    const ServerState& state = *context.state;
    if (auto checked = state.check_db(context.param("db")); !checked) co_return db_error_response(checked.error());
    auto info = co_await state.db().info();
    if (!info) co_return db_error_response(info.error());
    auto uuid = co_await state.uuid();
    if (!uuid) co_return db_error_response(uuid.error());
    co_return json_reply(200, info_object(*info, std::move(*uuid)));
}

awaitable<Reply> put_db(Request& request, Context& context) {
    const ServerState& state = *context.state;
    const std::string& name = context.param("db");
    if (name != state.db_name()) {
        co_return db_error_response(DbError::bad_request("Cannot create database " + name + ": single-db mode"));
    }
    auto guard = co_await state.lifecycle().lock();
    if (!state.deleted().exchange(false)) {
        co_return db_error_response(
            DbError::database_exists("The database could not be created, the file already exists."));
    }
    Reply reply = ok_reply(201);
    resource_url(reply, request.headers, {name});
    co_return reply;
}

awaitable<Reply> delete_db(Request&, Context& context) {
    const ServerState& state = *context.state;
    auto guard = co_await state.lifecycle().lock();
    if (context.param("db") != state.db_name() || state.deleted().load() || state.deleted().exchange(true)) {
        co_return db_error_response(DbError::not_found(std::string(DATABASE_DOES_NOT_EXIST)));
    }
    if (auto destroyed = co_await state.db().destroy(); !destroyed) {
        state.deleted().store(false);
        co_return db_error_response(destroyed.error());
    }
    if (const auto& index = state.selector_index()) index->clear();
    co_return ok_reply(200);
}

}  // namespace dorvikdb::server::routes
