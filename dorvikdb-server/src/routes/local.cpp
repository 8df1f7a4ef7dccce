// GET, PUT and DELETE of /{db}/_local/{*docid}: documents outside the revision tree, such as replication
// checkpoints. Their revision is "0-" and a counter; a write stores the counter the client sent plus one.
#include "dorvikdb/server/errors.hpp"
#include "extract/extract.hpp"
#include "extract/query.hpp"
#include "lib/user.hpp"
#include "routes/document_routes.hpp"
#include "routes/handlers.hpp"

#include <common/try.hpp>

#include <boost/json/object.hpp>

#include <limits>
#include <optional>

namespace dorvikdb::server::routes {

namespace json = boost::json;

namespace {

// The adapter is called with the bare name from the path. The prefix is added only for the write
// permission check and for the ids shown in replies.
constexpr std::string_view LOCAL_PREFIX = "_local/";
// What a deletion answers: the counter of a document that is not there.
constexpr std::string_view DELETED_LOCAL_REV = "0-0";
// The largest counter a revision can hold. It can be read from a client but not incremented, since
// one more would wrap the unsigned value round to 0.
constexpr uint64_t LAST_COUNTER = std::numeric_limits<uint64_t>::max();

// "0-" and a decimal counter that fits 64 bits, optionally signed "+".
std::expected<uint64_t, DbError> parse_local_rev(std::string_view text) {
    // The size test turns away a bare "0-" before any digits are looked for. "0-7" gives 7, while
    // "1-7" and "7" are refused for want of the prefix.
    const auto counter = text.size() > 2 && text.starts_with("0-") ? parse_decimal_u64(text.substr(2)) : std::nullopt;
    if (!counter) return std::unexpected(DbError::bad_request("Invalid rev format"));
    return *counter;
}

// Counter 0, which stands for no revision sent, gives "0-1", and counter 3 gives "0-4".
std::expected<std::string, DbError> next_local_rev(uint64_t counter) {
    if (counter == LAST_COUNTER) {
        return std::unexpected(
            DbError::bad_request("Local revision cannot be incremented past 0-" + std::to_string(LAST_COUNTER)));
    }
    return "0-" + std::to_string(counter + 1);
}

std::string local_id(std::string_view name) { return std::string(LOCAL_PREFIX) + std::string(name); }

// Both outcomes of write_local end here and differ only in status and revision. delete_local_doc
// builds its reply without the resource_url step.
Reply local_write_reply(uint16_t status, const Request& request, const std::string& db_name, const std::string& id,
                        std::string rev) {
    Reply reply = write_result_reply(status, DocResult::success(id, std::move(rev)));
    resource_url(reply, request.headers, {db_name, id});
    return reply;
}

// The revision the client holds: the query's, else a string `_rev` of the body; none is counter 0.
std::expected<uint64_t, DbError> sent_counter(const std::optional<std::string>& query_rev,
                                              const json::value* body_rev) {
    // A query revision wins even when it is malformed: the request is then refused and the body's
    // `_rev` is not tried. A body `_rev` that is not a string counts as none.
    if (query_rev) return parse_local_rev(*query_rev);
    if (body_rev != nullptr && body_rev->is_string()) return parse_local_rev(body_rev->get_string());
    return 0;
}

// The permission check goes through the caller's handle `in.db`, but the store is changed through
// the server's own adapter, so the check has to come before either adapter call. Each CO_TRY step
// ends the write with its error, and nothing is stored until all of them have passed.
boost::asio::awaitable<std::expected<Reply, DbError>> write_local(const ServerState& state, const WriteInputs& in,
                                                                  const Request& request, Context& context) {
    CO_TRY(state.check_db(in.db_name));
    const std::string id = local_id(in.id);
    CO_TRY(in.db.check_local_write(id));
    CO_TRY_ASSIGN(body, co_await parse_json_object_body(state, request.body, context.body_value));
    std::optional<json::value> sent_rev;
    // The value is moved out before the erase, which destroys the member. sent_counter is later
    // given a pointer into this copy, not into the body.
    if (auto* member = body.if_contains("_rev")) {
        sent_rev = std::move(*member);
        body.erase("_rev");
    }
    // Parsed ahead of the deletion branch, so a malformed revision refuses a deletion too,
    // although the deletion makes no use of the counter.
    CO_TRY_ASSIGN(counter, sent_counter(in.params.rev, sent_rev ? &*sent_rev : nullptr));
    const auto* deleted = body.if_contains("_deleted");
    // Only the boolean true deletes. A `_deleted` of 1 or "true" is dropped below and the body is
    // stored as an ordinary write. The flag is worked out before the erase, after which `deleted`
    // would dangle.
    const bool deletion = deleted != nullptr && deleted->is_bool() && deleted->get_bool();
    body.erase("_deleted");
    const auto adapter = state.db().adapter();
    if (deletion) {
        auto removed = co_await adapter->remove_local(in.id);
        // Deleting a document that is not there still answers 200 here, whereas delete_local_doc
        // answers the same case with an error.
        if (!removed && removed.error().kind() != DbErrorKind::NotFound) co_return std::unexpected(removed.error());
        co_return local_write_reply(200, request, in.db_name, id, std::string(DELETED_LOCAL_REV));
    }
    // Reached by writes only, so the largest counter is refused here but does not stop a deletion.
    CO_TRY_ASSIGN(rev, next_local_rev(counter));
    // The id is not stored with the document; get_local_doc puts it back from the path.
    body.erase("_id");
    body["_rev"] = rev;
    json::value stored = std::move(body);
    // A client's local documents are replication checkpoints: readable at once, and the store may take its time
    // to sync them.
    CO_TRY(co_await adapter->put_local_deferred(in.id, std::move(stored)));
    co_return local_write_reply(201, request, in.db_name, id, std::move(rev));
}

}  // namespace

awaitable<Reply> get_local_doc(Request&, Context& context) {
    const ServerState& state = *context.state;
    if (auto checked = state.check_db(context.param("db")); !checked) co_return db_error_response(checked.error());
    const std::string& name = context.param("docid");
    const auto adapter = state.db().adapter();
    auto stored = co_await adapter->get_local(name);
    if (!stored) {
        if (stored.error().kind() == DbErrorKind::NotFound) co_return db_error_response(DbError::not_found("missing"));
        co_return db_error_response(stored.error());
    }
    // A stored value that is not an object is shown as an empty one, holding just the `_id` and
    // `_rev` set below.
    json::object out = stored->is_object() ? std::move(stored->get_object()) : json::object();
    const auto* rev = out.if_contains("_rev");
    // Copied as a string because the erase below can move the object's members and leave `rev`
    // pointing at the wrong one. A document without a string `_rev` is shown as "0-1".
    const std::string shown = rev != nullptr && rev->is_string() ? std::string(rev->get_string()) : "0-1";
    out.erase("_id");
    out["_id"] = local_id(name);
    out["_rev"] = shown;
    co_return json_reply(200, out);
}

awaitable<Reply> put_local_doc(Request& request, Context& context) {
    const auto in = write_inputs(request, context, "docid");
    // A failure here is already a finished reply, while write_local fails with a DbError that
    // still has to be turned into one.
    if (!in) co_return in.error();
    auto reply = co_await write_local(*context.state, *in, request, context);
    if (!reply) co_return db_error_response(reply.error());
    co_return std::move(*reply);
}

awaitable<Reply> delete_local_doc(Request&, Context& context) {
    const ServerState& state = *context.state;
    const std::string& db_name = context.param("db");
    if (auto checked = state.check_db(db_name); !checked) co_return db_error_response(checked.error());
    const std::string& name = context.param("docid");
    const std::string id = local_id(name);
    // Asked of the caller's handle with the prefixed id, since the removal below runs on the
    // server's own adapter.
    if (auto allowed = user_db(context).check_local_write(id); !allowed) co_return db_error_response(allowed.error());
    const auto adapter = state.db().adapter();
    auto removed = co_await adapter->remove_local(name);
    if (!removed) {
        if (removed.error().kind() == DbErrorKind::NotFound) co_return db_error_response(DbError::not_found("missing"));
        co_return db_error_response(removed.error());
    }
    co_return write_result_reply(200, DocResult::success(id, std::string(DELETED_LOCAL_REV)));
}

}  // namespace dorvikdb::server::routes
