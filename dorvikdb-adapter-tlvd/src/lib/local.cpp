#include "local.hpp"

#include "store_helpers.hpp"

#include "dorvikdb/document.hpp"
#include "dorvikdb/local_text.hpp"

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

std::expected<std::string, DbError> get_local_text(const TlvdShared& shared, std::string_view name) {
    TRY_ASSIGN(txn, begin_read(shared));
    TRY_ASSIGN(local_docs, open_read_str(txn, LOCAL_DOCS_TABLE));
    TRY_ASSIGN(found, stored(local_docs.get(tlvd::Key(name))));
    if (!found) return std::unexpected(DbError::not_found("_local/" + std::string(name)));
    return std::string(as_text(found->value_bytes()));
}

namespace {

std::expected<void, DbError> insert_local(TlvdShared& shared, std::string_view name, std::string_view bytes) {
    TRY_ASSIGN(txn, begin_write(shared));
    {
        TRY_ASSIGN(local_docs, open_write_str(txn, LOCAL_DOCS_TABLE));
        TRY(stored(local_docs.insert(tlvd::Key(name), bytes)));
    }
    TRY(stored(txn.commit()));
    return {};
}

}  // namespace

std::expected<void, DbError> put_local_body(TlvdShared& shared, std::string_view name,
                                            const boost::json::value& value) {
    TRY(check_body_depth(value));
    return insert_local(shared, name, local_doc_bytes(value));
}

std::expected<void, DbError> put_local_text(TlvdShared& shared, std::string_view name, std::string_view text) {
    TRY(check_local_text(text));
    return insert_local(shared, name, text);
}

}  // namespace dorvikdb::ops
