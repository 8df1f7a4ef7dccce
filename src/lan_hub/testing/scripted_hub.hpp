// A LAN hub for failure tests: each start error, a slow or a mute start, and a recording cloud link whose Cloud
// worker can be made busy. It serves nothing; it counts what runs, so tests see any server nobody holds.
#pragma once

#include "lan_hub/lan_server.hpp"

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tezgaro::lan_hub::testing {

enum class ScriptedMode {
    ok,                   // starts at once
    previous_holder,      // PreviousServerHoldsDatabase
    store_open,           // StoreOpen
    port_not_responding,  // PortNotResponding
    slow,                 // starts after a pause
    mute,                 // gives no answer until released, then PortNotResponding
    cloud,                // starts with a recording cloud link
};

std::optional<ScriptedMode> scripted_mode_named(std::string_view name);
inline constexpr std::string_view SCRIPTED_MODES = "ok, previous-holder, store-open, port, slow, mute, cloud";

// The cloud link as the commands reach it: checks like the real one, records what was published and how often
// each job ran. A busy worker keeps one pending notification per job and runs it once when it is free again.
class RecordingCloudControl final : public CloudControl {
public:
    std::expected<void, LanHubStartError> reconfigure(
        std::optional<primary_workers::cloud::CloudControlConfig> config) override;
    void trigger_check() override;
    void trigger_heartbeat() override;
    void wake() override;

    void set_busy(bool busy);
    int check_runs() const;
    int heartbeat_runs() const;
    int wakes() const;
    // The published settings: none before the first success; then the config or its absence.
    std::optional<std::optional<primary_workers::cloud::CloudControlConfig>> published() const;

private:
    struct Job {
        int runs = 0;
        bool pending = false;
    };
    void notify(Job& job);

    mutable std::mutex m_;
    bool busy_ = false;                                                                   // guarded by m_
    Job check_;                                                                           // guarded by m_
    Job heartbeat_;                                                                       // guarded by m_
    int wakes_ = 0;                                                                       // guarded by m_
    std::optional<std::optional<primary_workers::cloud::CloudControlConfig>> published_;  // guarded by m_
};

class ScriptedHub : public std::enable_shared_from_this<ScriptedHub> {
public:
    static std::shared_ptr<ScriptedHub> make(ScriptedMode mode);

    LanHubBackend backend();

    int starts() const { return starts_; }
    int stops() const { return stops_; }
    // Started servers that have not been stopped or released.
    int running() const { return running_; }
    std::optional<LanHubStartOptions> last_options() const;
    std::shared_ptr<RecordingCloudControl> last_cloud() const;
    // Lets a mute start answer.
    void release_mute();

private:
    explicit ScriptedHub(ScriptedMode mode) : mode_(mode) {}
    std::expected<void, LanHubStartError> start(LanServer& server, uint16_t port, const LanHubStartOptions& options);
    void stop(LanServer& server);

    const ScriptedMode mode_;
    std::atomic<int> starts_{0};
    std::atomic<int> stops_{0};
    std::shared_ptr<std::atomic<int>> running_counter_ = std::make_shared<std::atomic<int>>(0);
    std::atomic<int>& running_ = *running_counter_;
    mutable std::mutex m_;
    std::condition_variable muted_;
    bool mute_released_ = false;                    // guarded by m_
    std::optional<LanHubStartOptions> options_;     // guarded by m_
    std::shared_ptr<RecordingCloudControl> cloud_;  // guarded by m_
};

}  // namespace tezgaro::lan_hub::testing
