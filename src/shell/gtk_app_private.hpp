// The application as the commands and facilities see it, on the GTK main loop: events go to every web view
// through the main context from any thread; window operations and restart act on the window `main`.
#pragma once

#include "commands/app_handle.hpp"
#include "commands/dispatch.hpp"
#include "lib/app_context.hpp"
#include "lib/app_runtime.hpp"
#include "lib/deep_links.hpp"
#include "lib/facility_calls.hpp"
#include "lib/restart.hpp"
#include "lib/single_instance.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <vector>

namespace tezgaro::shell {

class GtkApp final : public commands::AppHandle, public lib::FacilityHost {
public:
    GtkApp(lib::LaunchInfo launch, std::unique_ptr<lib::FirstInstance> instance, bool automation);
    ~GtkApp() override;

    // AppHandle
    void emit(std::string_view event, const boost::json::value& payload) override;
    commands::ManagedStates& states() override { return states_; }
    std::expected<std::filesystem::path, commands::DataFolderError> app_data_dir() override;
    std::expected<std::filesystem::path, commands::DataFolderError> app_local_data_dir() override;
    std::expected<void, std::string> open_url(std::string_view url) override;
    boost::asio::any_io_executor executor() override { return runtime_->executor(); }
    common::async::BlockingPool& blocking_pool() override { return runtime_->blocking_pool(); }
    std::vector<boost::asio::any_io_executor> connection_executors() override {
        return runtime_->connection_executors();
    }

    // FacilityHost
    void set_fullscreen(bool on) override;
    bool is_fullscreen() override { return fullscreen_; }
    std::expected<void, std::string> restart() override;
    std::expected<std::filesystem::path, std::string> local_data_folder() override;
    lib::updater::Updater* updater() override { return updater_.get(); }

    // Opens the window `main` with its web view and loads the page.
    void open_main_window(const lib::AppContext& context, const commands::CommandBodies& bodies,
                          const lib::ExtraFacility* extra);
    // After the loop: stops the primary service (announcement, hub, workers), then the runtime, which waits for
    // every running command. Harmless a second time.
    void shut_down();
    // Starts hearing later copies; `on_message` runs on the listener's thread.
    void hear_other_copies(lib::FirstInstance::OnMessage on_message);
    // A second copy's arguments, on the GTK thread: its deep link first, then the window to the front.
    void on_second_instance(const lib::SecondInstanceMessage& message, lib::DeepLinks& links);

    // Every web view events go to (only `main` in this program).
    const std::vector<WebKitWebView*>& web_views() const { return views_; }
    WebKitWebView* main_view() const { return views_.empty() ? nullptr : views_.front(); }

private:
    void reclaim_instance();

    commands::ManagedStates states_;
    lib::LaunchInfo launch_;
    std::unique_ptr<lib::FirstInstance> instance_;
    lib::FirstInstance::OnMessage on_message_;
    bool automation_;
    GtkWidget* window_ = nullptr;
    std::vector<WebKitWebView*> views_;
    bool fullscreen_ = false;
    std::shared_ptr<lib::updater::Updater> updater_;  // holds nothing of the runtime between its calls
    std::unique_ptr<lib::AppRuntime> runtime_;        // stopped first, before the states its calls use
};

}  // namespace tezgaro::shell
