// The CORS headers of every reply that leaves the hub: the till's own web view gets them, any other origin
// gets none, whatever an inner layer wrote.
#pragma once

#include <dorvikdb/server/http.hpp>

#include <optional>
#include <string_view>

namespace tezgaro::backend::security {

// The first `Origin` when it is tab and visible ASCII and byte-equal to one of the web view's origins.
std::optional<std::string_view> allowed_origin(const dorvikdb::server::Headers& request_headers);

// With an origin: the five headers, in order, replacing earlier values. Without: the four
// `Access-Control-Allow-*` removed; `Vary` is left as it is.
void apply_cors_headers(dorvikdb::server::Headers& reply_headers, std::optional<std::string_view> origin);

}  // namespace tezgaro::backend::security
