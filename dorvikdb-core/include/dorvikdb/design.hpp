// Design documents as records: view definitions and the other members are kept as they were read; nothing in
// them is ever run.
#pragma once

#include "dorvikdb/error.hpp"

#include <boost/json/value.hpp>

#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace dorvikdb {

using JsonMap = std::map<std::string, boost::json::value>;

struct ViewDef {
    std::string map;
    std::optional<std::string> reduce;
    JsonMap other_members;
    friend bool operator==(const ViewDef&, const ViewDef&) = default;
};

struct RawDesignDocument {
    std::string _id;
    std::optional<std::string> _rev;
    std::map<std::string, ViewDef> views;
    JsonMap filters;
    std::optional<std::string> validate_doc_update;
    JsonMap shows;
    JsonMap lists;
    JsonMap updates;
    std::optional<std::string> language;
    JsonMap other_views;    // "views" entries that are no view definition ("lib", index field lists, ...)
    JsonMap other_members;  // every member not named above

    // Fails with BadRequest "invalid design doc: ..." and nothing of the reading remains.
    static std::expected<RawDesignDocument, DbError> from_value(boost::json::value value);
    boost::json::value to_value() const;
};

std::optional<std::string> design_doc_id(std::optional<std::string_view> name);
std::string_view strip_design_prefix(std::string_view id);

}  // namespace dorvikdb
