// The caller as the handlers see it.
#pragma once

#include "dorvikdb/server/router.hpp"
#include "dorvikdb/server/state.hpp"

#include <dorvikdb/facade/database.hpp>

namespace dorvikdb::server {

// The user context the layers attached; without one, anonymous when an administrator is configured and the
// administrator when none is.
UserCtx effective_user(const Context& context);

// The server's database acting for the caller, so the write rules apply to them.
inline Database user_db(const Context& context) { return context.state->db().with_user_ctx(effective_user(context)); }

}  // namespace dorvikdb::server
