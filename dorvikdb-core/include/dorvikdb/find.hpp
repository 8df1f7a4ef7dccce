// The pieces of a find request sent to a remote server, and the key that names a query index.
#pragma once

#include "dorvikdb/error.hpp"

#include <boost/json/value.hpp>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dorvikdb {

inline constexpr uint64_t FIND_LIMIT_DEFAULT = 9007199254740991ULL;  // 2^53 - 1

// A sort field: a field name (ascending) or {name: "asc" | "desc"}.
using SortFields = std::vector<boost::json::value>;

struct IndexKey {
    std::optional<std::string> ddoc;  // none: the index has no design document (sorts first)
    std::string name;
    friend auto operator<=>(const IndexKey&, const IndexKey&) = default;
};

struct FindOptions {
    boost::json::value selector = boost::json::object();
    std::optional<SortFields> fields;
    std::optional<SortFields> sort;
    std::optional<uint64_t> limit;
    std::optional<uint64_t> skip;
};

std::expected<boost::json::value, DbError> find_request_body(const FindOptions& options);
std::string encode_path_segment(std::string_view text);

}  // namespace dorvikdb
