// Reading one document: its winning revision or a named one, with the optional history, conflicts and
// attachment bodies; ids under "_local/" read the local document.
#pragma once

#include "dorvikdb/adapter.hpp"
#include "shared.hpp"

#include <expected>
#include <string_view>

namespace dorvikdb::ops {

std::expected<Document, DbError> get_body(const TlvdShared& shared, std::string_view id, const GetOptions& options);

}  // namespace dorvikdb::ops
