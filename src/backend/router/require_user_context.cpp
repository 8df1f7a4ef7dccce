#include "backend/router/require_user_context.hpp"

#include "lan_hub/hub_error.hpp"

namespace tezgaro::backend {

boost::asio::awaitable<dorvikdb::server::Reply> require_user_context(dorvikdb::server::Request& request,
                                                                     dorvikdb::server::Context& context,
                                                                     dorvikdb::server::Next next) {
    if (!context.user) co_return lan_hub::hub_error_reply(lan_hub::HubError::MissingUserContext);
    co_return co_await next(request, context);
}

}  // namespace tezgaro::backend
