#include "lib/app_context.hpp"

#include "build_settings.hpp"

#include <brotli/encode.h>

namespace tezgaro::app {

namespace {

// The front end's own page is built in later; until then the window shows this one.
constexpr std::string_view PLACEHOLDER_PAGE = R"(<!doctype html>
<html lang="tr">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1.0, viewport-fit=cover">
<title>Tezgaro POS</title>
<style>body{font-family:sans-serif;background:#2b3e50;color:#ebebeb;margin:2rem}</style>
</head>
<body>
<div id="app"><h1>Tezgaro POS</h1><p>Ön yüz bu derlemede yok.</p><p id="primary">Ana kasa başlatılıyor…</p></div>
<script src="primary.js"></script>
</body>
</html>
)";

// Until the front end is built in, the page makes this register the primary with the LAN closed and shows the
// reply. Frames get no bridge, so a framed copy of the page does nothing.
constexpr std::string_view PLACEHOLDER_SCRIPT = R"(const out = document.getElementById('primary');
const ipc = window.__TEZGARO_IPC__;
if (ipc && out) {
  ipc.invoke('start_primary_service', { options: { exposeLan: false } })
    .then((reply) => { out.textContent = 'Ana kasa hazır: ' + JSON.stringify(reply); })
    .catch((error) => { out.textContent = 'Ana kasa başlatılamadı: ' + JSON.stringify(error); });
}
)";

std::string content_security_policy() {
    return std::string(
        "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; "
        "font-src 'self' data:; connect-src 'self' ipc: http://ipc.localhost http:; base-uri 'self'; "
        "form-action 'none'; object-src 'none'");
}

}  // namespace

Asset make_asset(std::string_view plain, std::string mime) {
    std::string stored(BrotliEncoderMaxCompressedSize(plain.size()), '\0');
    size_t size = stored.size();
    BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_DEFAULT_MODE, plain.size(),
                          reinterpret_cast<const uint8_t*>(plain.data()), &size,
                          reinterpret_cast<uint8_t*>(stored.data()));
    stored.resize(size);
    return Asset{std::move(stored), plain.size(), std::move(mime)};
}

AppContext make_placeholder_app_context() {
    AppContext context;
    context.config = {"Tezgaro POS", std::string(build_settings::APP_VERSION), std::string(build_settings::IDENTIFIER)};
    context.window = {"main", "index.html", "Tezgaro POS", 800, 600};
    context.csp = content_security_policy();
    context.facilities = {std::string(build_settings::DEEP_LINK_SCHEME),
                          "https://" + std::string(build_settings::UPDATE_HOST) +
                              "/pos/updates/latest-{{target}}-{{arch}}.json",
                          std::string(build_settings::UPDATE_PUBKEY), "passive"};
    context.capabilities.assign(MAIN_WINDOW_GRANTS.begin(), MAIN_WINDOW_GRANTS.end());
    context.assets.emplace("/index.html", make_asset(PLACEHOLDER_PAGE, "text/html"));
    context.assets.emplace("/primary.js", make_asset(PLACEHOLDER_SCRIPT, "text/javascript"));
    return context;
}

}  // namespace tezgaro::app
