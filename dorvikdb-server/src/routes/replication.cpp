// The routes a replicating peer calls besides _changes and _bulk_docs: _revs_diff, _bulk_get and _purge. They
// call the adapter of the server's own handle: no validator sees them.
#include "routes/rows.hpp"
#include "dorvikdb/server/errors.hpp"
#include "extract/extract.hpp"
#include "extract/query.hpp"
#include "lib/user.hpp"
#include "routes/bulk_routes.hpp"
#include "routes/document_read.hpp"
#include "routes/handlers.hpp"
#include "routes/item_pages.hpp"

#include <dorvikdb/changes/selector_index.hpp>
#include <dorvikdb/changes/shared_reads.hpp>
#include <dorvikdb/facade/database.hpp>

#include <common/json.hpp>
#include <common/try.hpp>
#include <dorvikdb/query/local_find.hpp>

#include <algorithm>
#include <utility>

namespace dorvikdb::server::routes {

namespace json = boost::json;

namespace {

constexpr std::string_view NOT_DB_ADMIN = "You are not a db or server admin.";

// The reply is written as it is assembled: wrapping each fetched document into new objects only to write and
// free them costs about as much as reading it. Members are written in the order the sorted writer would use.
void write_missing_id_entry(std::string& out) {
    out.append(
        R"({"docs":[{"error":{"error":"bad_request","id":null,"reason":"document id missed","rev":null}}],"id":null})");
}

void write_bulk_get_error(std::string& out, const BulkGetError& error) {
    out.append(R"({"error":{"error":)");
    common::json::write_string(out, error.error);
    out.append(R"(,"id":)");
    common::json::write_string(out, error.id);
    out.append(R"(,"reason":)");
    common::json::write_string(out, error.reason);
    out.append(R"(,"rev":)");
    common::json::write_string(out, error.rev);
    out.append("}}");
}

// Takes the fetched documents: each is trimmed to what was asked for and written once.
void write_bulk_get_result(std::string& out, BulkGetResult* result, const BulkGetParams& params) {
    if (result == nullptr) {
        out.append("null");
        return;
    }
    out.append(R"({"docs":[)");
    bool first = true;
    for (auto& doc : result->docs) {
        if (!first) out += ',';
        first = false;
        if (doc.ok && !doc.ok->is_null()) {
            // The adapter answers every document with its history and attachment data; the flags decide.
            strip_unrequested_members(*doc.ok,
                                      RequestedMembers{.revs = params.revs, .attachments = params.attachments});
            out.append(R"({"ok":)");
            common::json::write(out, *doc.ok);
            out += '}';
        } else if (doc.error) {
            write_bulk_get_error(out, *doc.error);
        } else {
            out.append(R"({"error":null})");
        }
    }
    out.append(R"(],"id":)");
    common::json::write_string(out, result->id);
    out += '}';
}

// An id a caller who may not read design documents is answered as the store answers one it lacks.
void write_hidden_entry(std::string& out, const BulkGetItem& item) {
    out.append(R"({"docs":[)");
    write_bulk_get_error(
        out, BulkGetError{.id = item.id, .rev = item.rev.value_or(""), .error = "not_found", .reason = "missing"});
    out.append(R"(],"id":)");
    common::json::write_string(out, item.id);
    out += '}';
}

struct BulkGetState {
    AdapterPtr adapter;
    BulkGetRequests items;
    BulkGetParams params;
    bool hide_design = false;

    bool hidden(std::size_t i) const {
        const auto id = items.id_at(i);
        return hide_design && id && is_design_id(*id);
    }
};

// The entries of items [begin, end), their documents fetched in one read, each entry after a comma unless it is
// the reply's first.
awaitable<std::expected<PageText, DbError>> write_bulk_get_page(const BulkGetState& state, std::size_t begin,
                                                                std::size_t end) {
    std::vector<BulkGetItem> asked;
    asked.reserve(end - begin);
    for (std::size_t i = begin; i < end; ++i) {
        if (auto item = state.items.at(i); item && !state.hidden(i)) asked.push_back(std::move(*item));
    }
    BulkGetResponse response;
    if (!asked.empty()) {
        CO_TRY_ASSIGN(fetched, co_await state.adapter->bulk_get(std::move(asked)));
        response = std::move(fetched);
    }
    PageText page;
    std::size_t next = 0;
    for (std::size_t i = begin; i < end; ++i) {
        if (i > 0) page.text += ',';
        if (!state.items.id_at(i)) {
            write_missing_id_entry(page.text);
        } else if (state.hidden(i)) {
            write_hidden_entry(page.text, *state.items.at(i));
        } else {
            BulkGetResult* result = next < response.results.size() ? &response.results[next] : nullptr;
            ++next;
            write_bulk_get_result(page.text, result, state.params);
        }
    }
    co_return page;
}

// Purging rewrites history for every replica: only a server administrator or an administrator of the
// database's security object may do it.
awaitable<std::expected<void, DbError>> require_db_admin(const Context& context) {
    const UserCtx user = effective_user(context);
    if (user.is_admin()) co_return std::expected<void, DbError>{};
    CO_TRY_ASSIGN(security, co_await context.state->db().get_security());
    if (is_db_admin(user, security)) co_return std::expected<void, DbError>{};
    co_return std::unexpected(DbError::unauthorized());
}

// The path, the database check, then the body as a revision map.
awaitable<std::expected<RevsDiffRequest, Reply>> revision_map(Request& request, Context& context) {
    const std::string& name = context.param("db");
    auto body = co_await json_body_extractor(request, context);
    if (!body) co_return std::unexpected(std::move(body.error()));
    if (auto checked = context.state->check_db(name); !checked) {
        co_return std::unexpected(db_error_response(checked.error()));
    }
    auto map = revs_map_from_body(*body);
    if (!map) co_return std::unexpected(db_error_response(map.error()));
    co_return std::move(*map);
}

}  // namespace

awaitable<Reply> post_revs_diff(Request& request, Context& context) {
    auto map = co_await revision_map(request, context);
    if (!map) co_return std::move(map.error());
    auto diff = co_await context.state->db().adapter()->revs_diff(std::move(*map));
    if (!diff) co_return db_error_response(diff.error());
    json::object out;
    for (const auto& [id, result] : *diff) out[id] = to_json(result);
    co_return json_reply(200, out);
}

namespace {

// The body's requests: read straight from its text where it has the usual form, so a request naming every
// document builds no tree of them; through the tree otherwise, which words any refusal.
awaitable<std::expected<BulkGetRequests, Reply>> bulk_get_requests(Request& request, Context& context) {
    const std::string& name = context.param("db");
    if (is_json_content_type(request.headers)) {
        if (auto read = read_bulk_get_body(request.body)) {
            if (auto checked = context.state->check_db(name); !checked) {
                co_return std::unexpected(db_error_response(checked.error()));
            }
            co_return std::move(*read);
        }
    }
    auto body = co_await json_body_extractor(request, context);
    if (!body) co_return std::unexpected(std::move(body.error()));
    if (auto checked = context.state->check_db(name); !checked) {
        co_return std::unexpected(db_error_response(checked.error()));
    }
    const auto* object = body->if_object();
    const auto* docs = object ? object->if_contains("docs") : nullptr;
    if (docs == nullptr || !docs->is_array()) {
        co_return std::unexpected(db_error_response(DbError::bad_request("Missing JSON list of 'docs'.")));
    }
    co_return collect_bulk_get_items(docs->as_array());
}

}  // namespace

awaitable<Reply> post_bulk_get(Request& request, Context& context) {
    auto params = from_query<BulkGetParams>(request.query);
    if (!params) co_return query_refusal(std::move(params.error()));
    auto items = co_await bulk_get_requests(request, context);
    if (!items) co_return std::move(items.error());
    auto state = std::make_shared<BulkGetState>(BulkGetState{.adapter = context.state->db().adapter(),
                                                             .items = std::move(*items),
                                                             .params = std::move(*params),
                                                             .hide_design = context.design_documents_hidden});
    const std::size_t count = state->items.size();
    // Named, not temporaries of the awaited call: its frame takes them over.
    WritePage write = [state](std::size_t begin, std::size_t end) { return write_bulk_get_page(*state, begin, end); };
    std::function<std::string()> tail = [] { return std::string("]}"); };
    co_return co_await item_pages_reply(count, context.state->reply_page_rows(), R"({"results":[)", std::move(write),
                                        std::move(tail));
}

awaitable<Reply> post_purge(Request& request, Context& context) {
    auto map = co_await revision_map(request, context);
    if (!map) co_return std::move(map.error());
    if (auto admin = co_await require_db_admin(context); !admin) {
        if (admin.error().kind() != DbErrorKind::Unauthorized) co_return db_error_response(admin.error());
        co_return unauthorized_response(NOT_DB_ADMIN);
    }
    std::vector<std::string> requested;
    requested.reserve(map->size());
    for (const auto& [id, revs] : *map) requested.push_back(id);
    auto purged = co_await context.state->db().adapter()->purge(std::move(*map));
    if (!purged) co_return db_error_response(purged.error());
    // The index keeps entries of revisions that are gone now; the next selector feed rebuilds it.
    if (const auto& index = context.state->selector_index()) index->clear();
    // A purge moves no sequence and sends no change message: what the feeds read before it is no longer so.
    context.state->shared_reads()->forget();
    for (auto& id : requested) purged->purged.try_emplace(std::move(id));
    co_return json_reply(201, to_json(*purged));
}

}  // namespace dorvikdb::server::routes
