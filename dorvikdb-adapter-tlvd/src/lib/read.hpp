// Reading one document: its winning revision or a named one, with the optional history, conflicts and
// attachment bodies; ids under "_local/" read the local document.
#pragma once

#include "dorvikdb/adapter.hpp"
#include "shared.hpp"

#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace dorvikdb::ops {

std::expected<Document, DbError> get_body(const TlvdShared& shared, std::string_view id, const GetOptions& options);

// The records of `ids` (sorted, each once) and their winners' documents, in one read transaction, stamped with it.
std::expected<std::shared_ptr<const RecordBatch>, DbError> read_records_body(const TlvdShared& shared,
                                                                             const std::vector<std::string>& ids);

}  // namespace dorvikdb::ops
