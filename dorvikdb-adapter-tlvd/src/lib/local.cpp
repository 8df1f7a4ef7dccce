#include "local.hpp"

#include "store_helpers.hpp"

#include "dorvikdb/document.hpp"

#include <common/json.hpp>

namespace dorvikdb::ops {

std::string local_doc_bytes(const boost::json::value& value) { return common::json::to_string(value); }

std::expected<boost::json::value, DbError> get_local_body(const TlvdShared& shared, std::string_view name) {
    TRY_ASSIGN(txn, begin_read(shared));
    TRY_ASSIGN(local_docs, open_read_str(txn, LOCAL_DOCS_TABLE));
    TRY_ASSIGN(found, stored(local_docs.get(tlvd::Key(name))));
    if (!found) return std::unexpected(DbError::not_found("_local/" + std::string(name)));
    return decode_body_value(as_text(found->value_bytes()));
}

std::expected<void, DbError> put_local_body(TlvdShared& shared, std::string_view name,
                                            const boost::json::value& value) {
    TRY(check_body_depth(value));
    TRY_ASSIGN(txn, begin_write(shared));
    {
        TRY_ASSIGN(local_docs, open_write_str(txn, LOCAL_DOCS_TABLE));
        TRY(stored(local_docs.insert(tlvd::Key(name), local_doc_bytes(value))));
    }
    TRY(stored(txn.commit()));
    return {};
}

}  // namespace dorvikdb::ops
