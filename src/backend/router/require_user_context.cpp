#include "backend/router/require_user_context.hpp"

#include "lan_hub/hub_error.hpp"

namespace tezgaro::backend {

namespace {

boost::asio::awaitable<dorvikdb::server::Reply> missing_user_context() {
    co_return lan_hub::hub_error_reply(lan_hub::HubError::MissingUserContext);
}

}  // namespace

// Not a coroutine itself: a request that passes costs no frame of its own.
boost::asio::awaitable<dorvikdb::server::Reply> require_user_context(dorvikdb::server::Request& request,
                                                                     dorvikdb::server::Context& context,
                                                                     dorvikdb::server::Next next) {
    if (!context.user) return missing_user_context();
    return next(request, context);
}

}  // namespace tezgaro::backend
