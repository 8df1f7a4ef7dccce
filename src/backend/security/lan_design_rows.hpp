// A LAN caller never reads design documents: their rows leave the `_all_docs` and `_changes` replies that would
// carry them (with `include_docs`, or an `_all_docs` key list), streamed feeds included. Replies that mention no
// design document pass untouched.
#pragma once

#include <dorvikdb/server/http.hpp>

#include <string_view>

namespace tezgaro::backend::security {

// Whether the reply to this LAN request (decoded path) may carry design documents' rows to leave out.
bool may_carry_design_rows(const dorvikdb::server::Request& request, std::string_view decoded);

// The reply without those rows: an `_all_docs` row of a key list becomes the key's not_found row, every other
// row is dropped.
void leave_out_design_rows(dorvikdb::server::Reply& reply);

}  // namespace tezgaro::backend::security
