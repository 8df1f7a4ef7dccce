// What the shell needs before it opens anything: the application's name and version, the one window, the page's
// content-security policy, the facilities' settings, the window's grants and the front end's files. Built once
// at start-up on the large-stack thread and read-only afterwards.
#pragma once

#include "lib/asset_codec.hpp"
#include "lib/capabilities.hpp"

#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace tezgaro::lib {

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

struct AppContext {
    AppConfig config;
    WindowSettings window;
    std::string csp;
    FacilitySettings facilities;
    std::vector<CapabilityGrant> capabilities;  // of the window `main`
    std::map<std::string, Asset, std::less<>> assets;
};

// The shipped context: the build's settings and the front end's files embedded when the program was built.
AppContext make_app_context();

}  // namespace tezgaro::lib
