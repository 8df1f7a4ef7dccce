/*
 * Builds the JSON body of a find request from the caller's options and percent-encodes text for
 * use as one segment of a URL path.
 */
#include "dorvikdb/find.hpp"

#include <common/percent.hpp>

namespace dorvikdb {

namespace json = boost::json;

namespace {

// Parentheses select the iterator-range constructor; braces could be read as a list of two
// elements.
json::array to_array(const SortFields& fields) { return json::array(fields.begin(), fields.end()); }

}  // namespace

std::expected<json::value, DbError> find_request_body(const FindOptions& options) {
    json::object body;
    if (options.fields) body["fields"] = to_array(*options.fields);
    // The limit is sent even when unset, whereas fields, skip and sort are left out.
    body["limit"] = options.limit.value_or(FIND_LIMIT_DEFAULT);
    body["selector"] = options.selector;
    if (options.skip) body["skip"] = *options.skip;
    if (options.sort) body["sort"] = to_array(*options.sort);
    return body;
}

std::string encode_path_segment(std::string_view text) { return common::percent_encode(text, "-._~"); }

}  // namespace dorvikdb
