// A LAN caller never reads design documents: their rows leave the `_all_docs` and `_changes` replies that would
// carry them (with `include_docs`, or an `_all_docs` key list), streamed feeds included, and `_bulk_get` answers
// them as missing. Replies that mention no design document pass untouched.
#pragma once

#include <dorvikdb/server/http.hpp>

#include <string_view>

namespace tezgaro::backend::security {

// How the reply to this LAN request (decoded path) leaves design documents out.
enum class DesignRows {
    none,       // it carries none to leave out
    by_server,  // the document server leaves them out as it writes its rows (listings and bulk reads)
    filtered,   // the hub takes them out of the reply (the changes feed)
};
DesignRows design_rows(const dorvikdb::server::Request& request, std::string_view decoded);

// The reply without those rows: every design row is dropped, from a long reply's runs of rows too.
void leave_out_design_rows(dorvikdb::server::Reply& reply);

}  // namespace tezgaro::backend::security
