// Local documents: never replicated, no revision history, kept in `local_docs` under the id without
// "_local/". These bodies store and return the JSON value as given; removal is remove_local_body.
#pragma once

#include "shared.hpp"
#include "dorvikdb/error.hpp"

#include <boost/json/value.hpp>

#include <expected>
#include <functional>
#include <string>
#include <string_view>

namespace dorvikdb::ops {

std::expected<boost::json::value, DbError> get_local_body(const TlvdShared& shared, std::string_view name);
std::expected<void, DbError> put_local_body(TlvdShared& shared, std::string_view name, const boost::json::value& value);
// The same as the text kept, and from a text the caller wrote (refused unless it is one JSON object).
std::expected<std::string, DbError> get_local_text(const TlvdShared& shared, std::string_view name);
std::expected<void, DbError> put_local_text(TlvdShared& shared, std::string_view name, std::string_view text);

// Holds a local document for a later commit (held_locals.hpp), checked as put_local_body checks it; `flush_due`
// tells the caller to arrange the flush.
std::expected<void, DbError> hold_local_body(TlvdShared& shared, std::string_view name, const boost::json::value& value,
                                             bool& flush_due);
// One commit that writes the held local documents, then what `write` writes into the local documents table.
std::expected<void, DbError> write_local_docs(TlvdShared& shared,
                                              const std::function<std::expected<void, DbError>(tlvd::Table&)>& write);
// Writes the held local documents in a commit of their own; none held: no commit.
std::expected<void, DbError> flush_held_locals(TlvdShared& shared);

// The stored form of a local document: compact, members in ascending byte order of their names.
std::string local_doc_bytes(const boost::json::value& value);

}  // namespace dorvikdb::ops
