/*
 * Turns the query parameters and optional JSON body of a changes request into one ChangesRequest,
 * and that request into the options of an adapter read. changes_request checks the database first;
 * parse_changes_request then settles feed, filter, waiting times and start sequence in that order,
 * so the first bad value decides the error. Query parameters win over body members, except that a
 * body selector wins over the parameter. Helpers return nullopt for body members of the wrong
 * type, so these mostly count as absent instead of failing the request.
 */
#include "dorvikdb/changes/request.hpp"

#include <common/json.hpp>
#include <common/try.hpp>

namespace dorvikdb::changes {

namespace json = boost::json;

namespace {

// A missing body and one that is not an object both give null, which body_member reads as an
// object without members, so callers need no check of their own.
const json::object* body_object(const json::value* body) { return body ? body->if_object() : nullptr; }

const json::value* body_member(const json::object* body, std::string_view name) {
    if (!body) return nullptr;
    return body->if_contains(name);
}

std::optional<bool> body_bool(const json::object* body, std::string_view name) {
    const auto* member = body_member(body, name);
    if (!member || !member->is_bool()) return std::nullopt;
    return member->as_bool();
}

// All or nothing: ["a", 1] gives nullopt, not a shortened list. An empty array gives an empty
// list, which is different from having no list.
std::optional<std::vector<std::string>> text_list(const json::value& value) {
    const auto* array = value.if_array();
    if (!array) return std::nullopt;
    std::vector<std::string> out;
    out.reserve(array->size());
    for (const auto& element : *array) {
        const auto* text = element.if_string();
        if (!text) return std::nullopt;
        out.emplace_back(*text);
    }
    return out;
}

// Boost.JSON's parser stores integers that fit as int64 and uses uint64 only above that range, so
// both kinds are tried. Negative numbers, doubles such as 5.0 and strings give nullopt.
std::optional<std::uint64_t> non_negative_integer(const json::value* value) {
    if (!value) return std::nullopt;
    if (value->is_uint64()) return value->as_uint64();
    if (value->is_int64() && value->as_int64() >= 0) return static_cast<std::uint64_t>(value->as_int64());
    return std::nullopt;
}

std::expected<FeedMode, DbError> feed_mode(const std::optional<std::string>& feed) {
    if (!feed || *feed == "normal") return FeedMode::normal;
    if (*feed == "longpoll") return FeedMode::longpoll;
    if (*feed == "continuous" || *feed == "live") return FeedMode::continuous;
    if (*feed == "eventsource") return FeedMode::eventsource;
    return std::unexpected(
        DbError::bad_request("Supported `feed` types: normal, continuous, live, longpoll, eventsource"));
}

// Brings both sources to text so that resolve_since has one form to read: a body value of 12
// becomes "12". A parameter wins even when it is empty; a body value that is neither string nor
// number counts as absent.
std::optional<std::string> since_text(std::optional<std::string> param, const json::object* body) {
    if (param) return param;
    const auto* member = body_member(body, "since");
    if (!member) return std::nullopt;
    if (const auto* text = member->if_string()) return std::string(*text);
    if (member->is_number()) return common::json::to_string(*member);
    return std::nullopt;
}

struct FilterChoice {
    std::optional<std::vector<std::string>> doc_ids;
    std::optional<json::value> selector;
    bool design_only = false;
};

// Drops the parse error, so each caller decides whether bad JSON means falling back or failing.
std::optional<json::value> decoded(const std::string& text) {
    auto value = common::json::parse(text);
    if (!value) return std::nullopt;
    return std::move(*value);
}

DbResult<FilterChoice> choose_filter(const ChangesParams& params, const ChangesContext& context,
                                     std::optional<std::vector<std::string>> body_doc_ids,
                                     std::optional<json::value> body_selector) {
    FilterChoice out;
    // Without a filter name the body's doc_ids and selector both pass through, even together. With
    // a name, only the part that belongs to it is filled in.
    if (!params.filter) {
        out.doc_ids = std::move(body_doc_ids);
        out.selector = std::move(body_selector);
        co_return out;
    }
    const std::string& filter = *params.filter;
    if (filter == "_doc_ids") {
        std::optional<std::vector<std::string>> from_param;
        if (params.doc_ids) {
            if (auto value = decoded(*params.doc_ids)) from_param = text_list(*value);
        }
        // A parameter that does not parse, or is not a list of strings, falls back to the body's
        // list; the request fails only when neither source gives one.
        out.doc_ids = from_param ? std::move(from_param) : std::move(body_doc_ids);
        if (!out.doc_ids)
            co_return std::unexpected(DbError::bad_request("`doc_ids` filter parameter is not a list of doc ids."));
        co_return out;
    }
    if (filter == "_selector") {
        std::optional<json::value> from_param;
        // The parameter is checked even when the body has a selector that will win, so a malformed
        // parameter fails the request either way.
        if (params.selector) {
            from_param = decoded(*params.selector);
            if (!from_param || !from_param->is_object()) {
                co_return std::unexpected(DbError::bad_request("`selector` must be a JSON object"));
            }
        }
        out.selector = body_selector ? std::move(body_selector) : std::move(from_param);
        if (!out.selector)
            co_return std::unexpected(DbError::bad_request("Selector must be specified in POST payload"));
        co_return out;
    }
    if (filter == "_design") {
        out.design_only = true;
        co_return out;
    }
    if (filter == "_view") {
        co_return std::unexpected(
            DbError::bad_request("The `_view` filter is not supported: views are not executed server-side"));
    }
    // Each outcome here is an error; the lookup only picks which. For "app/mine" the document read
    // is "_design/app": found gives a bad request, absent gives "missing", and other store errors
    // pass through unchanged.
    if (const auto slash = filter.find('/'); slash != std::string::npos) {
        // Whatever follows the slash, such a filter would run code: only its design document is looked at.
        const std::string design_id = "_design/" + filter.substr(0, slash);
        auto design = co_await context.db.get(design_id);
        if (design) co_return std::unexpected(DbError::bad_request("JavaScript filter functions are not supported"));
        if (design.error().kind() == DbErrorKind::NotFound) co_return std::unexpected(DbError::not_found("missing"));
        co_return std::unexpected(std::move(design.error()));
    }
    co_return std::unexpected(DbError::bad_request("`filter` must be of the form `designname/filtername`"));
}

// Milliseconds beyond what the clock can count wait as long as it can.
Duration millis(std::uint64_t ms) {
    // Duration::max() cut down to whole milliseconds, so the conversion back cannot overflow.
    // Without the cap a huge value could wrap round to a negative wait.
    constexpr auto MAX_MS =
        static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(Duration::max()).count());
    return std::chrono::duration_cast<Duration>(std::chrono::milliseconds(std::min(ms, MAX_MS)));
}

// heartbeat_and_timeout sets exactly one of the two: a heartbeat leaves no timeout, and no
// heartbeat means a timeout, given or default.
struct Waiting {
    std::optional<Duration> heartbeat;
    std::optional<Duration> timeout;
};

std::expected<Waiting, DbError> heartbeat_and_timeout(const ChangesParams& params) {
    if (!params.heartbeat || *params.heartbeat == "false") {
        return Waiting{std::nullopt, params.timeout ? millis(*params.timeout) : DEFAULT_CHANGES_TIMEOUT};
    }
    if (*params.heartbeat == "true") return Waiting{HEARTBEAT_TRUE, std::nullopt};
    const auto ms = parse_decimal_u64(*params.heartbeat);
    // Zero is refused along with text that is not a decimal number. A timeout sent together with a
    // valid heartbeat is ignored.
    if (!ms || *ms == 0) return std::unexpected(DbError::bad_request("Invalid heartbeat value"));
    return Waiting{millis(*ms), std::nullopt};
}

// No text starts from 0, and "now" takes the store's update sequence at the time of this call.
// Decimal text such as "42" becomes a numeric sequence; text the decimal parser refuses is kept as
// a text sequence.
DbResult<Seq> resolve_since(const std::optional<std::string>& text, const ChangesContext& context) {
    if (!text) co_return Seq(0);
    if (*text == "now") {
        CO_TRY_ASSIGN(info, co_await context.db.info());
        co_return std::move(info.update_seq);
    }
    if (auto number = parse_decimal_u64(*text)) co_return Seq(*number);
    co_return Seq(*text);
}

}  // namespace

DbResult<ChangesRequest> parse_changes_request(ChangesParams params, const ChangesContext& context,
                                               const json::value* body) {
    const auto* object = body_object(body);
    ChangesRequest request;
    CO_TRY_ASSIGN(feed, feed_mode(params.feed));
    request.feed = feed;
    if (params.style) {
        // A style parameter with another value gives false and still keeps the body's style from
        // being read.
        request.style_all_docs = *params.style == "all_docs";
    } else if (const auto* style = body_member(object, "style"); style && style->is_string()) {
        request.style_all_docs = style->as_string() == "all_docs";
    }
    auto since = since_text(std::move(params.since), object);
    std::optional<std::vector<std::string>> body_doc_ids;
    if (const auto* ids = body_member(object, "doc_ids")) body_doc_ids = text_list(*ids);
    std::optional<json::value> body_selector;
    if (const auto* selector = body_member(object, "selector")) body_selector = *selector;

    CO_TRY_ASSIGN(filter, co_await choose_filter(params, context, std::move(body_doc_ids), std::move(body_selector)));
    request.doc_ids = std::move(filter.doc_ids);
    request.selector = std::move(filter.selector);
    request.design_only = filter.design_only;
    CO_TRY_ASSIGN(waiting, heartbeat_and_timeout(params));
    request.heartbeat = waiting.heartbeat;
    request.timeout = waiting.timeout;
    // Comes after the filter and waiting checks, so a request they refuse does not ask the store
    // for its current sequence.
    CO_TRY_ASSIGN(resolved, co_await resolve_since(since, context));
    request.since = std::move(resolved);

    // Presence decides, not value: a limit parameter of 0 wins over a body limit of 10.
    request.limit = params.limit ? params.limit : non_negative_integer(body_member(object, "limit"));
    // Other feeds leave descending at its default, whatever the parameter or body says.
    if (request.feed == FeedMode::normal) {
        request.descending = params.descending.value_or(body_bool(object, "descending").value_or(false));
    }
    request.include_docs = params.include_docs.value_or(body_bool(object, "include_docs").value_or(false));
    request.conflicts = params.conflicts.value_or(body_bool(object, "conflicts").value_or(false));
    co_return request;
}

DbResult<ChangesRequest> changes_request(std::string_view db_segment, ChangesParams params,
                                         const ChangesContext& context, const json::value* body) {
    // A wrong name and a deleted database give the same error, before the parameters are looked
    // at.
    if (db_segment != context.db_name || context.is_deleted()) {
        co_return std::unexpected(DbError::not_found("Database does not exist."));
    }
    co_return co_await parse_changes_request(std::move(params), context, body);
}

// design_only has no option of its own and only switches row_text off. Parsing does not touch
// sorted_rows, so its value must be settled before this call.
AdapterChangesOptions read_options(const ChangesRequest& request) {
    AdapterChangesOptions options;
    options.since = request.since;
    options.limit = request.limit;
    options.descending = request.descending;
    options.include_docs = request.include_docs;
    options.conflicts = request.conflicts;
    options.all_leaves = request.style_all_docs;
    options.doc_ids = request.doc_ids;
    options.selector = request.selector;
    // Rows of this read are written out as they are; a selector reads each document first.
    options.doc_text = request.include_docs && !request.selector;
    // The design source reads each row's id.
    options.row_text = options.doc_text && request.sorted_rows && !request.design_only;
    return options;
}

}  // namespace dorvikdb::changes
