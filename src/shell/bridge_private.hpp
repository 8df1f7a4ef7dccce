// The command bridge inside the page: a script set at document start in the top frame only, a script-message
// handler with reply, and the events sent to the page as arguments of a fixed function (no script text is ever
// built from data).
#pragma once

#include "commands/dispatch.hpp"
#include "lib/app_context.hpp"
#include "lib/facility_calls.hpp"

#include <webkit2/webkit2.h>

#include <string>
#include <string_view>

namespace tezgaro::shell {

struct Bridge {
    const lib::AppContext* context;
    const commands::CommandBodies* bodies;
    commands::AppHandle* app;
    lib::FacilityHost* host;
    WebKitWebView* view;
    const lib::ExtraFacility* extra;  // null outside the test build
};

inline constexpr const char* BRIDGE_HANDLER = "tezgaro";

// Adds the script and the handler to the view's content manager; `bridge` lives as long as the view.
void install_bridge(WebKitUserContentManager* manager, Bridge* bridge);

// Hands one event to the page's listeners; on the GTK thread. A page without the bridge ignores it.
void deliver_event(WebKitWebView* view, std::string_view name, const std::string& payload_json);

// Whether `uri` is a page of the app scheme's host, the only pages the bridge answers and the main frame shows.
bool is_app_uri(std::string_view uri);

}  // namespace tezgaro::shell
