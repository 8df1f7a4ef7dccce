// URLs of the remote database: joining paths to the base URL, and the encodings of ids and query values.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace dorvikdb {

// `base`, one "/", and `path` without its leading "/" (the query, when any, is part of `path`).
std::string join_url(std::string_view base, std::string_view path);
// Keeps A-Z, a-z, 0-9 and "-._~"; every other byte becomes "%" and two upper-case hexadecimal digits.
std::string percent_encode(std::string_view text);
// One path segment; a leading "_design/" or "_local/" keeps its "/".
std::string encode_doc_id(std::string_view id);
// The text as a JSON string, percent-encoded.
std::string encode_json_key(std::string_view text);

// Query parameters in the order they are added; "" when there are none, else "?" and the joined parameters.
class Query {
public:
    void add(std::string parameter) { parts_.push_back(std::move(parameter)); }
    void add_if(bool condition, std::string parameter) {
        if (condition) add(std::move(parameter));
    }
    std::string text() const;

private:
    std::vector<std::string> parts_;
};

}  // namespace dorvikdb
