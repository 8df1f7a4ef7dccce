// Synchronous bodies of the adapter operations that live with the stored records: the database id, the
// security object, attachments and local-document removal. Each runs in exactly one transaction; the writing
// ones expect their caller to hold the writer lock.
#pragma once

#include "dorvikdb/adapter.hpp"
#include "shared.hpp"
#include "dorvikdb/error.hpp"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace dorvikdb {

// MD5, as 32 lower-case hex digits, of the path's canonical form, else its absolute form, else the path as
// given; so one file opened through different spellings of its path gets one fingerprint.
std::string path_fingerprint(const std::filesystem::path& path);

// db_uuid, "-", the path fingerprint.
std::expected<std::string, DbError> id_body(const TlvdShared& shared);
std::expected<SecurityDocument, DbError> get_security_body(const TlvdShared& shared);
// Stores the object; no sequence moves and nothing is announced.
std::expected<void, DbError> put_security_body(TlvdShared& shared, const SecurityDocument& security);

std::expected<std::string, DbError> get_attachment_body(const TlvdShared& shared, std::string_view doc_id,
                                                        std::string_view name, std::optional<std::string_view> rev);
// Adds or replaces one attachment as a new revision after `rev`.
std::expected<DocResult, DbError> put_attachment_body(TlvdShared& shared, std::string_view doc_id,
                                                      std::string_view name, std::string_view rev, std::string data,
                                                      std::string_view content_type, uint64_t revs_limit);
std::expected<DocResult, DbError> remove_attachment_body(TlvdShared& shared, std::string_view doc_id,
                                                         std::string_view name, std::string_view rev,
                                                         uint64_t revs_limit);
// `name` is the local id without "_local/"; local documents stay out of the change log.
std::expected<void, DbError> remove_local_body(TlvdShared& shared, std::string_view name);

}  // namespace dorvikdb
