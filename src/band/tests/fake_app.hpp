// An application handle with only what the gateway's start reads: the managed states and the data folder.
#pragma once

#include "commands/app_handle.hpp"

#include <filesystem>
#include <optional>

namespace tezgaro::wristband::testing {

// Holds its own states, so two instances in one test stand for two separate programs.
class FakeApp final : public commands::AppHandle {
public:
    explicit FakeApp(std::optional<std::filesystem::path> data_folder) : folder_(std::move(data_folder)) {}
    void emit(std::string_view, const boost::json::value&) override {}
    commands::ManagedStates& states() override { return states_; }
    std::expected<std::filesystem::path, commands::DataFolderError> app_data_dir() override {
        // Without a folder the gateway's candidate list holds only the path named by the
        // environment.
        if (!folder_) return std::unexpected(commands::DataFolderError{"no folder"});
        return *folder_;
    }
    std::expected<std::filesystem::path, commands::DataFolderError> app_local_data_dir() override {
        return app_data_dir();
    }
    std::expected<void, std::string> open_url(std::string_view) override { return {}; }
    // An empty executor is enough, since the gateway runs on a loop it makes itself.
    boost::asio::any_io_executor executor() override { return {}; }
    // There is no pool to hand out, so code that comes to ask for one ends the test program at
    // once.
    common::async::BlockingPool& blocking_pool() override { std::abort(); }

private:
    std::optional<std::filesystem::path> folder_;
    commands::ManagedStates states_;
};

}  // namespace tezgaro::wristband::testing
