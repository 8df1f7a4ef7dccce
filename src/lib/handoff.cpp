/*
 * Takes deep links in and keeps the one that is a hand-off URL for the front end. An event payload
 * is read as a list, the list is narrowed to one URL, and that URL goes both into the pending slot
 * and out as an event. The command attached at the end reads the slot, so the front end can also
 * ask for a URL by itself.
 */
#include "lib/handoff.hpp"

#include "build_settings.hpp"
#include "common/json.hpp"
#include "common/record.hpp"
#include "lib/url_characters_private.hpp"
#include "lib/web_url.hpp"

#include <boost/json/string.hpp>

namespace tezgaro::lib {

bool is_account_handoff_url(std::string_view text) {
    if (text.size() > HANDOFF_URL_LIMIT || has_control_or_white_space(text)) return false;
    if (text.find('#') != std::string_view::npos) return false;
    const std::string prefix = std::string(build_settings::DEEP_LINK_SCHEME) + ":/handoff";
    if (!text.starts_with(prefix)) return false;
    // What follows the prefix decides: ":/handoff?code=1" passes, while ":/handoffs" and
    // ":/handoff/x" do not.
    return text.size() == prefix.size() || text[prefix.size()] == '?';
}

std::optional<std::string> pick_account_handoff_url(std::span<const std::string> urls) {
    std::optional<std::string> chosen;
    for (const auto& url : urls) {
        auto written = normalise_non_special_url(url);
        // The check runs on the rewritten text, since that is what is kept and sent. A later match
        // replaces an earlier one.
        if (written && is_account_handoff_url(*written)) chosen = std::move(written);
    }
    return chosen;
}

void deliver_account_handoff(commands::AppHandle& app, std::span<const std::string> urls) {
    auto chosen = pick_account_handoff_url(urls);
    if (!chosen) return;
    // The slot is filled before the event goes out, so a listener that reacts by asking for the
    // pending URL can find it there.
    app.states().app.pending_handoff.replace(*chosen);
    app.emit(HANDOFF_EVENT, boost::json::string(*chosen));
}

std::optional<std::vector<std::string>> read_deep_link_payload(std::string_view payload) {
    auto urls = common::json::decode<std::vector<std::string>>(payload);
    if (!urls) return std::nullopt;
    return std::move(*urls);
}

void on_deep_link_event(commands::AppHandle& app, std::string_view payload) {
    if (auto urls = read_deep_link_payload(payload)) deliver_account_handoff(app, *urls);
}

void attach_handoff_bodies(commands::CommandBodies& bodies) {
    bodies.attach("take_pending_account_handoff", [](commands::CommandCall& call) -> commands::CommandResult {
        auto pending = call.app.states().app.pending_handoff.take();
        // No waiting hand-off is answered with null and is not an error.
        if (!pending) return boost::json::value(nullptr);
        return boost::json::value(boost::json::string(*pending));
    });
}

}  // namespace tezgaro::lib
