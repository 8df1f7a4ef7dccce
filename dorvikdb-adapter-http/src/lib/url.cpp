/*
 * Builds request URLs from a base, encoded ids and keys, and collected query parameters.
 */
#include "url.hpp"

#include <common/json.hpp>
#include <common/percent.hpp>

namespace dorvikdb {

std::string join_url(std::string_view base, std::string_view path) {
    while (path.starts_with('/')) path.remove_prefix(1);
    std::string out(base);
    out.push_back('/');
    out.append(path);
    return out;
}

// The unreserved bytes stay.
std::string percent_encode(std::string_view text) { return common::percent_encode(text, "-._~"); }

std::string encode_doc_id(std::string_view id) {
    for (const std::string_view prefix : {std::string_view("_design/"), std::string_view("_local/")}) {
        // The rest is still encoded, so "_design/a/b" becomes "_design/a%2Fb".
        if (id.starts_with(prefix)) return std::string(prefix) + percent_encode(id.substr(prefix.size()));
    }
    return percent_encode(id);
}

std::string encode_json_key(std::string_view text) {
    std::string json;
    // Quoting comes before percent-encoding, so the quotes are encoded too: a becomes %22a%22.
    common::json::write_string(json, text);
    return percent_encode(json);
}

std::string Query::text() const {
    std::string out;
    for (const auto& part : parts_) {
        // The still empty output marks the first parameter: "a=1" and "b=2" give "?a=1&b=2".
        out.push_back(out.empty() ? '?' : '&');
        out.append(part);
    }
    return out;
}

}  // namespace dorvikdb
