// The reply of an endpoint that could not assemble its own: status 500 with the failure's text as plain UTF-8.
#pragma once

#include <dorvikdb/server/http.hpp>

#include <string_view>

namespace tezgaro::lan_inpos {

dorvikdb::server::Reply internal_error_response(std::string_view display_text);

}  // namespace tezgaro::lan_inpos
