// The one application of the test process: the event handle is stored once per process, so every test that
// starts a link or rings hands over this one and reads the events it recorded.
#pragma once

#include "common/json.hpp"
#include "lib/headless_app.hpp"

#include <mutex>
#include <string>
#include <vector>

namespace tezgaro::lib::caller_id::caller_id_testing {

class RecordingApp {
public:
    static RecordingApp& instance() {
        // Never destroyed: the library's thread may outlive the tests.
        static RecordingApp* app = new RecordingApp;
        return *app;
    }

    commands::AppHandle& handle() { return handle_; }

    // The events since the last call, each "NAME JSON".
    std::vector<std::string> take() {
        std::lock_guard lock(m_);
        return std::exchange(events_, {});
    }

private:
    RecordingApp()
        : handle_(lib::HeadlessOptions{.data_folder = std::filesystem::temp_directory_path(),
                                       .on_event = [this](std::string_view event, const boost::json::value& payload) {
                                           std::lock_guard lock(m_);
                                           events_.push_back(
                                               std::string(event) + " " +
                                               common::json::to_string(payload, common::json::MemberOrder::as_stored));
                                       }}) {}

    std::mutex m_;
    std::vector<std::string> events_;  // guarded by m_
    lib::HeadlessApp handle_;
};

}  // namespace tezgaro::lib::caller_id::caller_id_testing
