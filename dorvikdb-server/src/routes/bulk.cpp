// POST /{db}/_bulk_docs: every document is converted and checked before any is written, so one malformed
// document fails the request and nothing is stored; the write path's refusals come back per document.
#include "routes/rows.hpp"
#include "dorvikdb/server/errors.hpp"
#include "extract/extract.hpp"
#include "lib/user.hpp"
#include "routes/bulk_routes.hpp"
#include "routes/revision.hpp"

#include <common/json.hpp>
#include <common/try.hpp>

#include <string>

namespace dorvikdb::server::routes {

namespace json = boost::json;

namespace {

constexpr std::string_view NEEDS_REV_OR_REVISIONS =
    "When `new_edits: false`, the document needs `_rev` or `_revisions` specified";

// Whether the document as sent had `_rev` or `_revisions`: the lenient reading took a valid `_rev` into
// `doc.rev` (an invalid one it refused) and keeps `_revisions` in the body.
bool had_rev_member(const Document& doc) { return doc.rev || doc.body.get_object().contains("_revisions"); }

// The strict reading's checks (special members, reserved ids, revision form, depth), the document left as it is.
std::expected<void, DbError> check_bulk_doc(const Document& doc, bool new_edits) {
    TRY(Document::check_user_json(doc));
    if (!new_edits && !had_rev_member(doc))
        return std::unexpected(DbError::bad_request(std::string(NEEDS_REV_OR_REVISIONS)));
    return {};
}

std::expected<Document, DbError> prepare_bulk_doc(json::value element, bool new_edits) {
    TRY_ASSIGN(doc, Document::from_json(std::move(element)));
    TRY(check_bulk_doc(doc, new_edits));
    if (!new_edits && !doc.rev) {
        // The lenient reading keeps `_revisions` in the body.
        TRY_ASSIGN(revision, bulk_doc_revisions(doc.body));
        doc.rev = std::move(revision);
    }
    return doc;
}

// Room for a written row with a short id ({"id":"…","ok":true,"rev":"1-" and 32 hex digits}), so that the
// reply text is rarely moved while it grows.
constexpr size_t ROW_BYTES_GUESS = 80;

// One reply row appended to `out`. A written new edit, nearly every row, is written straight from its
// result (members in the order the JSON writer sorts them); any other row goes through its JSON object.
void append_result_row(std::string& out, const DocResult& result, bool new_edits, const SubmittedRevs& submitted) {
    if (result.ok && new_edits && result.rev) {
        out += R"({"id":)";
        common::json::write_string(out, result.id);
        out += R"(,"ok":true,"rev":)";
        common::json::write_string(out, *result.rev);
        out += '}';
        return;
    }
    auto row = bulk_docs_result_row(result, new_edits, submitted);
    if (!row) return;
    common::json::write(out, *row);
}

awaitable<std::expected<std::string, DbError>> bulk_docs_impl(const ServerState& state, const Database& db,
                                                              std::string_view name, BulkDocsBody body) {
    CO_TRY(state.check_db(name));
    const bool new_edits = body.new_edits;
    std::vector<Document> docs;
    docs.reserve(body.docs.size());
    for (auto& element : body.docs) {
        CO_TRY_ASSIGN(doc, prepare_bulk_doc(std::move(element), new_edits));
        docs.push_back(std::move(doc));
    }
    SubmittedRevs submitted;
    if (!new_edits) {
        for (const auto& doc : docs) {
            if (doc.rev) submitted.insert_or_assign(doc.id, doc.rev->to_string());
        }
    }
    BulkDocsOptions options{.new_edits = new_edits};
    CO_TRY_ASSIGN(results, co_await db.bulk_docs(std::move(docs), options));
    std::string rows = "[";
    // Replicated writes answer only their failures.
    if (new_edits) rows.reserve(results.size() * ROW_BYTES_GUESS + 2);
    for (const auto& result : results) {
        const size_t before = rows.size();
        append_result_row(rows, result, new_edits, submitted);
        if (rows.size() > before) rows += ',';
    }
    if (rows.size() > 1) rows.pop_back();
    rows += ']';
    co_return rows;
}

// The batch from the value a layer in front read from this body, when the record reader would read the text
// to the same batch: the value keeps the last of a member given twice where the reader refuses the text, so it
// is taken only from a text that named each member once.
std::optional<BulkDocsBody> take_read_batch(std::optional<json::value>& read, bool names_once) {
    if (!read) return std::nullopt;
    json::value value = std::move(*read);
    read.reset();
    if (!names_once) return std::nullopt;
    auto* object = value.if_object();
    auto* docs = object != nullptr ? object->if_contains("docs") : nullptr;
    if (docs == nullptr || !docs->is_array()) return std::nullopt;
    BulkDocsBody body;
    if (const auto* new_edits = object->if_contains("new_edits")) {
        if (!new_edits->is_bool()) return std::nullopt;
        body.new_edits = new_edits->get_bool();
    }
    auto& elements = docs->get_array();
    body.docs.assign(std::make_move_iterator(elements.begin()), std::make_move_iterator(elements.end()));
    return body;
}

awaitable<std::expected<BulkDocsBody, DbError>> read_batch(const ServerState& state, const Request& request,
                                                           Context& context) {
    if (auto batch = take_read_batch(context.body_value, context.body_names_once)) co_return std::move(*batch);
    co_return co_await decode_json_body<BulkDocsBody>(state, request.body);
}

}  // namespace

awaitable<Reply> post_bulk_docs(Request& request, Context& context) {
    const Database db = user_db(context);
    const std::string& name = context.param("db");
    if (!is_json_content_type(request.headers)) {
        co_return error_response(ServerError::BadContentType);
    }
    auto body = co_await read_batch(*context.state, request, context);
    if (!body) co_return db_error_response(body.error());
    auto rows = co_await bulk_docs_impl(*context.state, db, name, std::move(*body));
    if (!rows) co_return db_error_response(rows.error());
    co_return json_text_reply(201, std::move(*rows));
}

}  // namespace dorvikdb::server::routes
