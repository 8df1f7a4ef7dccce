/*
 * Turns a failure text into a 500 reply, copying the view it is given.
 */
#include "lan_inpos/internal_error_private.hpp"

#include <string>

namespace tezgaro::lan_inpos {

dorvikdb::server::Reply internal_error_response(std::string_view display_text) {
    return dorvikdb::server::text_reply(500, std::string(display_text));
}

}  // namespace tezgaro::lan_inpos
