// Percent-encoding of URL parts, its two decodings, and the segments of a path.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace common {

// Letters, digits and the bytes of `also_keep` stay; every other byte becomes "%XY" (upper-case digits).
std::string percent_encode(std::string_view text, std::string_view also_keep);

enum class PercentDecoding {
    // A form field: "+" is a blank, and a "%" not followed by two hex digits stays as it is. Never fails.
    form,
    // A URL part that must be exact: a "%" not followed by two hex digits is an error; "+" stays "+".
    strict,
};

struct PercentError {
    std::string message;
};

// The bytes the text encodes (not checked for UTF-8).
std::expected<std::string, PercentError> percent_decode(std::string_view text, PercentDecoding mode);

// A URL path as routes and checks decide on it: `strict`, and none for a result that is not UTF-8.
std::optional<std::string> percent_decode_path(std::string_view text);

// The segments between the slashes after one leading "/", empty ones kept: "/a//b/" is "a", "", "b", "".
std::vector<std::string_view> split_path(std::string_view path);

// The same segments appended to `out` (anything with `push_back`), so a caller may keep them without allocating.
template <class Segments>
void split_path_into(std::string_view path, Segments& out) {
    if (path.starts_with('/')) path.remove_prefix(1);
    while (true) {
        const auto slash = path.find('/');
        out.push_back(path.substr(0, slash));
        if (slash == std::string_view::npos) break;
        path.remove_prefix(slash + 1);
    }
}

}  // namespace common
