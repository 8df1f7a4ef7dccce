// The single-document routes: documents, design documents, local documents and the attachment read and delete.
#pragma once

#include "extract/query.hpp"
#include "dorvikdb/server/router.hpp"
#include "dorvikdb/server/state.hpp"

#include <dorvikdb/facade/database.hpp>

#include <dorvikdb/error.hpp>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

namespace dorvikdb::server::routes {

using boost::asio::awaitable;

awaitable<Reply> get_document(Request& request, Context& context);
awaitable<Reply> put_document(Request& request, Context& context);
awaitable<Reply> delete_document(Request& request, Context& context);

awaitable<Reply> get_design_doc(Request& request, Context& context);
awaitable<Reply> put_design_doc(Request& request, Context& context);
awaitable<Reply> delete_design_doc(Request& request, Context& context);

awaitable<Reply> get_local_doc(Request& request, Context& context);
awaitable<Reply> put_local_doc(Request& request, Context& context);
awaitable<Reply> delete_local_doc(Request& request, Context& context);

awaitable<Reply> get_attachment(Request& request, Context& context);
awaitable<Reply> delete_attachment(Request& request, Context& context);

// What the write routes extract, in this order: the caller's database handle, the path, the `rev` query.
struct WriteInputs {
    Database db;
    std::string db_name;
    std::string id;  // the path parameter named by the route
    RevParams params;
};
std::expected<WriteInputs, Reply> write_inputs(const Request& request, const Context& context,
                                               std::string_view id_param);

// GET of one document: the query record, then the read; `id` is the full document id.
awaitable<Reply> read_document_reply(const Request& request, const Context& context, std::string id);

// The revision a deletion names (query `rev` or If-Match), after the database check; none is a conflict.
std::expected<std::string, DbError> revision_to_delete(const ServerState& state, std::string_view db_name,
                                                       const RevParams& params, const Headers& headers);

// The reply of a one-document write: {"id", "ok", "rev"}, `rev` null when the result carries none.
Reply write_result_reply(uint16_t status, const DocResult& result);
// ETag of a written revision, left out when there is none or it cannot be a header value.
void set_rev_etag(Reply& reply, const std::optional<std::string>& rev);

}  // namespace dorvikdb::server::routes
