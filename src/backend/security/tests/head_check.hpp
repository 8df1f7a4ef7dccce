// The hub's head check as the server runs it: security_head_check on a context that holds the router's match
// and the socket's peer, under the server's own body limit.
#pragma once

#include "backend/router/request_facts.hpp"
#include "backend/security/security_layer.hpp"

#include <dorvikdb/server/http.hpp>
#include <dorvikdb/server/router.hpp>

#include <cstddef>
#include <limits>
#include <memory>
#include <optional>

namespace tezgaro::backend::security::fixture {

// The server's limit before any check lowers it: a limit the check leaves alone reads as none.
inline constexpr std::size_t SERVER_BODY_LIMIT = std::numeric_limits<std::size_t>::max();

struct HeadChecked {
    std::optional<dorvikdb::server::Reply> answer;  // the reply that leaves at once
    dorvikdb::server::Context context;              // else who passes, the limit held, the marks

    std::optional<std::size_t> body_limit() const {
        if (context.body_limit == SERVER_BODY_LIMIT) return std::nullopt;
        return context.body_limit;
    }
    bool inspects_body() const { return (context.marks & MARK_INSPECTED_LAN_WRITE) != 0; }
};

inline HeadChecked head_check(const dorvikdb::server::HeadRule& check, const dorvikdb::server::Request& head,
                              const dorvikdb::server::RouteMatch& match,
                              std::optional<dorvikdb::server::PeerAddress> peer) {
    HeadChecked out;
    out.context.match = match;
    out.context.peer = std::move(peer);
    out.context.body_limit = SERVER_BODY_LIMIT;
    out.answer = check(head, out.context);
    return out;
}

}  // namespace tezgaro::backend::security::fixture
