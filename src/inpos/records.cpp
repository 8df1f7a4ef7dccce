/*
 * Picks the bearer token out of a decoded login reply, or reports it missing.
 */
#include "inpos/records.hpp"

namespace tezgaro::inpos {

std::expected<std::string, TokenMissing> login_token(const InposLoginResponse& reply) {
    if (reply.accessToken) return *reply.accessToken;
    if (reply.token) return *reply.token;
    return std::unexpected(TokenMissing{});
}

}  // namespace tezgaro::inpos
