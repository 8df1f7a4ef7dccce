/*
 * Builds the two ends of the cloud link and moves settings, triggers and state between them. The
 * handle checks and publishes settings and sends triggers; the control receives both and records
 * the link's state. make_cloud_control joins them through a watched value, two channels of one
 * slot and a state cell that both own. State changes are stored under the cell's lock and reported
 * to the listener after it is released.
 */
#include "primary_workers/cloud/control.hpp"

#include "backend/remote/platform_client_error.hpp"
#include "backend/remote/remote_sync_url.hpp"

#include <common/text.hpp>

#include <mutex>

namespace tezgaro::primary_workers::cloud {

// The checks run in order and the first refusal is returned, so a bad address hides an empty
// token. Trimming serves only the test for emptiness; the published texts keep their spaces.
std::expected<void, CloudConfigError> CloudHandle::configure(std::optional<CloudControlConfig> config) {
    if (config) {
        if (auto checked = backend::check_remote_sync_url(config->baseUrl, backend::PlainHttp::loopback_only);
            !checked) {
            return std::unexpected(CloudConfigError{CloudConfigError::Kind::RemoteSync, checked.error()});
        }
        if (common::trim(config->deviceToken).empty()) {
            return std::unexpected(CloudConfigError{CloudConfigError::Kind::EmptyDeviceToken});
        }
        if (common::trim(config->locationId).empty()) {
            return std::unexpected(CloudConfigError{CloudConfigError::Kind::EmptyLocationId});
        }
    }
    // Publishing comes last because it moves the settings away. None is published too, which is
    // how the worker learns that the link has no configuration.
    config_.send(std::move(config));
    return {};
}

// A full channel already holds a trigger that the worker has yet to take, so the failed send loses
// nothing and its result is dropped.
void CloudHandle::trigger_check() { (void)check_.try_send(Trigger{}); }
void CloudHandle::trigger_heartbeat() { (void)heartbeat_.try_send(Trigger{}); }

CloudState CloudHandle::state() const {
    std::shared_lock lock(state_->mutex);
    return state_->state;
}

CloudState CloudControl::current_state() const {
    std::shared_lock lock(state->mutex);
    return state->state;
}

// The old state is swapped out under the lock, so the comparison below uses exactly the value this
// call replaced.
void CloudControl::set_state(CloudState next, std::optional<std::string> detail) {
    CloudState previous;
    {
        std::unique_lock lock(state->mutex);
        previous = std::exchange(state->state, next);
    }
    // A repeated state with a detail still goes out, so a second failure in the same state can
    // bring its own text.
    if (previous == next && !detail) return;
    if (listener) (*listener)(next, detail);
}

// Both deadlines count from one reading of the clock. With the default intervals, at second 100
// and a token valid until 130, the state is active and both fall at 160. With a token valid until
// exactly 100 it is offline, and only the setup at 160 remains.
std::pair<common::async::Clock::time_point, std::optional<common::async::Clock::time_point>>
CloudControl::after_heartbeat() {
    const auto now = clocks.clock.now();
    const bool active = token_valid_until && now < *token_valid_until;
    set_state(active ? CloudState::active : CloudState::offline);
    std::optional<common::async::Clock::time_point> heartbeat;
    if (active) heartbeat = now + intervals.heartbeat;
    return {now + intervals.retry, heartbeat};
}

// The control must subscribe before the sender is moved into the handle. The state cell is copied
// into the control first and moved into the handle afterwards, so both share one cell.
std::pair<CloudControl, std::shared_ptr<CloudHandle>> make_cloud_control(CloudControlParts parts) {
    ConfigSender config(std::nullopt);
    auto check = common::async::make_channel<Trigger>(1);
    auto heartbeat = common::async::make_channel<Trigger>(1);
    auto state = std::make_shared<CloudStateCell>();
    CloudControl control{.intervals = parts.intervals,
                         .token_valid_until = std::nullopt,
                         .last_manual_check = std::nullopt,
                         .platform = std::move(parts.platform),
                         .hub = std::move(parts.hub),
                         .listener = std::move(parts.listener),
                         .config = config.subscribe(),
                         .check_trigger = std::move(check.receiver),
                         .heartbeat_trigger = std::move(heartbeat.receiver),
                         .state = state,
                         .halted = false,
                         .clocks = std::move(parts.clocks)};
    auto handle = std::make_shared<CloudHandle>(std::move(config), std::move(check.sender), std::move(heartbeat.sender),
                                                std::move(state));
    return {std::move(control), std::move(handle)};
}

// A client that cannot be built, for instance over its CA file, ends this with a text and leaves
// neither control nor handle.
std::expected<std::pair<CloudControl, std::shared_ptr<CloudHandle>>, std::string> cloud_control_from_config(
    boost::asio::any_io_executor executor, std::shared_ptr<CloudHubPort> hub,
    std::shared_ptr<CloudStateListener> listener, CloudClocks clocks, std::optional<std::string> ca_file) {
    common::http::ClientOptions options;
    options.ca_file = std::move(ca_file);
    auto client = common::http::Client::create(std::move(executor), std::move(options));
    if (!client) {
        return std::unexpected(
            backend::PlatformClientError{backend::PlatformClientError::Kind::ClientNotBuilt, client.error().message}
                .text());
    }
    return make_cloud_control({.platform = std::make_shared<HttpPlatformPort>(std::move(*client)),
                               .hub = std::move(hub),
                               .listener = std::move(listener),
                               .intervals = {},
                               .clocks = std::move(clocks)});
}

}  // namespace tezgaro::primary_workers::cloud
