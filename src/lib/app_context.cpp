/*
 * Copies the build's settings, the window's grants and the embedded files into one context that
 * owns its strings.
 */
#include "lib/app_context.hpp"

#include "build_settings.hpp"
#include "lib/embedded_assets_private.hpp"

namespace tezgaro::lib {

AppContext make_app_context() {
    AppContext context;
    context.config = {"Tezgaro POS", std::string(build_settings::APP_VERSION), std::string(build_settings::IDENTIFIER)};
    context.window = {"main", "index.html", "Tezgaro POS", 800, 600};
    context.csp = std::string(embedded_content_security_policy());
    // The doubled braces are literal text of the URL; nothing here fills them in. The last member,
    // the CA file, is left empty.
    context.facilities = {
        std::string(build_settings::DEEP_LINK_SCHEME),
        "https://" + std::string(build_settings::UPDATE_HOST) + "/pos/updates/latest-{{target}}-{{arch}}.json",
        std::string(build_settings::UPDATE_PUBKEY), "passive"};
    context.capabilities.assign(MAIN_WINDOW_GRANTS.begin(), MAIN_WINDOW_GRANTS.end());
    for (const auto& asset : embedded_assets()) {
        // The bytes stay compressed; plain_size goes along because decoding needs it.
        context.assets.emplace(std::string(asset.path),
                               Asset{std::string(asset.stored), asset.plain_size, std::string(asset.mime)});
    }
    return context;
}

}  // namespace tezgaro::lib
