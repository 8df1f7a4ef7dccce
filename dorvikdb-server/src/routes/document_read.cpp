#include "routes/document_read.hpp"

#include "routes/revision.hpp"

#include <common/json.hpp>
#include <common/try.hpp>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>

#include <algorithm>
#include <utility>
#include <variant>
#include <vector>

namespace dorvikdb::server {

namespace json = boost::json;

namespace {

constexpr std::string_view OPEN_REVS_SHAPE = "open_revs must be \"all\" or a JSON array of revisions";

// "deleted" when the listing shows the id's winner as a deletion; "missing" in every other case, a failing
// listing included.
boost::asio::awaitable<std::string> not_found_reason(const Database& db, std::string doc_id) {
    AllDocsOptions options;
    options.keys = std::vector<std::string>{std::move(doc_id)};
    options.inclusive_end = true;
    auto listed = co_await db.all_docs(std::move(options));
    if (listed && !listed->rows.empty()) {
        const auto& value = listed->rows.front().value;
        if (value && value->deleted.value_or(false)) co_return std::string("deleted");
    }
    co_return std::string("missing");
}

// The leaves of the document, winner first, deleted ones included.
DbResult<std::vector<std::string>> all_leaf_revs(const Database& db, std::string doc_id) {
    ChangesQuery query;
    query.since = Seq(uint64_t{0});
    query.doc_ids = std::vector<std::string>{doc_id};
    query.all_leaves = true;
    CO_TRY_ASSIGN(batch, co_await db.changes(std::move(query)));
    std::vector<std::string> revs;
    for (const auto& row : batch.results) {
        if (row.id != doc_id) continue;
        for (const auto& change : row.changes) revs.push_back(change.rev);
    }
    if (revs.empty()) co_return std::unexpected(DbError::not_found("missing"));
    co_return revs;
}

std::expected<std::vector<std::string>, DbError> requested_open_revs(std::string_view text) {
    auto parsed = common::json::parse(text);
    if (!parsed) return std::unexpected(DbError::bad_request("invalid UTF-8 JSON"));
    const auto* array = parsed->if_array();
    if (array == nullptr) return std::unexpected(DbError::bad_request(std::string(OPEN_REVS_SHAPE)));
    std::vector<std::string> revs;
    revs.reserve(array->size());
    for (const auto& element : *array) {
        if (!element.is_string()) return std::unexpected(DbError::bad_request(std::string(OPEN_REVS_SHAPE)));
        revs.emplace_back(element.get_string());
    }
    return revs;
}

// One element per requested revision: {"ok": document} when the store holds it, {"missing": rev} otherwise.
DbResult<json::array> open_revs_reply(const ServerState& state, std::string doc_id, const DocGetParams& params) {
    std::vector<std::string> revs;
    if (*params.open_revs == "all") {
        CO_TRY_ASSIGN(leaves, co_await all_leaf_revs(state.db(), doc_id));
        revs = std::move(leaves);
    } else {
        CO_TRY_ASSIGN(listed, requested_open_revs(*params.open_revs));
        revs = std::move(listed);
    }
    std::vector<BulkGetItem> items;
    items.reserve(revs.size());
    for (const auto& rev : revs) items.push_back(BulkGetItem{doc_id, rev});
    const auto adapter = state.db().adapter();
    CO_TRY_ASSIGN(fetched, co_await adapter->bulk_get(std::move(items)));
    const RequestedMembers requested{.revs = params.revs, .attachments = params.attachments};
    json::array out;
    const std::size_t pairs = std::min(revs.size(), fetched.results.size());
    for (std::size_t i = 0; i < pairs; ++i) {
        auto& docs = fetched.results[i].docs;
        if (!docs.empty() && docs.front().ok) {
            json::value doc = std::move(*docs.front().ok);
            strip_unrequested_members(doc, requested);
            out.push_back(json::object{{"ok", std::move(doc)}});
        } else {
            out.push_back(json::object{{"missing", revs[i]}});
        }
    }
    co_return out;
}

Reply not_modified(std::string etag) {
    Reply reply;
    reply.status = 304;
    reply.headers.set("ETag", std::move(etag));
    return reply;
}

}  // namespace

void strip_unrequested_members(json::value& doc, RequestedMembers requested) {
    auto* object = doc.if_object();
    if (object == nullptr) return;
    if (!requested.revs) object->erase("_revisions");
    if (requested.attachments) return;
    auto* attachments = object->if_contains("_attachments");
    if (attachments == nullptr || !attachments->is_object()) return;
    for (auto& entry : attachments->get_object()) {
        auto* fields = entry.value().if_object();
        if (fields != nullptr && fields->erase("data") > 0) (*fields)["stub"] = true;
    }
}

DbResult<Document> fetch_document(const Database& db, std::string doc_id, GetOptions options) {
    const bool rev_given = options.rev.has_value();
    auto found = co_await db.get_with(doc_id, std::move(options));
    if (found || found.error().kind() != DbErrorKind::NotFound) co_return std::move(found);
    if (rev_given) co_return std::unexpected(DbError::not_found("missing"));
    auto reason = co_await not_found_reason(db, std::move(doc_id));
    co_return std::unexpected(DbError::not_found(std::move(reason)));
}

boost::asio::awaitable<std::expected<Reply, DbError>> get_document_impl(const ServerState& state, std::string db_name,
                                                                        std::string doc_id, DocGetParams params,
                                                                        const Headers& headers) {
    CO_TRY(state.check_db(db_name));
    if (params.open_revs) {
        // Neither `rev` nor the conditional headers play a part in this form.
        CO_TRY_ASSIGN(elements, co_await open_revs_reply(state, std::move(doc_id), params));
        co_return json_reply(200, elements);
    }
    CO_TRY(check_optional_rev(params.rev));
    GetOptions options{.rev = params.rev,
                       .revs = params.revs,
                       .revs_info = params.revs_info,
                       .latest = params.latest,
                       .conflicts = params.conflicts,
                       .attachments = params.attachments};
    CO_TRY_ASSIGN(doc, co_await fetch_document(state.db(), std::move(doc_id), std::move(options)));
    const std::string rev = doc.rev ? doc.rev->to_string() : std::string();
    const auto etag = doc.rev ? etag_header_value(rev) : std::nullopt;
    if (etag && is_visible_header_value(*etag) && etag_header_rev(headers, "If-None-Match") == rev) {
        co_return not_modified(*etag);
    }
    Reply reply = json_reply(200, doc.to_json());
    if (etag) reply.headers.set("ETag", *etag);
    co_return reply;
}

}  // namespace dorvikdb::server
