#include "bodies.hpp"

#include "readers.hpp"
#include "tables.hpp"

#include <common/try.hpp>

#include <openssl/evp.h>

#include <system_error>

namespace dorvikdb {

std::string path_fingerprint(const std::filesystem::path& path) {
    std::error_code ec;
    std::filesystem::path chosen = std::filesystem::canonical(path, ec);
    if (ec) {
        chosen = path;
        if (!path.empty()) {
            std::error_code abs_ec;
            auto absolute = std::filesystem::absolute(path, abs_ec);
            if (!abs_ec) chosen = std::move(absolute);
        }
    }
    const std::string text = chosen.string();
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EVP_Digest(text.data(), text.size(), digest, &size, EVP_md5(), nullptr);
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(2 * size);
    for (unsigned int i = 0; i < size; ++i) {
        out.push_back(digits[digest[i] >> 4]);
        out.push_back(digits[digest[i] & 0x0F]);
    }
    return out;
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
