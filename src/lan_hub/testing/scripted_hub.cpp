/*
 * Plays a LAN hub start from a script: start() either fails with the error its mode selects or
 * fits a LanServer with recording parts, and stop() takes those parts away again. backend() wraps
 * both in callbacks that keep the ScriptedHub alive. A started server's runtime holds a shared
 * counter up by one, so running() follows the life of that object rather than the number of stop()
 * calls. In cloud mode with workers requested, the control put on the server is also kept for
 * last_cloud(), where a test can make it busy and count its runs.
 */
#include "lan_hub/testing/scripted_hub.hpp"

#include "backend/remote/remote_sync_url.hpp"
#include "common/text.hpp"

#include <array>
#include <chrono>
#include <thread>
#include <utility>

namespace tezgaro::lan_hub::testing {

namespace {

using E = LanHubStartError;

// SCRIPTED_MODES in the header lists the same names by hand, so a new mode needs both. The size
// must match the rows: a spare entry would be an empty name that maps to ok, the enum's zero
// value.
constexpr std::array<std::pair<std::string_view, ScriptedMode>, 7> MODE_NAMES = {{
    {"ok", ScriptedMode::ok},
    {"previous-holder", ScriptedMode::previous_holder},
    {"store-open", ScriptedMode::store_open},
    {"port", ScriptedMode::port_not_responding},
    {"slow", ScriptedMode::slow},
    {"mute", ScriptedMode::mute},
    {"cloud", ScriptedMode::cloud},
}};

// Counts itself in when built and out when destroyed, so a server dropped without stop() still
// lowers the count. It shares ownership of the counter, which lets a runtime outlive the
// ScriptedHub that made it.
class CountedRuntime final : public HubRuntime {
public:
    explicit CountedRuntime(std::shared_ptr<std::atomic<int>> running) : running_(std::move(running)) { ++*running_; }
    ~CountedRuntime() override { --*running_; }

private:
    std::shared_ptr<std::atomic<int>> running_;
};

class RecordingReplication final : public CloudReplication {
public:
    std::expected<void, backend::RemoteSyncError> start_cloud_sync(
        std::optional<backend::RemoteSyncTarget> target) override {
        if (!target) return {};
        // The URL is checked but no sync begins; a refused URL comes back with the checker's own
        // error.
        auto checked = backend::check_remote_sync_url(target->url, backend::PlainHttp::loopback_only);
        if (!checked) return std::unexpected(checked.error());
        return {};
    }
};

}  // namespace

std::optional<ScriptedMode> scripted_mode_named(std::string_view name) {
    for (const auto& [text, mode] : MODE_NAMES) {
        if (text == name) return mode;
    }
    return std::nullopt;
}

// The checks run in the order URL, token, location, so settings with several faults report the
// first. A failure returns before published_ is touched, which leaves the earlier settings on
// record.
std::expected<void, LanHubStartError> RecordingCloudControl::reconfigure(
    std::optional<primary_workers::cloud::CloudControlConfig> config) {
    using Reason = E::RemoteSyncSettings::Reason;
    if (config) {
        if (auto checked = backend::check_remote_sync_url(config->baseUrl, backend::PlainHttp::loopback_only);
            !checked) {
            return std::unexpected(E{E::RemoteSyncSettings{checked.error()}});
        }
        // Trimming is for the test alone: a token of spaces counts as empty, but an accepted one
        // is stored as given.
        if (common::trim(config->deviceToken).empty()) {
            return std::unexpected(E{E::RemoteSyncSettings{Reason::EmptyDeviceToken}});
        }
        if (common::trim(config->locationId).empty()) {
            return std::unexpected(E{E::RemoteSyncSettings{Reason::EmptyLocationId}});
        }
    }
    std::lock_guard lock(m_);
    // An absent config still engages the outer optional, so published() can tell settings that
    // were cleared from none published yet.
    published_ = std::move(config);
    return {};
}

// The caller must hold m_. Three triggers during a busy spell leave runs as it was and add a
// single run when the spell ends.
void RecordingCloudControl::notify(Job& job) {
    if (busy_) {
        job.pending = true;
    } else {
        ++job.runs;
    }
}

void RecordingCloudControl::trigger_check() {
    std::lock_guard lock(m_);
    notify(check_);
}

void RecordingCloudControl::trigger_heartbeat() {
    std::lock_guard lock(m_);
    notify(heartbeat_);
}

void RecordingCloudControl::wake() {
    std::lock_guard lock(m_);
    // Counted even while busy; unlike the two jobs, wakes are neither held back nor merged.
    ++wakes_;
}

void RecordingCloudControl::set_busy(bool busy) {
    std::lock_guard lock(m_);
    busy_ = busy;
    if (busy) return;
    for (Job* job : {&check_, &heartbeat_}) {
        // The flag is read and cleared in one step, so a second set_busy(false) does not count the
        // same request again.
        if (std::exchange(job->pending, false)) ++job->runs;
    }
}

int RecordingCloudControl::check_runs() const {
    std::lock_guard lock(m_);
    return check_.runs;
}

int RecordingCloudControl::heartbeat_runs() const {
    std::lock_guard lock(m_);
    return heartbeat_.runs;
}

int RecordingCloudControl::wakes() const {
    std::lock_guard lock(m_);
    return wakes_;
}

std::optional<std::optional<primary_workers::cloud::CloudControlConfig>> RecordingCloudControl::published() const {
    std::lock_guard lock(m_);
    return published_;
}

std::shared_ptr<ScriptedHub> ScriptedHub::make(ScriptedMode mode) {
    // The constructor is private, so make_shared cannot reach it. Ownership by a shared_ptr is
    // what makes shared_from_this() in backend() work.
    return std::shared_ptr<ScriptedHub>(new ScriptedHub(mode));
}

LanHubBackend ScriptedHub::backend() {
    auto self = shared_from_this();
    return {.start = [self](LanServer& server, const std::filesystem::path&, uint16_t port,
                            const LanHubStartOptions& options) { return self->start(server, port, options); },
            .stop = [self](LanServer& server) { self->stop(server); }};
}

std::expected<void, LanHubStartError> ScriptedHub::start(LanServer& server, uint16_t port,
                                                         const LanHubStartOptions& options) {
    // The count and the options are recorded before the mode is applied, so a failed or still
    // muted start shows up in them too.
    ++starts_;
    {
        std::lock_guard lock(m_);
        options_ = options;
    }
    switch (mode_) {
        case ScriptedMode::previous_holder:
            return std::unexpected(E{E::PreviousServerHoldsDatabase{}});
        case ScriptedMode::store_open:
            return std::unexpected(E{E::StoreOpen{"kilitli"}});
        case ScriptedMode::port_not_responding:
            return std::unexpected(E{E::PortNotResponding{port}});
        case ScriptedMode::mute: {
            std::unique_lock lock(m_);
            // Waiting gives up m_, so last_options() and release_mute() can run meanwhile. The
            // release is lasting: a later mute start passes straight through.
            muted_.wait(lock, [this] { return mute_released_; });
            return std::unexpected(E{E::PortNotResponding{port}});
        }
        case ScriptedMode::slow:
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            break;
        case ScriptedMode::ok:
        case ScriptedMode::cloud:
            break;
    }
    // Without a device id the generation is dropped too, and the identity is reset with no key.
    std::optional<HubKey> key;
    if (options.device_id) key = HubKey{options.generation, *options.device_id};
    server.reset_identity(key, options.platform_device_id);
    server.install_cloud_replication(std::make_shared<RecordingReplication>());
    if (mode_ == ScriptedMode::cloud && options.start_workers) {
        // Shared between server and hub, so a test can still read the counts after stop() has
        // reset the server's pointer.
        auto cloud = std::make_shared<RecordingCloudControl>();
        server.cloud_control = cloud;
        std::lock_guard lock(m_);
        cloud_ = std::move(cloud);
    }
    // The failing modes have returned by now, so a failed start is not counted as running.
    server.runtime = std::make_unique<CountedRuntime>(running_counter_);
    server.set_registration_listener(nullptr);
    return {};
}

void ScriptedHub::stop(LanServer& server) {
    ++stops_;
    server.cloud_control.reset();
    server.install_cloud_replication(nullptr);
    server.runtime.reset();
}

std::optional<LanHubStartOptions> ScriptedHub::last_options() const {
    std::lock_guard lock(m_);
    return options_;
}

std::shared_ptr<RecordingCloudControl> ScriptedHub::last_cloud() const {
    std::lock_guard lock(m_);
    return cloud_;
}

void ScriptedHub::release_mute() {
    {
        // Setting the flag under the lock keeps a start that has just checked it, but does not
        // wait yet, from missing the notification.
        std::lock_guard lock(m_);
        mute_released_ = true;
    }
    muted_.notify_all();
}

}  // namespace tezgaro::lan_hub::testing
