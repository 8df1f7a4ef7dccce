/*
 * Answers an app-scheme request from the asset table in the context: the URI is parsed, its scheme
 * and host are compared, and its path is the lookup key. A malformed, foreign or unknown URI gets
 * the same 404, while a listed file that does not decode gets a 500.
 */
#include "lib/scheme_assets.hpp"

#include "build_settings.hpp"

#include <boost/url/parse.hpp>

namespace tezgaro::lib {

namespace {

SchemeReply not_found() { return SchemeReply{404, "text/plain", "Not Found"}; }

}  // namespace

SchemeReply serve_scheme_request(const AppContext& context, std::string_view uri) {
    const auto parsed = boost::urls::parse_uri(uri);
    if (!parsed || parsed->scheme() != build_settings::APP_SCHEME || parsed->host() != build_settings::APP_HOST) {
        return not_found();
    }
    std::string path = parsed->path();
    // Keys start with a slash and the page name does not: with the page "index.html", an empty
    // path becomes "/index.html".
    if (path.empty() || path == "/") path = "/" + context.window.page;
    const auto found = context.assets.find(path);
    if (found == context.assets.end()) return not_found();
    SchemeReply reply{200, found->second.mime, {}};
    if (!decode_asset(found->second, reply.body)) return SchemeReply{500, "text/plain", "Bozuk dosya"};
    return reply;
}

}  // namespace tezgaro::lib
