// The layer in front of the document server on the hub: a request that arrives without a caller (one that did
// not come through the hub's security layer) is refused, never served as the administrator the bare document
// server assumes.
#pragma once

#include <dorvikdb/server/router.hpp>

namespace tezgaro::backend {

boost::asio::awaitable<dorvikdb::server::Reply> require_user_context(dorvikdb::server::Request& request,
                                                                     dorvikdb::server::Context& context,
                                                                     dorvikdb::server::Next next);

}  // namespace tezgaro::backend
