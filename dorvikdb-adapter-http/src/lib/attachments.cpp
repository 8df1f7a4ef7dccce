// Attachment and local-document endpoints.
#include "dorvikdb/adapter_http/http_adapter.hpp"

#include "records.hpp"
#include "replies.hpp"
#include "requests.hpp"
#include "url.hpp"

#include <common/try.hpp>

namespace dorvikdb {

namespace json = boost::json;

namespace {

// Serves attachments and local documents: each operation builds a URL under the database, hands
// the request to call and reads what it needs from the reply. Ids, names and revisions are encoded
// before they enter the URL, so their own special characters cannot change its structure. Writing
// and removing an attachment both answer through write_result. Removing a local document takes two
// requests, since the stored revision has to be read first.
std::string attachment_path(std::string_view doc_id, std::string_view name) {
    return encode_doc_id(doc_id) + "/" + percent_encode(name);
}

std::string local_path(std::string_view name) { return "_local/" + percent_encode(name); }

// An empty revision still gives "?rev=" with nothing after it; remove_local sends that when the
// stored document has no text "_rev".
std::string rev_query(std::string_view rev) { return "?rev=" + percent_encode(rev); }

DocResult write_result(CouchDbPutResponse reply) {
    DocResult out;
    out.id = std::move(reply.id);
    out.rev = std::move(reply.rev);
    // A reply without "ok" counts as a success, because call has already turned an error status
    // into a failure.
    out.ok = reply.ok.value_or(true);
    return out;
}

}  // namespace

DbResult<std::string> HttpAdapter::get_attachment(std::string_view doc_id, std::string_view name,
                                                  GetAttachmentOptions options) {
    // Without a revision no query is sent, and the server chooses which revision to serve.
    const std::string query = options.rev ? rev_query(*options.rev) : std::string();
    auto request = get_request(url_of(attachment_path(doc_id, name) + query));
    CO_TRY_ASSIGN(reply, co_await call(std::move(request)));
    // The body is handed on as raw bytes; an attachment need not be JSON or even text.
    co_return std::move(reply.body);
}

DbResult<DocResult> HttpAdapter::put_attachment(std::string_view doc_id, std::string_view name, std::string_view rev,
                                                std::string data, std::string_view content_type) {
    common::http::Request request{"PUT",
                                  url_of(attachment_path(doc_id, name) + rev_query(rev)),
                                  {{"Content-Type", std::string(content_type)}},
                                  std::move(data)};
    CO_TRY_ASSIGN(reply, co_await call(std::move(request)));
    // Reached only after a successful status, so a reply that cannot be read here is reported as
    // an error although the server has accepted the write.
    CO_TRY_ASSIGN(written, read_json_reply<CouchDbPutResponse>(reply));
    co_return write_result(std::move(written));
}

DbResult<DocResult> HttpAdapter::remove_attachment(std::string_view doc_id, std::string_view name,
                                                   std::string_view rev) {
    common::http::Request request{"DELETE", url_of(attachment_path(doc_id, name) + rev_query(rev)), {}, {}};
    CO_TRY_ASSIGN(reply, co_await call(std::move(request)));
    CO_TRY_ASSIGN(removed, read_json_reply<CouchDbPutResponse>(reply));
    co_return write_result(std::move(removed));
}

DbResult<json::value> HttpAdapter::get_local(std::string_view name) {
    auto request = get_request(url_of(local_path(name)));
    CO_TRY_ASSIGN(reply, co_await call(std::move(request)));
    co_return read_json_reply<json::value>(reply);
}

DbResult<void> HttpAdapter::put_local(std::string_view name, json::value doc) {
    // Refused before anything is sent, the database check included.
    CO_TRY(check_body_depth(doc));
    auto request = json_request("PUT", url_of(local_path(name)), doc);
    CO_TRY(co_await call(std::move(request)));
    co_return std::expected<void, DbError>{};
}

DbResult<void> HttpAdapter::remove_local(std::string_view name) {
    CO_TRY(co_await ensure_database());
    // A failed read, that of a missing document included, ends the removal here, before a DELETE
    // is sent.
    CO_TRY_ASSIGN(stored, co_await get_local(name));
    std::string rev;
    if (const auto* object = stored.if_object()) {
        // The server's reply is not assumed to have a given shape: if it is no object, or "_rev"
        // is absent or not a text, rev stays empty.
        if (const auto* member = object->if_contains("_rev"); member != nullptr && member->is_string()) {
            rev = member->as_string();
        }
    }
    common::http::Request request{"DELETE", url_of(local_path(name) + rev_query(rev)), {}, {}};
    CO_TRY(co_await call(std::move(request)));
    co_return std::expected<void, DbError>{};
}

}  // namespace dorvikdb
