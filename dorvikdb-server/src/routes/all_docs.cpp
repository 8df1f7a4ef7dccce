// GET and POST /{db}/_all_docs: the parameters become a plan (a key list, a range, or a listing known to be
// empty) before the store is asked; a key list is walked here so that non-string keys keep their places.
#include "routes/rows.hpp"
#include "dorvikdb/server/errors.hpp"
#include "extract/extract.hpp"
#include "extract/query.hpp"
#include "lib/user.hpp"
#include "routes/bulk_routes.hpp"
#include "routes/handlers.hpp"
#include "routes/item_pages.hpp"
#include "routes/listing_reply.hpp"
#include "routes/paged_reply.hpp"

#include <common/json.hpp>
#include <common/try.hpp>
#include <dorvikdb/query/local_find.hpp>

#include <algorithm>
#include <charconv>
#include <limits>
#include <variant>

namespace dorvikdb::server::routes {

namespace json = boost::json;

namespace {

constexpr std::string_view INVALID_JSON = "invalid UTF-8 JSON";

struct KeysPlan {
    AllDocsOptions options;
    json::array keys;
    uint64_t skip = 0;
    std::optional<uint64_t> limit;
};
struct RangePlan {
    AllDocsOptions options;
};
struct EmptyPlan {
    bool descending = false;
};
using AllDocsPlan = std::variant<KeysPlan, RangePlan, EmptyPlan>;

// A JSON id parameter: absent, a string, or given as some other JSON value.
struct IdParam {
    enum class Kind { absent, text, other };
    Kind kind = Kind::absent;
    std::string text;

    std::optional<std::string> as_text() const { return kind == Kind::text ? std::optional(text) : std::nullopt; }
};

std::expected<bool, DbError> parse_flag(const std::optional<std::string>& text, bool fallback) {
    if (!text) return fallback;
    if (*text == "true") return true;
    if (*text == "false") return false;
    return std::unexpected(DbError(DbErrorKind::QueryParseError, "Invalid boolean parameter: " + *text));
}

// A signed 64-bit decimal; negative values are refused with their own text, "-0" reads 0.
std::expected<std::optional<uint64_t>, DbError> parse_count_param(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    std::string_view digits = *text;
    const bool negative = digits.starts_with('-');
    if (negative || digits.starts_with('+')) digits.remove_prefix(1);
    const auto not_integer = [&] {
        return std::unexpected(DbError(DbErrorKind::QueryParseError, "Invalid value for integer: " + *text));
    };
    if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return not_integer();
    }
    uint64_t value = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    const uint64_t bound = static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) + (negative ? 1 : 0);
    if (ec != std::errc() || end != digits.data() + digits.size() || value > bound) return not_integer();
    if (negative && value != 0) {
        return std::unexpected(DbError(DbErrorKind::QueryParseError, "Invalid value for positive integer: " + *text));
    }
    return value;
}

std::expected<json::value, DbError> parse_json_param(std::string_view text) {
    auto parsed = common::json::parse(text);
    if (!parsed) return std::unexpected(DbError::bad_request(std::string(INVALID_JSON)));
    return std::move(*parsed);
}

std::expected<IdParam, DbError> parse_id_param(const std::optional<std::string>& text) {
    if (!text) return IdParam{};
    TRY_ASSIGN(value, parse_json_param(*text));
    if (const auto* id = value.if_string()) return IdParam{IdParam::Kind::text, std::string(*id)};
    return IdParam{IdParam::Kind::other, {}};
}

struct Flags {
    bool descending, include_docs, inclusive_end, conflicts, update_seq;
};

std::expected<Flags, DbError> parse_flags(const AllDocsParams& params) {
    TRY_ASSIGN(descending, parse_flag(params.descending, false));
    TRY_ASSIGN(include_docs, parse_flag(params.include_docs, false));
    TRY_ASSIGN(inclusive_end, parse_flag(params.inclusive_end, true));
    TRY_ASSIGN(conflicts, parse_flag(params.conflicts, false));
    TRY_ASSIGN(update_seq, parse_flag(params.update_seq, false));
    return Flags{descending, include_docs, inclusive_end, conflicts, update_seq};
}

std::expected<AllDocsPlan, DbError> parse_all_docs_params(AllDocsParams params, std::optional<json::array> body_keys) {
    TRY_ASSIGN(flags, parse_flags(params));
    TRY_ASSIGN(limit, parse_count_param(params.limit));
    TRY_ASSIGN(skip, parse_count_param(params.skip));
    // Of an alias pair the first name wins and the other is not read.
    TRY_ASSIGN(start, parse_id_param(params.startkey ? params.startkey : params.start_key));
    TRY_ASSIGN(end, parse_id_param(params.endkey ? params.endkey : params.end_key));
    TRY_ASSIGN(key, parse_id_param(params.key));
    std::optional<json::array> keys = std::move(body_keys);
    if (!keys && params.keys) {
        TRY_ASSIGN(value, parse_json_param(*params.keys));
        auto* array = value.if_array();
        if (array == nullptr) return std::unexpected(DbError::bad_request("`keys` parameter must be an array."));
        keys = std::move(*array);
    }

    AllDocsOptions options;
    options.start_key = start.as_text();
    options.end_key = end.as_text();
    options.key = key.as_text();
    options.include_docs = flags.include_docs;
    options.inclusive_end = flags.inclusive_end;
    options.conflicts = flags.conflicts;
    options.update_seq = flags.update_seq;
    if (keys) {
        // Skip and limit apply to the rows built here, not to the store's answer; the store is asked for the
        // string keys a page at a time.
        if (flags.descending) std::reverse(keys->begin(), keys->end());
        return KeysPlan{std::move(options), std::move(*keys), skip.value_or(0), limit};
    }
    const IdParam& upper = flags.descending ? start : end;
    if (key.kind == IdParam::Kind::other || upper.kind == IdParam::Kind::other) {
        return EmptyPlan{flags.descending};
    }
    options.limit = limit;
    options.skip = skip.value_or(0);
    options.descending = flags.descending;
    options.keys.reset();
    return RangePlan{std::move(options)};
}

// A key list read and written a page of keys at a time. total_rows and update_seq are those of the first read.
struct KeysState {
    Database db;
    AllDocsOptions options;
    json::array keys;
    uint64_t skip = 0;
    std::optional<uint64_t> limit;
    bool hide_design = false;
    uint64_t produced = 0;  // rows produced so far, the skipped ones included
    uint64_t written = 0;   // rows in the reply so far
    uint64_t total_rows = 0;
    std::optional<Seq> update_seq;
};

bool hidden_key(const KeysState& state, const json::value& key) {
    return state.hide_design && key.is_string() && is_design_id(key.get_string());
}

awaitable<std::expected<PageText, DbError>> write_keys_page(KeysState& state, std::size_t begin, std::size_t end) {
    const auto first = state.keys.begin() + static_cast<std::ptrdiff_t>(begin);
    const auto last = state.keys.begin() + static_cast<std::ptrdiff_t>(end);
    AllDocsOptions read = state.options;
    read.keys.emplace();
    for (auto key = first; key != last; ++key) {
        if (key->is_string() && !hidden_key(state, *key)) read.keys->emplace_back(key->get_string());
    }
    // The first read answers total_rows (and update_seq) even for a list without a string.
    read.update_seq = state.options.update_seq && begin == 0;
    AllDocsResponse response;
    if (begin == 0 || !read.keys->empty()) {
        CO_TRY_ASSIGN(answer, co_await state.db.all_docs(std::move(read)));
        response = std::move(answer);
    }
    if (begin == 0) {
        state.total_rows = response.total_rows;
        state.update_seq = std::move(response.update_seq);
    }
    PageText page;
    std::size_t next = 0;
    for (auto key = first; key != last; ++key) {
        if (state.limit && state.written >= *state.limit) break;
        const bool hidden = hidden_key(state, *key);
        if (key->is_string() && !hidden && next >= response.rows.size()) continue;
        if (state.produced++ < state.skip) {
            if (key->is_string() && !hidden) ++next;
            continue;
        }
        if (state.written++ > 0) page.text.push_back(',');
        if (!key->is_string() || hidden) {
            common::json::write(page.text, json::object{{"error", "not_found"}, {"key", *key}});
            continue;
        }
        const AllDocsRow& row = response.rows[next++];
        write_all_docs_row(page.text, row, state.options.include_docs && !row.error && !row.doc && !row.doc_text);
    }
    page.last = state.limit && state.written >= *state.limit;
    co_return page;
}

awaitable<Reply> answer_keys(const Database& db, KeysPlan plan, std::size_t page, bool hide_design) {
    // The documents go out as text only.
    plan.options.doc_text = plan.options.include_docs;
    const std::size_t items = plan.keys.size();
    auto state = std::make_shared<KeysState>(KeysState{.db = db,
                                                       .options = std::move(plan.options),
                                                       .keys = std::move(plan.keys),
                                                       .skip = plan.skip,
                                                       .limit = plan.limit,
                                                       .hide_design = hide_design});
    // Named, not temporaries of the awaited call: its frame takes them over.
    WritePage write = [state](std::size_t begin, std::size_t end) { return write_keys_page(*state, begin, end); };
    std::function<std::string()> tail = [state] {
        std::string text;
        append_all_docs_tail(text, state->total_rows, state->update_seq);
        return text;
    };
    co_return co_await item_pages_reply(items, page, all_docs_head(std::nullopt), std::move(write), std::move(tail));
}

awaitable<std::expected<json::value, DbError>> answer_empty(const Database& db, bool descending) {
    AllDocsOptions options;
    options.limit = 0;
    CO_TRY_ASSIGN(response, co_await db.all_docs(std::move(options)));
    json::object out;
    out["total_rows"] = response.total_rows;
    out["offset"] = descending ? response.total_rows : 0;
    out["rows"] = json::array();
    co_return json::value(std::move(out));
}

// A whole reply's text, the pages of a range listing longer than a page, or a key list's reply.
using AllDocsAnswer = std::variant<std::string, AllDocsPages, Reply>;

// A listing is written straight from the store's rows, and read a page at a time.
awaitable<std::expected<AllDocsAnswer, DbError>> all_docs_impl(AllDocsParams params,
                                                               std::optional<json::array> body_keys, const Database& db,
                                                               std::size_t page, bool hide_design) {
    CO_TRY_ASSIGN(plan, parse_all_docs_params(std::move(params), std::move(body_keys)));
    if (auto* keys = std::get_if<KeysPlan>(&plan)) {
        co_return co_await answer_keys(db, std::move(*keys), page, hide_design);
    }
    if (auto* empty = std::get_if<EmptyPlan>(&plan)) {
        CO_TRY_ASSIGN(answer, co_await answer_empty(db, empty->descending));
        co_return common::json::to_string(answer);
    }
    auto options = std::move(std::get<RangePlan>(plan).options);
    // These rows go out as text only, so the store may hand over each document's text as it keeps it.
    options.doc_text = true;
    options.row_text = true;
    const bool paged = !options.key && (!options.limit || *options.limit > page);
    auto first_read = options;
    if (paged) first_read.limit = page;
    CO_TRY_ASSIGN(response, co_await db.all_docs(std::move(first_read)));
    if (paged && response.rows.size() >= page) {
        co_return AllDocsPages(db, std::move(options), std::move(response), page, hide_design);
    }
    co_return all_docs_reply_text(response, hide_design);
}

// The POST body's key list: an array; none for a body that is not an object, lacks `keys` or holds null.
std::expected<std::optional<json::array>, DbError> body_key_list(json::value body) {
    auto* object = body.if_object();
    auto* keys = object ? object->if_contains("keys") : nullptr;
    if (keys == nullptr || keys->is_null()) return std::nullopt;
    if (auto* array = keys->if_array()) return std::optional(std::move(*array));
    return std::unexpected(DbError::bad_request("`keys` body member must be an array."));
}

Reply to_reply(std::expected<AllDocsAnswer, DbError> answer) {
    if (!answer) return db_error_response(answer.error());
    if (auto* text = std::get_if<std::string>(&*answer)) return json_text_reply(200, std::move(*text));
    if (auto* reply = std::get_if<Reply>(&*answer)) return std::move(*reply);
    return paged_reply(std::string(JSON_CONTENT_TYPE), std::move(std::get<AllDocsPages>(*answer)));
}

}  // namespace

awaitable<Reply> get_all_docs(Request& request, Context& context) {
    const std::string& name = context.param("db");
    auto params = from_query<AllDocsParams>(request.query);
    if (!params) co_return query_refusal(std::move(params.error()));
    if (auto checked = context.state->check_db(name); !checked) co_return db_error_response(checked.error());
    std::optional<json::array> no_keys;
    co_return to_reply(co_await all_docs_impl(std::move(*params), std::move(no_keys), context.state->db(),
                                              context.state->reply_page_rows(), context.design_documents_hidden));
}

awaitable<Reply> post_all_docs(Request& request, Context& context) {
    const std::string& name = context.param("db");
    auto params = from_query<AllDocsParams>(request.query);
    if (!params) co_return query_refusal(std::move(params.error()));
    auto body = co_await json_body_extractor(request, context);
    if (!body) co_return std::move(body.error());
    if (auto checked = context.state->check_db(name); !checked) co_return db_error_response(checked.error());
    auto keys = body_key_list(std::move(*body));
    if (!keys) co_return db_error_response(keys.error());
    // With a body key list the query's `keys` is not read.
    if (*keys) params->keys.reset();
    co_return to_reply(co_await all_docs_impl(std::move(*params), std::move(*keys), context.state->db(),
                                              context.state->reply_page_rows(), context.design_documents_hidden));
}

}  // namespace dorvikdb::server::routes
