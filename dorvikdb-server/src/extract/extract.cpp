/*
 * Turns request bodies into JSON values and builds the Location of written resources. Decoding is
 * tried on the calling task first and moves to a pool thread only when nesting exceeded the
 * reader's default limit, so ordinary bodies pay for neither a copy nor a permit. The shared
 * decode step reports failures neutrally; its callers turn them into database errors, plain text
 * or finished replies. URL building is separate: segments are encoded one by one, then joined with
 * the host taken from the request headers.
 */
#include "extract/extract.hpp"

#include "dorvikdb/server/errors.hpp"

#include <common/json.hpp>
#include <common/json_deep.hpp>
#include <common/percent.hpp>
#include <common/text.hpp>
#include <common/try.hpp>

#include <boost/json/value.hpp>

#include <limits>

namespace dorvikdb::server {

namespace {

constexpr std::string_view INVALID_JSON = "invalid UTF-8 JSON";

std::string nesting_refusal() {
    return "Document nesting exceeds the maximum depth of " + std::to_string(DOCUMENT_NESTING_LIMIT);
}

std::optional<std::string_view> first_content_type(const Headers& headers) {
    const auto type = headers.get("content-type");
    if (!type || !is_visible_header_value(*type)) return std::nullopt;
    return type;
}

std::string media_type(std::string_view value) {
    // Parameters are cut off and case is ignored: "Application/JSON ; charset=utf-8" gives
    // "application/json". Without a semicolon find returns npos and substr keeps the whole value.
    return common::lower_ascii(trim_ows(value.substr(0, value.find(';'))));
}

// The reader's failure, as `decode_json_body` classes it: a thread failure is a free text (message kind),
// anything the reader says about the text is broken input.
struct Failure {
    std::string text;
    bool message_kind = false;
};

// Serves both attempts: called directly with the default depth, and handed to the pool thread as
// its reading function.
common::json::Read<boost::json::value> parse_with_limit(std::string_view text, std::size_t limit) {
    return common::json::parse(text, {.max_depth = limit});
}

// Reads on the calling task; then, when only the reader's own limit stopped it, on a large-stack thread.
boost::asio::awaitable<std::expected<boost::json::value, Failure>> decode(const ServerState& state,
                                                                          std::string_view text, std::size_t max_depth,
                                                                          std::size_t depth) {
    // A text this first reading accepts is returned without being compared with max_depth; that
    // bound matters only once the reader has stopped at its own limit.
    auto parsed = parse_with_limit(text, common::json::DEFAULT_DEPTH);
    if (parsed) co_return std::move(*parsed);
    if (!common::json::is_depth_limit(parsed.error())) co_return std::unexpected(Failure{parsed.error().text()});
    // Checked before a permit is taken, so a text that is too deep occupies neither a permit nor a
    // thread.
    if (depth > max_depth) {
        co_return std::unexpected(Failure{common::json::depth_refusal(depth, max_depth).message, true});
    }
    // The permit is a local of the coroutine and is held until decoding has finished, which is
    // what bounds the number of deep decodes running at once.
    auto permit = co_await state.deep_decode_permits().read();
    // Named, not a temporary of the co_await expression: g++ 12 destroys such temporaries twice.
    auto work = [copy = std::string(text)] {
        // The closure owns a copy of the text, so the thread does not depend on the caller's view
        // staying valid.
        return common::json::decode_unlimited_on_thread<boost::json::value>(copy, DEEP_DECODE_THREAD, parse_with_limit);
    };
    auto ran = co_await state.deep_decode_pool().run(std::move(work));
    // Three results are nested and must be unwrapped from the outside in: whether the pool job
    // completed, whether the decoding thread delivered, and whether the text was valid JSON. The
    // first two failures are marked message_kind, the last is not.
    if (!ran) co_return std::unexpected(Failure{std::string(common::json::DEEP_DECODE_PANICKED), true});
    if (!*ran) co_return std::unexpected(Failure{std::move(ran->error().message), true});
    auto result = std::move(**ran);
    if (!result) co_return std::unexpected(Failure{result.error().text()});
    co_return std::move(*result);
}

}  // namespace

bool is_json_content_type(const Headers& headers) {
    const auto type = first_content_type(headers);
    if (!type) return false;
    const std::string media = media_type(*type);
    const auto slash = media.find('/');
    if (slash == std::string::npos || media.substr(0, slash) != "application") return false;
    const std::string_view sub = std::string_view(media).substr(slash + 1);
    // Accepts structured suffixes as well: "application/vnd.api+json" leaves "vnd.api+json" here
    // and passes.
    return sub == "json" || (sub.size() >= 5 && sub.ends_with("+json"));
}

std::optional<Reply> require_json_content_type(const Headers& headers) {
    const auto type = first_content_type(headers);
    // No value means the request may proceed; a value is the refusal to send.
    if (type && media_type(*type) == "application/json") return std::nullopt;
    return error_response(ServerError::BadContentType);
}

boost::asio::awaitable<std::expected<boost::json::value, DbError>> decode_deep_json_body(const ServerState& state,
                                                                                         std::string_view body,
                                                                                         std::size_t allowance) {
    // The sum is capped at the largest size_t, since a wrapped sum would turn a huge allowance
    // into a tiny limit. With an allowance of 2 the limit is 1002.
    const std::size_t max_depth = allowance > std::numeric_limits<std::size_t>::max() - DOCUMENT_NESTING_LIMIT
        ? std::numeric_limits<std::size_t>::max()
        : DOCUMENT_NESTING_LIMIT + allowance;
    const std::size_t depth = common::json::measure_depth(body);
    auto decoded = co_await decode(state, body, max_depth, depth);
    if (decoded) co_return std::move(*decoded);
    // Depth is tested before the kind of failure, so a text that is both broken and too deep is
    // refused for its nesting. The message names 1000, without the allowance.
    if (depth > max_depth) co_return std::unexpected(DbError::bad_request(nesting_refusal()));
    // Free texts (thread failures) reach the client as they are; the reader's words about broken input do not.
    if (decoded.error().message_kind) co_return std::unexpected(DbError::bad_request(decoded.error().text));
    co_return std::unexpected(DbError::bad_request(std::string(INVALID_JSON)));
}

boost::asio::awaitable<std::expected<boost::json::value, std::string>> decode_deep_json_value(const ServerState& state,
                                                                                              std::string_view text,
                                                                                              std::size_t max_depth) {
    auto decoded = co_await decode(state, text, max_depth, common::json::measure_depth(text));
    if (!decoded) co_return std::unexpected(std::move(decoded.error().text));
    co_return std::move(*decoded);
}

boost::asio::awaitable<std::expected<boost::json::value, Reply>> json_body_extractor(const Request& request,
                                                                                     const Context& context) {
    // The content type is settled first, so a body of the wrong type is not decoded at all.
    if (!is_json_content_type(request.headers)) {
        co_return std::unexpected(error_response(ServerError::BadContentType));
    }
    auto decoded = co_await decode_deep_json_body(*context.state, request.body, REQUEST_ENVELOPE_ALLOWANCE);
    if (!decoded) co_return std::unexpected(db_error_response(decoded.error()));
    co_return std::move(*decoded);
}

boost::asio::awaitable<std::expected<boost::json::object, DbError>> parse_json_object_body(const ServerState& state,
                                                                                           std::string_view body) {
    CO_TRY_ASSIGN(value, co_await decode_deep_json_body(state, body, REQUEST_ENVELOPE_ALLOWANCE));
    if (!value.is_object()) co_return std::unexpected(DbError::bad_request("Document must be a JSON object"));
    co_return std::move(value.as_object());
}

boost::asio::awaitable<std::expected<boost::json::object, DbError>> parse_json_object_body(
    const ServerState& state, std::string_view body, std::optional<boost::json::value>& read) {
    if (!read) co_return co_await parse_json_object_body(state, body);
    boost::json::value value = std::move(*read);
    // The value is moved out and the optional cleared, so it serves one call; a further call with
    // the same optional decodes the body again.
    read.reset();
    if (!value.is_object()) co_return std::unexpected(DbError::bad_request("Document must be a JSON object"));
    co_return std::move(value.as_object());
}

// Unlike the other URL parts, ":" stays and "~" does not.
std::string percent_encode_segment(std::string_view segment) { return common::percent_encode(segment, "-._:"); }

// Each segment gets its own leading slash and is encoded separately, so a slash inside a segment
// is escaped and cannot pass for a separator. No segments add nothing.
void append_encoded_segments(const std::vector<std::string_view>& segments, std::string& out) {
    for (auto segment : segments) {
        out += '/';
        out += percent_encode_segment(segment);
    }
}

std::string encode_path(const std::vector<std::string_view>& segments) {
    std::string out;
    append_encoded_segments(segments, out);
    return out;
}

void resource_url(Reply& reply, const Headers& request_headers, const std::vector<std::string_view>& segments) {
    const std::string path = encode_path(segments);
    // Blank or unreadable headers count as absent, so an empty x-forwarded-host still lets host be
    // used.
    auto usable = [&](std::string_view name) -> std::optional<std::string_view> {
        const auto value = request_headers.get(name);
        if (!value || !is_visible_header_value(*value)) return std::nullopt;
        const auto trimmed = trim_ows(*value);
        if (trimmed.empty()) return std::nullopt;
        return trimmed;
    };
    auto host = usable("x-forwarded-host");
    if (!host) host = usable("host");
    std::string location = path;
    if (host) {
        const auto proto = request_headers.get("x-forwarded-proto");
        const bool https = proto && is_visible_header_value(*proto) && iequals(trim_ows(*proto), "https");
        location = std::string(https ? "https" : "http") + "://" + std::string(*host) + path;
    }
    for (char c : location) {
        const auto u = static_cast<unsigned char>(c);
        // A control character drops the Location altogether; the reply is otherwise left as it
        // was.
        if ((u < 0x20 && u != '\t') || u == 0x7F) return;
    }
    reply.headers.set("Location", std::move(location));
}

}  // namespace dorvikdb::server
