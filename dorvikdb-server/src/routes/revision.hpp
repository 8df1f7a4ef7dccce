// Which revision a request means, and the entity tags that carry revisions in headers. The document, design,
// attachment and bulk routes share these rules; they are plain functions of the request's own data.
#pragma once

#include "dorvikdb/server/http.hpp"
#include "dorvikdb/server/state.hpp"

#include <dorvikdb/error.hpp>
#include <dorvikdb/revision.hpp>

#include <boost/asio/awaitable.hpp>
#include <boost/json/value.hpp>

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace dorvikdb::server {

inline constexpr std::string_view BODY_AND_QUERY_REVS_DIFFER =
    "Document rev from request body and query string have different values";
inline constexpr std::string_view REV_AND_ETAG_DIFFER = "Document rev and etag have different values";

// The one revision named by the query, the body's `_rev` (a string only) and If-Match; none when none names one.
std::expected<std::optional<std::string>, DbError> check_rev_consistency(const std::optional<std::string>& query_rev,
                                                                         const std::optional<std::string>& body_rev,
                                                                         const Headers& headers);

// The revision text of an entity-tag header: its first value, read only when it is visible ASCII and tabs,
// trimmed, without a leading "W/" and without the double quotes around it. A list of tags stays one text.
std::optional<std::string> etag_header_rev(const Headers& headers, std::string_view name);

// The revision in double quotes; none when that cannot be a header value.
std::optional<std::string> etag_header_value(std::string_view rev);

// An absent revision passes; a present one must parse.
std::expected<void, DbError> check_optional_rev(const std::optional<std::string>& rev);

// The string `_rev` of a body, which alone counts as the body's revision.
std::optional<std::string> body_rev(const boost::json::object& body);

// The revision a replicated document names by its `_revisions` member: {start, ids[0]} when `start` is a
// non-negative integer and `ids` a non-empty array that begins with a text; none otherwise. A first id that makes
// no readable revision (empty, or holding NUL) would store a revision no request can name, so it is refused.
std::expected<std::optional<Revision>, DbError> bulk_doc_revisions(const boost::json::value& doc);

// True when the database lacks that revision of that document; a failing lookup counts as false.
boost::asio::awaitable<bool> rev_is_missing(const ServerState& state, std::string doc_id, std::string rev);

}  // namespace dorvikdb::server
