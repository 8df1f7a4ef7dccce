#include "local.hpp"

#include "store_helpers.hpp"

#include "dorvikdb/document.hpp"

#include <common/json.hpp>

namespace dorvikdb::ops {

std::string local_doc_bytes(const boost::json::value& value) { return common::json::to_string(value); }

std::expected<boost::json::value, DbError> get_local_body(const TlvdShared& shared, std::string_view name) {
    OPS_TRY(txn, begin_read(shared));
    OPS_TRY(local_docs, open_read_str(txn, LOCAL_DOCS_TABLE));
    OPS_TRY(found, stored(local_docs.get(tlvd::Key(name))));
    if (!found) return std::unexpected(DbError::not_found("_local/" + std::string(name)));
    return decode_body_value(as_text(found->value_bytes()));
}

std::expected<void, DbError> put_local_body(TlvdShared& shared, std::string_view name,
                                            const boost::json::value& value) {
    OPS_CHECK(check_body_depth(value));
    OPS_TRY(txn, begin_write(shared));
    {
        OPS_TRY(local_docs, open_write_str(txn, LOCAL_DOCS_TABLE));
        OPS_CHECK(stored(local_docs.insert(tlvd::Key(name), local_doc_bytes(value))));
    }
    if (auto committed = txn.commit(); !committed) return std::unexpected(commit_error(committed.error()));
    return {};
}

}  // namespace dorvikdb::ops
