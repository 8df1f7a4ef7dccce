// The one document read of the server (documents and design documents, one revision or a set of them) and the
// trimming of fetched documents to what the client asked for, which `_bulk_get` shares.
#pragma once

#include "extract/query.hpp"
#include "dorvikdb/server/router.hpp"
#include "dorvikdb/server/state.hpp"

#include <dorvikdb/adapter.hpp>
#include <dorvikdb/facade/database.hpp>

#include <boost/asio/awaitable.hpp>
#include <boost/json/value.hpp>

#include <expected>
#include <string>
#include <string_view>

namespace dorvikdb::server {

// Drops `_revisions` unless `revs`; unless `attachments`, turns every attachment entry that carries `data` into
// a stub. A value that is not an object stays as it is.
struct RequestedMembers {
    bool revs = false;
    bool attachments = false;
};
void strip_unrequested_members(boost::json::value& doc, RequestedMembers requested);

// The document at `options.rev` (or the winner). A miss reads "missing", or "deleted" when no revision was
// asked for and the winner is a deletion; the store's own not-found text never reaches the client.
DbResult<Document> fetch_document(const Database& db, std::string doc_id, GetOptions options);

// The whole reply of GET on a document: 200 with the document and its ETag, 304 when If-None-Match names the
// revision, or the `open_revs` array.
boost::asio::awaitable<std::expected<Reply, DbError>> get_document_impl(const ServerState& state, std::string db_name,
                                                                        std::string doc_id, DocGetParams params,
                                                                        const Headers& headers);

}  // namespace dorvikdb::server
