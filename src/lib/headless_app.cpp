#include "lib/headless_app.hpp"

#include "build_settings.hpp"
#include "lib/url_opener.hpp"

#include <cstdlib>

namespace tezgaro::lib {

std::expected<std::filesystem::path, commands::DataFolderError> resolve_user_data_folder() {
    std::filesystem::path base;
    const char* xdg = std::getenv("XDG_DATA_HOME");
    const char* home = std::getenv("HOME");
    // A relative XDG_DATA_HOME is not valid and is ignored.
    if (xdg != nullptr && std::filesystem::path(xdg).is_absolute()) {
        base = xdg;
    } else if (home != nullptr && *home != '\0') {
        base = std::filesystem::path(home) / ".local" / "share";
    } else {
        return std::unexpected(
            commands::DataFolderError{"Uygulama veri klasörü bulunamadı: XDG_DATA_HOME ve HOME tanımlı değil"});
    }
    return base / std::string(build_settings::IDENTIFIER);
}

HeadlessApp::HeadlessApp(HeadlessOptions options)
    : options_(std::move(options)),
      runtime_(common::async::RuntimeOptions{.threads = options_.runtime_threads,
                                             .connection_loops = options_.connection_loops}) {}

// The LAN server's connections and workers run on the runtime: the server goes while the runtime still runs, so
// its stop does not wait for tasks that can no longer end.
HeadlessApp::~HeadlessApp() {
    states_.app.lan_server.take();
    states_.app.primary_mdns.take();
    states_.app.satellite_mdns.take();
}

void HeadlessApp::emit(std::string_view event, const boost::json::value& payload) {
    if (options_.on_event) options_.on_event(event, payload);
}

std::expected<std::filesystem::path, commands::DataFolderError> HeadlessApp::app_data_dir() {
    if (options_.data_folder) return *options_.data_folder;
    return resolve_user_data_folder();
}

std::expected<std::filesystem::path, commands::DataFolderError> HeadlessApp::app_local_data_dir() {
    return app_data_dir();
}

std::expected<void, std::string> HeadlessApp::open_url(std::string_view url) {
    if (options_.open_url) return options_.open_url(url);
    return open_with_default_handler(url);
}

}  // namespace tezgaro::lib
