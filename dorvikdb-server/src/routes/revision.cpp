/*
 * Settles which revision a request means by folding the optional revisions from query, body and
 * If-Match into one, and converts revisions to and from the quoted form used in entity tags. A
 * nullopt result says that no usable revision was named, while an unexpected DbError says that the
 * request contradicts itself or names something unreadable. The consistency check compares texts
 * without parsing them, so a text it agrees on may still fail check_optional_rev. Most functions
 * work on their arguments alone; rev_is_missing is the coroutine that asks the database adapter.
 */
#include "routes/revision.hpp"

#include <dorvikdb/facade/database.hpp>

#include <boost/json/object.hpp>

#include <utility>

namespace dorvikdb::server {

namespace json = boost::json;

namespace {

// Two absent sides give nullopt, one present side wins, and two present ones must match byte for
// byte. "1-a" with nullopt gives "1-a"; "1-a" with "2-b" gives a bad request worded by `differ`.
std::expected<std::optional<std::string>, DbError> agree(std::optional<std::string> first,
                                                         std::optional<std::string> second, std::string_view differ) {
    if (!first) return second;
    if (second && *second != *first) return std::unexpected(DbError::bad_request(std::string(differ)));
    return first;
}

// Tab, printable ASCII and the bytes 128 to 255 pass; DEL and the other control bytes, CR and LF
// among them, do not. The parameter is unsigned because a plain char may be signed, and bytes
// above 127 would then compare as negative and fail.
bool is_header_value_byte(unsigned char c) { return c == '\t' || (c >= 32 && c != 127); }

}  // namespace

std::expected<std::optional<std::string>, DbError> check_rev_consistency(const std::optional<std::string>& query_rev,
                                                                         const std::optional<std::string>& body_rev,
                                                                         const Headers& headers) {
    // Body and query first: a request whose three revisions all differ gets the body-and-query text.
    auto candidate = agree(query_rev, body_rev, BODY_AND_QUERY_REVS_DIFFER);
    // Past this line the expected holds a value, which the move below relies on.
    if (!candidate) return candidate;
    return agree(std::move(*candidate), etag_header_rev(headers, "If-Match"), REV_AND_ETAG_DIFFER);
}

std::optional<std::string> etag_header_rev(const Headers& headers, std::string_view name) {
    const auto value = headers.get(name);
    // An unreadable header counts as absent, not as an error, so it cannot conflict with the query
    // or the body.
    if (!value || !is_visible_header_value(*value)) return std::nullopt;
    std::string_view text = trim_ows(*value);
    // The weak marker stands outside the quotes and has to go first: `W/"1-abc"` becomes `"1-abc"`
    // and then 1-abc. A header of nothing but quotes gives an empty text, which still counts as
    // present.
    if (text.starts_with("W/")) text.remove_prefix(2);
    while (text.starts_with('"')) text.remove_prefix(1);
    while (text.ends_with('"')) text.remove_suffix(1);
    return std::string(text);
}

std::optional<std::string> etag_header_value(std::string_view rev) {
    for (const char c : rev) {
        if (!is_header_value_byte(static_cast<unsigned char>(c))) return std::nullopt;
    }
    std::string out;
    // Two more bytes for the quotes: the five bytes of 1-abc become seven.
    out.reserve(rev.size() + 2);
    out += '"';
    out += rev;
    out += '"';
    return out;
}

std::expected<void, DbError> check_optional_rev(const std::optional<std::string>& rev) {
    if (!rev) return {};
    auto parsed = parse_rev(*rev);
    // The verdict of the parse is kept and the parsed revision dropped; the caller goes on with
    // its text.
    if (!parsed) return std::unexpected(std::move(parsed.error()));
    return {};
}

std::optional<std::string> body_rev(const json::object& body) {
    const auto* rev = body.if_contains("_rev");
    // A null or numeric `_rev` is treated like a missing one and raises no error here.
    if (rev == nullptr || !rev->is_string()) return std::nullopt;
    return std::string(rev->get_string());
}

std::expected<std::optional<Revision>, DbError> bulk_doc_revisions(const json::value& doc) {
    const auto* object = doc.if_object();
    // Each pointer stays null once an earlier step failed, so a document that is no object, one
    // without `_revisions` and one whose `_revisions` is no object all meet in the one null test
    // below.
    const auto* revisions = object ? object->if_contains("_revisions") : nullptr;
    const auto* history = revisions ? revisions->if_object() : nullptr;
    if (history == nullptr) return std::nullopt;
    const auto* start = history->if_contains("start");
    const auto* ids = history->if_contains("ids");
    if (start == nullptr || ids == nullptr || !ids->is_array() || ids->get_array().empty()) return std::nullopt;
    std::optional<uint64_t> pos;
    // Boost.JSON parses an integer as int64 when it fits and as uint64 above that, so both kinds
    // are read. A negative start, or a double such as 2.0, leaves `pos` empty.
    if (start->is_uint64()) pos = start->get_uint64();
    if (start->is_int64() && start->get_int64() >= 0) pos = static_cast<uint64_t>(start->get_int64());
    // front() needs a non-empty array, which the test above ensures. A start of 3 with the ids
    // ["c", "b", "a"] gives position 3 and id c.
    const auto& first = ids->get_array().front();
    if (!pos || !first.is_string()) return std::nullopt;
    Revision revision{*pos, std::string(first.get_string())};
    // An empty id (or one holding NUL) gives a revision no request can name again, and no store key.
    if (!parse_rev(revision.to_string())) return std::unexpected(DbError::bad_request("Invalid rev format"));
    return revision;
}

// The two strings are taken by value so that the coroutine frame owns them across the suspension;
// `state` is a reference and must outlive the awaited call.
boost::asio::awaitable<bool> rev_is_missing(const ServerState& state, std::string doc_id, std::string rev) {
    RevsDiffRequest request;
    // Copies go into the request, since both strings are compared again after it has been moved
    // away.
    request[doc_id].push_back(rev);
    const auto adapter = state.db().adapter();
    auto diff = co_await adapter->revs_diff(std::move(request));
    if (!diff) co_return false;
    const auto entry = diff->find(doc_id);
    // An answer without an entry for the document means that nothing of it is missing.
    if (entry == diff->end()) co_return false;
    for (const auto& missing : entry->second.missing) {
        if (missing == rev) co_return true;
    }
    co_return false;
}

}  // namespace dorvikdb::server
