/*
 * Builds a database's identifier from the uuid in its meta record and a hash of its path, and
 * loads and stores the security document as a single row of the same table. Each operation on the
 * store runs in a transaction of its own.
 */
#include "bodies.hpp"

#include "readers.hpp"
#include "tables.hpp"

#include <common/hex.hpp>
#include <common/try.hpp>

#include <system_error>

namespace dorvikdb {

std::string path_fingerprint(const std::filesystem::path& path) {
    std::error_code ec;
    // canonical resolves links but fails for a path that does not exist. The absolute form, links
    // unresolved, is hashed then, or the path as given if it is empty or that fails too.
    std::filesystem::path chosen = std::filesystem::canonical(path, ec);
    if (ec) {
        chosen = path;
        if (!path.empty()) {
            std::error_code abs_ec;
            auto absolute = std::filesystem::absolute(path, abs_ec);
            if (!abs_ec) chosen = std::move(absolute);
        }
    }
    return common::md5_hex(chosen.string());
}

std::expected<std::string, DbError> id_body(const TlvdShared& shared) {
    TRY_ASSIGN(txn, stored(shared.db.begin_read()));
    TRY_ASSIGN(meta, open_read_str(txn, META_TABLE));
    TRY_ASSIGN(record, read_meta_record(meta));
    return record.db_uuid + "-" + shared.path_fingerprint;
}

std::expected<SecurityDocument, DbError> get_security_body(const TlvdShared& shared) {
    TRY_ASSIGN(txn, stored(shared.db.begin_read()));
    TRY_ASSIGN(meta, open_read_str(txn, META_TABLE));
    TRY_ASSIGN(found, stored(meta.get(tlvd::Key(SECURITY_KEY))));
    // A missing row is no error and reads as a default document; a row that does not parse is one.
    if (!found) return SecurityDocument{};
    auto security = security_from_stored_json(as_text(found->value_bytes()));
    if (!security) return std::unexpected(json_error(security.error()));
    return std::move(*security);
}

std::expected<void, DbError> put_security_body(TlvdShared& shared, const SecurityDocument& security) {
    TRY_ASSIGN(txn, stored(shared.db.begin_write()));
    {
        TRY_ASSIGN(meta, open_write_str(txn, META_TABLE));
        TRY(stored(meta.insert(tlvd::Key(SECURITY_KEY), security_to_json(security))));
    }
    TRY(stored(txn.commit()));
    return {};
}

}  // namespace dorvikdb
