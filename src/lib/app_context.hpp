// What the shell needs before it opens anything: the application's name and version, the one window, the page's
// content-security policy, the facilities' settings, the window's grants and the front end's files. Built once
// at start-up on the large-stack thread and read-only afterwards.
#pragma once

#include "lib/capabilities.hpp"

#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace tezgaro::app {

struct AppConfig {
    std::string product_name;
    std::string version;
    std::string identifier;
};

struct WindowSettings {
    std::string label;
    std::string page;  // a key of the asset table
    std::string title;
    int width = 0;
    int height = 0;
};

struct FacilitySettings {
    std::string deep_link_scheme;
    std::string update_endpoint;
    std::string update_pubkey;
    std::string install_mode;
    // The certificates the update feed is checked against; empty: the system's store. Only test programs set it.
    std::string update_ca_file;
};

// One front-end file: stored Brotli-compressed, served decompressed.
struct Asset {
    std::string stored;
    size_t plain_size = 0;
    std::string mime;
};

struct AppContext {
    AppConfig config;
    WindowSettings window;
    std::string csp;
    FacilitySettings facilities;
    std::vector<CapabilityGrant> capabilities;  // of the window `main`
    std::map<std::string, Asset, std::less<>> assets;
};

// The page the program shows until the generated front end is built in: one page, the real settings.
AppContext make_placeholder_app_context();

// Compresses `plain` for the asset table.
Asset make_asset(std::string_view plain, std::string mime);

}  // namespace tezgaro::app
