/*
 * Opens a URL through the application handle once it has passed a check of its beginning and its
 * characters. A refused URL and a failed opening give different error codes, so the caller can
 * tell them apart.
 */
#include "lib/links.hpp"

#include "build_settings.hpp"
#include "lib/url_characters_private.hpp"

namespace tezgaro::lib {

namespace {

commands::CommandResult open_external_url(commands::CommandCall& call) {
    const auto& url = call.args.get<std::string>(0);
    if (!is_account_portal_url(url)) {
        return std::unexpected(commands::CommandError{std::string(commands::error_code("external_url_blocked")),
                                                      "Bu bağlantı açılamaz: yalnız " +
                                                          std::string(build_settings::ACCOUNT_PORTAL_HOST) +
                                                          " adresleri açılabilir."});
    }
    auto opened = call.app.open_url(url);
    if (!opened) {
        return std::unexpected(commands::CommandError{std::string(commands::error_code("external_url_failed")),
                                                      "Tarayıcı açılamadı: " + opened.error()});
    }
    return boost::json::value(nullptr);
}

}  // namespace

bool is_account_portal_url(std::string_view url) {
    const std::string prefix = "https://" + std::string(build_settings::ACCOUNT_PORTAL_HOST) + "/";
    return url.starts_with(prefix) && !has_control_or_white_space(url);
}

void attach_link_bodies(commands::CommandBodies& bodies) { bodies.attach("open_external_url", open_external_url); }

}  // namespace tezgaro::lib
