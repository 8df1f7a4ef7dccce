// What the app scheme answers: the asset table's file for the request's path, decompressed, with the page's
// content-security policy; 404 for anything else.
#pragma once

#include "lib/app_context.hpp"

#include <string>
#include <string_view>

namespace tezgaro::lib {

struct SchemeReply {
    int status = 200;
    std::string mime;
    std::string body;
};

// `uri` is the whole request URI (tezgaro://localhost/index.html?x): the host must be ours, the query and
// fragment are not part of the key, "/" is the window's page.
SchemeReply serve_scheme_request(const AppContext& context, std::string_view uri);

}  // namespace tezgaro::lib
