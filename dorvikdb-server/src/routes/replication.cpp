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
#include "routes/paged_reply.hpp"

#include <dorvikdb/changes/selector_index.hpp>
#include <dorvikdb/facade/database.hpp>

#include <common/json.hpp>
#include <common/try.hpp>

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

// The entries of items [begin, end) as the reply writes them, each after a comma unless it is the reply's first.
void write_bulk_get_entries(std::string& out, const std::vector<BulkGetRequest>& items, std::size_t begin,
                            std::size_t end, BulkGetResponse& response, const BulkGetParams& params) {
    std::size_t next = 0;
    for (std::size_t i = begin; i < end; ++i) {
        if (i > 0) out += ',';
        if (!items[i]) {
            write_missing_id_entry(out);
            continue;
        }
        BulkGetResult* result = next < response.results.size() ? &response.results[next] : nullptr;
        ++next;
        write_bulk_get_result(out, result, params);
    }
}

// The documents of items [begin, end), fetched in one read.
DbResult<BulkGetResponse> fetch_bulk_get(Adapter& adapter, const std::vector<BulkGetRequest>& items,
                                         std::size_t begin, std::size_t end) {
    std::vector<BulkGetRequest> part(items.begin() + static_cast<std::ptrdiff_t>(begin),
                                     items.begin() + static_cast<std::ptrdiff_t>(end));
    co_return co_await adapter.bulk_get(bulk_get_request_pairs(part));
}

// A request of more items than a page: the documents are fetched and written a page of items at a time, so
// the server holds one page of documents whatever the reply's length.
class BulkGetPages {
public:
    BulkGetPages(AdapterPtr adapter, std::vector<BulkGetRequest> items, BulkGetParams params, std::size_t page,
                 std::string first)
        : state_(std::make_shared<State>(
              State{std::move(adapter), std::move(items), std::move(params), page, page, std::move(first)})) {}

    awaitable<std::optional<std::string>> next() {
        if (!state_ || gone_.is_cancelled()) {
            state_.reset();
            co_return std::nullopt;
        }
        auto& state = *state_;
        if (!state.first.empty()) co_return std::exchange(state.first, {});
        if (state.position >= state.items.size()) {
            state_.reset();
            co_return std::string("]}");
        }
        const std::size_t begin = state.position;
        const std::size_t end = std::min(state.items.size(), begin + state.page);
        state.position = end;
        auto fetched = co_await fetch_bulk_get(*state.adapter, state.items, begin, end);
        // A failed read cuts the body short, so no client takes it for a whole reply.
        if (!fetched || gone_.is_cancelled()) {
            state_.reset();
            co_return std::nullopt;
        }
        std::string out;
        write_bulk_get_entries(out, state.items, begin, end, *fetched, state.params);
        co_return out;
    }
    common::async::CancelToken gone() const { return gone_; }

private:
    struct State {
        AdapterPtr adapter;
        std::vector<BulkGetRequest> items;
        BulkGetParams params;
        std::size_t page;
        std::size_t position;
        std::string first;
    };
    common::async::CancelToken gone_;
    std::shared_ptr<State> state_;
};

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

awaitable<Reply> post_bulk_get(Request& request, Context& context) {
    const std::string& name = context.param("db");
    auto params = from_query<BulkGetParams>(request.query);
    if (!params) co_return query_refusal(std::move(params.error()));
    auto body = co_await json_body_extractor(request, context);
    if (!body) co_return std::move(body.error());
    if (auto checked = context.state->check_db(name); !checked) co_return db_error_response(checked.error());
    const auto* object = body->if_object();
    const auto* docs = object ? object->if_contains("docs") : nullptr;
    if (docs == nullptr || !docs->is_array()) {
        co_return db_error_response(DbError::bad_request("Missing JSON list of 'docs'."));
    }
    auto items = collect_bulk_get_items(docs->as_array());
    const AdapterPtr adapter = context.state->db().adapter();
    const std::size_t page = context.state->reply_page_rows();
    // The first page is read before the reply starts, so a failing store is still an error reply.
    const std::size_t first_end = std::min(items.size(), page);
    auto fetched = co_await fetch_bulk_get(*adapter, items, 0, first_end);
    if (!fetched) co_return db_error_response(fetched.error());
    std::string out = R"({"results":[)";
    write_bulk_get_entries(out, items, 0, first_end, *fetched, *params);
    if (first_end == items.size()) {
        out.append("]}");
        co_return json_text_reply(200, std::move(out));
    }
    co_return paged_reply(std::string(JSON_CONTENT_TYPE),
                          BulkGetPages(adapter, std::move(items), std::move(*params), page, std::move(out)));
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
    for (auto& id : requested) purged->purged.try_emplace(std::move(id));
    co_return json_reply(201, to_json(*purged));
}

}  // namespace dorvikdb::server::routes
