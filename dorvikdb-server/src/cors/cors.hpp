// Browser origins the server answers: the configured origins, normalised, and the layer that adds the CORS
// headers to every reply and answers every preflight itself.
#pragma once

#include "dorvikdb/server/router.hpp"

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace dorvikdb::server {

// Blanks at both ends and every trailing "/" removed; "*", or an http(s) origin without a path that may stand in
// a header value. None otherwise.
std::optional<std::string> parse_cors_origin(std::string_view text);

struct CorsOrigins {
    bool any = false;                  // a configured "*": every origin is allowed
    std::vector<std::string> allowed;  // otherwise these, compared byte for byte with the request's Origin
};

// Entries that do not parse are skipped.
CorsOrigins cors_origins(std::span<const std::string> configured);

// Passes every request but OPTIONS on; answers OPTIONS with 200 and the allowed methods.
Layer cors_layer(CorsOrigins origins);

}  // namespace dorvikdb::server
