// The application as the commands see it. The desktop shell implements it on its window and event loop; the
// headless harness implements it for tests and scripts.
#pragma once

#include "commands/states.hpp"
#include "common/async/blocking_pool.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/json/value.hpp>

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace tezgaro::commands {

// Why a data folder could not be resolved.
struct DataFolderError {
    std::string text;
};

class AppHandle {
public:
    virtual ~AppHandle() = default;

    // Sends an event by name to every web view. Callable from any thread; a failed send is dropped.
    virtual void emit(std::string_view event, const boost::json::value& payload) = 0;

    virtual ManagedStates& states() = 0;

    // The per-user roaming application data folder for the application's identifier, and the local one.
    virtual std::expected<std::filesystem::path, DataFolderError> app_data_dir() = 0;
    virtual std::expected<std::filesystem::path, DataFolderError> app_local_data_dir() = 0;

    // Opens the URL with the system's default handler without waiting for it; the error is the system's text.
    virtual std::expected<void, std::string> open_url(std::string_view url) = 0;

    // The asynchronous runtime: asynchronous commands run on its executor, blocking bodies on its pool.
    virtual boost::asio::any_io_executor executor() = 0;
    virtual common::async::BlockingPool& blocking_pool() = 0;
    // Where a server the application runs spreads its connections; none: on its executor.
    virtual std::vector<boost::asio::any_io_executor> connection_executors() { return {}; }
};

}  // namespace tezgaro::commands
