// Database endpoints: information, identity, compaction, destruction, purge and the security object.
#include "dorvikdb/adapter_http/http_adapter.hpp"

#include "records.hpp"
#include "replies.hpp"
#include "requests.hpp"
#include "url.hpp"

#include <common/json.hpp>
#include <common/try.hpp>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>

namespace dorvikdb {

namespace json = boost::json;

namespace {

// {base} without user name and password, or as it is when it does not parse.
std::string id_fallback(const std::string& base) {
    auto parsed = boost::urls::parse_uri_reference(base);
    if (!parsed) return base;
    // The parse result only views the text of base, so an owning copy is needed before the user
    // part can be cut out.
    boost::urls::url shown(*parsed);
    // Without this, a user name and password in the URL would become part of the id.
    shown.remove_userinfo();
    return std::string(shown.buffer());
}

// The server's "uuid" when the reply is a readable JSON object holding it as text.
std::optional<std::string> server_uuid(const common::http::Response& reply) {
    // An error reply can be a JSON object as well, so the status is tested before the body is
    // looked at.
    if (reply.status >= 400 && reply.status <= 599) return std::nullopt;
    auto value = common::json::parse(reply.body);
    if (!value || !value->is_object()) return std::nullopt;
    const auto* uuid = value->as_object().if_contains("uuid");
    if (uuid == nullptr || !uuid->is_string()) return std::nullopt;
    return std::string(uuid->as_string());
}

}  // namespace

DbResult<DbInfo> HttpAdapter::info() {
    auto request = get_request(base_);
    // The check inside call comes first, so if this is the adapter's first operation, a missing
    // database is created and then described.
    CO_TRY_ASSIGN(reply, co_await call(std::move(request)));
    CO_TRY_ASSIGN(remote, read_json_reply<CouchDbInfo>(reply));
    DbInfo out;
    out.db_name = std::move(remote.db_name);
    out.doc_count = remote.doc_count;
    out.doc_del_count = remote.doc_del_count;
    out.update_seq = seq_from_value(remote.update_seq);
    out.purge_seq = seq_from_value(remote.purge_seq);
    co_return out;
}

// Joins the server's uuid and the database name, so two databases on one server get different ids.
// The request goes to the server root through send, without the database check, so asking for the
// id does not create the database.
DbResult<std::string> HttpAdapter::id() {
    if (const auto* known = id_cell_.get()) co_return *known;
    // A base ending in "/shop" is split into the part before that slash and "shop"; with the uuid
    // "ab12" the id is "ab12shop".
    const size_t slash = base_.rfind('/');
    const std::string root = slash == std::string::npos ? base_ : base_.substr(0, slash);
    const std::string database = slash == std::string::npos ? std::string() : base_.substr(slash + 1);
    auto request = get_request(root);
    // A transport failure is returned as an error; an error status or a reply without a usable
    // uuid leads to the fallback instead.
    CO_TRY_ASSIGN(reply, co_await send(std::move(request)));
    auto uuid = server_uuid(reply);
    if (!uuid) co_return id_fallback(base_);  // not kept: the next call asks the server again
    std::string id = *uuid + database;
    id_cell_.try_set(id);  // a text stored by another call meanwhile stays
    co_return id;
}

DbResult<void> HttpAdapter::compact() {
    // CouchDB refuses this POST without a JSON content type, although the body is empty. It
    // compacts in the background, so success means started, not finished.
    common::http::Request request{"POST", url_of("_compact"), {{"Content-Type", "application/json"}}, {}};
    CO_TRY(co_await call(std::move(request)));
    co_return std::expected<void, DbError>{};
}

DbResult<void> HttpAdapter::destroy() {
    // Sent without the database check, which would create a missing database just to delete it. A
    // 404 counts as success, also when a retry finds that an earlier attempt did the work.
    CO_TRY_ASSIGN(reply, co_await send_with_retry("DELETE"));
    if (reply.status != 404) CO_TRY(decode_response(reply));
    // The next operation checks (and so creates) the database again.
    auto fresh = std::make_shared<CheckCell>();
    // A failed deletion has already returned, leaving the old cell in place. Operations that
    // copied the old cell before this point go on with it.
    std::lock_guard lock(check_lock_);
    check_cell_ = std::move(fresh);
    co_return std::expected<void, DbError>{};
}

DbResult<PurgeResponse> HttpAdapter::purge(PurgeRequest request) {
    const json::object body = revision_lists(request);
    auto sent = json_request("POST", url_of("_purge"), body);
    CO_TRY_ASSIGN(reply, co_await call(std::move(sent)));
    CO_TRY_ASSIGN(purged, read_json_reply<CouchDbPurgeResponse>(reply));
    co_return PurgeResponse{purged.purge_seq, std::move(purged.purged)};
}

DbResult<SecurityDocument> HttpAdapter::get_security() {
    auto request = get_request(url_of("_security"));
    CO_TRY_ASSIGN(reply, co_await call(std::move(request)));
    co_return read_json_reply<SecurityDocument>(reply);
}

DbResult<void> HttpAdapter::put_security(SecurityDocument security) {
    // The PUT replaces the whole security object, so to change one member a caller reads it with
    // get_security, edits it and sends all of it back.
    common::http::Request request{
        "PUT", url_of("_security"), {{"Content-Type", "application/json"}}, common::json::encode(security)};
    CO_TRY(co_await call(std::move(request)));
    co_return std::expected<void, DbError>{};
}

}  // namespace dorvikdb
