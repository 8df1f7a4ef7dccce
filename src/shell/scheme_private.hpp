// The app scheme: the front end's files from the asset table, with the page's content-security policy, in a
// secure, CORS-enabled origin of its own.
#pragma once

#include "lib/app_context.hpp"

#include <webkit2/webkit2.h>

namespace tezgaro::shell {

// `context` lives as long as the web context.
void register_app_scheme(WebKitWebContext* web, const lib::AppContext* context);

}  // namespace tezgaro::shell
