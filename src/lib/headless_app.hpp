// The application without a window: the runtime (an executor run by a few threads and the blocking pool), the
// managed states and the data folders, with events handed to a callback. Tests and tezgaro-cmd run the real
// dispatcher and bodies on it.
#pragma once

#include "commands/app_handle.hpp"
#include "lib/app_runtime.hpp"

#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

namespace tezgaro::lib {

// $XDG_DATA_HOME (when absolute) or ~/.local/share, and the application's identifier below it.
std::expected<std::filesystem::path, commands::DataFolderError> resolve_user_data_folder();

struct HeadlessOptions {
    // The data folder (roaming and local alike); resolved from the environment when absent.
    std::optional<std::filesystem::path> data_folder;
    // Called for every event, from whichever thread sends it.
    std::function<void(std::string_view event, const boost::json::value& payload)> on_event;
    // Opens a URL; the desktop's default handler when absent.
    std::function<std::expected<void, std::string>(std::string_view url)> open_url;
    size_t runtime_threads = 2;
    size_t connection_loops = 0;  // see common::async::RuntimeOptions
};

class HeadlessApp final : public commands::AppHandle {
public:
    explicit HeadlessApp(HeadlessOptions options);
    // The LAN server and an announcement still held use the runtime: they go while it still runs.
    ~HeadlessApp() override;

    // Nothing more runs on the runtime; calls still waiting on it are answered as cancelled when the application
    // ends.
    void stop_runtime() { runtime_.stop(); }

    void emit(std::string_view event, const boost::json::value& payload) override;
    commands::ManagedStates& states() override { return states_; }
    std::expected<std::filesystem::path, commands::DataFolderError> app_data_dir() override;
    std::expected<std::filesystem::path, commands::DataFolderError> app_local_data_dir() override;
    std::expected<void, std::string> open_url(std::string_view url) override;
    boost::asio::any_io_executor executor() override { return runtime_.executor(); }
    common::async::BlockingPool& blocking_pool() override { return runtime_.blocking_pool(); }
    std::vector<boost::asio::any_io_executor> connection_executors() override {
        return runtime_.connection_executors();
    }

private:
    HeadlessOptions options_;
    commands::ManagedStates states_;
    AppRuntime runtime_;  // last: stopped first, before the states its calls use
};

}  // namespace tezgaro::lib
