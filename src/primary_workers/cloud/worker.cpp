/*
 * One coroutine waits for six events and answers each with a new configuration, a heartbeat or a
 * fresh token round. A token round asks the platform for a grant, installs it in the hub as the
 * replication target and sends a heartbeat; its outcome becomes the link's state and the two
 * deadlines that the loop waits on next. CloudControl carries what outlasts a round: how long the
 * token holds, whether the link is halted, and when a check was last asked for. Until a
 * configuration is applied, and while the link is halted, due work and requests are ignored.
 */
#include "primary_workers/cloud/worker.hpp"

#include "backend/remote/ca_file.hpp"
#include "primary_workers/cloud/policy_private.hpp"

#include <common/async/select.hpp>
#include <common/log.hpp>
#include <common/text.hpp>

namespace tezgaro::primary_workers::cloud {

namespace {

namespace async = common::async;
using Kind = PlatformError::Kind;

// The worker's console lines, one table.
enum class Line : uint8_t { BadCloudAddress, InstallFailed, TokenFailed, HeartbeatFailed };
// Indexed by the value of Line, so both must keep the same order and length.
constexpr std::string_view LINE_PREFIXES[] = {
    "Geçersiz bulut adresi: ",
    "Bulut senkron hedefi kurulamadı: ",
    "Bulut senkron belirteci alınamadı: ",
    "Cihaz kalp atışı gönderilemedi: ",
};

void log(Line line, std::string_view text) {
    common::log_line(common::LogLevel::warn, CLOUD_TAG,
                     std::string(LINE_PREFIXES[static_cast<size_t>(line)]) + std::string(text));
}

// The configuration is published untrimmed, so it is cleaned at each use. Blanks go first,
// otherwise a slash before a trailing blank would stay.
std::string platform_address(const CloudControlConfig& config) {
    return std::string(trim_trailing_slashes(common::trim(config.baseUrl)));
}

void remove_sync_target(CloudControl& control) {
    (void)control.hub->install_remote_sync(std::nullopt);
    // Without this, by_token_validity could go on treating the link as active after its target is
    // gone.
    control.token_valid_until.reset();
}

// after_heartbeat also sets the state: active while the token holds, offline otherwise.
Deadlines by_token_validity(CloudControl& control) {
    auto [sync, heartbeat] = control.after_heartbeat();
    return {sync, heartbeat};
}

boost::asio::awaitable<Deadlines> install_grant(CloudControl& control, const CloudControlConfig& config,
                                                const CouchTokenGrant& grant) {
    const auto now = control.clocks.clock.now();
    auto url = sync_target_url(grant.url, grant.dbName);
    // A bad address returns before the hub is touched, so a target installed earlier stays in
    // place.
    if (!url) {
        log(Line::BadCloudAddress, url.error().text());
        control.set_state(CloudState::offline);
        co_return Deadlines{now + control.intervals.retry, std::nullopt};
    }
    if (auto installed = control.hub->install_remote_sync(backend::RemoteSyncTarget{*url, grant.token}); !installed) {
        log(Line::InstallFailed, installed.error().text());
        control.set_state(CloudState::offline);
        co_return Deadlines{now + control.intervals.retry, std::nullopt};
    }
    // The expiry is a wall clock time, so the delay is worked out against wall_ms(); from there on
    // only the duration counts, added to the clock that the deadlines use.
    const auto delay = std::chrono::milliseconds(token_refresh_delay_ms(grant.expiresAt, control.clocks.wall_ms()));
    // Adding the margin back turns the renewal time into the end of validity. With an expiry ten
    // minutes ahead, the renewal is due after eight and the token counts as valid for the two
    // minutes beyond.
    control.token_valid_until = now + delay + std::chrono::milliseconds(TOKEN_EXPIRY_MARGIN_MS);
    control.set_state(CloudState::active);
    // Under carry_on a refusal returns false, so the setup cannot start itself again from within.
    co_await send_heartbeat(control, config, OnHeartbeatRefused::carry_on);
    co_return Deadlines{now + delay, now + control.intervals.heartbeat};
}

}  // namespace

boost::asio::awaitable<Deadlines> setup_sync_target(CloudControl& control, const CloudControlConfig& config) {
    // The platform is not asked for a token. The retry deadline leads back here until a new
    // configuration allows syncing.
    if (!config.canSync) {
        remove_sync_target(control);
        control.set_state(CloudState::suspended);
        co_return Deadlines{control.clocks.clock.now() + control.intervals.refusal_retry, std::nullopt};
    }
    auto grant =
        co_await control.platform->couch_token(platform_address(config), config.deviceToken, config.appVersion);
    if (grant) co_return co_await install_grant(control, config, *grant);
    // Read after the reply, so that a slow request does not shorten the wait before the next
    // attempt.
    const auto now = control.clocks.clock.now();
    const PlatformError& error = grant.error();
    switch (error.kind) {
        case Kind::Unauthorized:
            // The problem code goes along as the detail, which the listener hears even if the link
            // was already offline.
            control.set_state(CloudState::offline, error.text);
            co_return Deadlines{now + control.intervals.retry, std::nullopt};
        case Kind::Forbidden:
            // The heartbeat goes out before the target is removed, so its summary is read while
            // the target is still installed.
            co_await send_heartbeat(control, config, OnHeartbeatRefused::carry_on);
            remove_sync_target(control);
            if (error.text == "device-not-main") {
                // Halting with no deadlines leaves the loop idle; only apply_config clears the
                // flag.
                control.halted = true;
                control.set_state(CloudState::not_main);
                co_return Deadlines{};
            }
            control.set_state(error.text == "app-version-unsupported" ? CloudState::upgrade_required
                                                                      : CloudState::suspended);
            co_return Deadlines{now + control.intervals.refusal_retry, std::nullopt};
        case Kind::Conflict:
            co_await send_heartbeat(control, config, OnHeartbeatRefused::carry_on);
            break;
        case Kind::Unreachable:
            break;
        case Kind::Failed:
            log(Line::TokenFailed, error.text);
            break;
    }
    // A failed renewal does not take the link down at once: while the earlier token is valid the
    // state stays active.
    co_return by_token_validity(control);
}

// Only a forbidden reply under set_up_again gives true. With no summary from the hub nothing is
// sent, and the other failures leave the next try to the caller's schedule.
boost::asio::awaitable<bool> send_heartbeat(CloudControl& control, const CloudControlConfig& config,
                                            OnHeartbeatRefused on_refused) {
    auto summary = co_await control.hub->sync_summary();
    if (!summary) co_return false;
    HeartbeatRequest body{.sync = {.pendingChanges = summary->pendingChanges,
                                   .deniedCount = summary->docsDenied,
                                   .lastPushAt = summary->lastPushAt},
                          .terminals = std::nullopt};
    body.terminals = control.hub->active_terminals();
    auto reply = co_await control.platform->heartbeat(platform_address(config), config.deviceToken, config.appVersion,
                                                      std::move(body));
    if (reply) {
        if (reply->satellites) control.hub->set_registered(std::move(*reply->satellites));
        co_return false;
    }
    switch (reply.error().kind) {
        case Kind::Forbidden:
            co_return on_refused == OnHeartbeatRefused::set_up_again;
        case Kind::Unauthorized:
        case Kind::Conflict:
        case Kind::Unreachable:
            co_return false;
        case Kind::Failed:
            log(Line::HeartbeatFailed, reply.error().text);
            co_return false;
    }
    co_return false;
}

namespace {

// A new configuration taken: none stops the link with the cloud; one sets the sync target up anew.
boost::asio::awaitable<void> apply_config(CloudControl& control, std::optional<CloudControlConfig>& applied,
                                          Deadlines& next) {
    // A copy of its own, so a configuration published during the awaits below does not alter the
    // one in use; it wakes the loop afterwards.
    applied = control.config.borrow();
    control.halted = false;
    // The first check asked for under the new configuration is not held back by the gap from the
    // old one.
    control.last_manual_check.reset();
    if (!applied) {
        (void)control.hub->install_remote_sync(std::nullopt);
        next = {};
        control.token_valid_until.reset();
        control.set_state(CloudState::idle);
        co_return;
    }
    control.set_state(CloudState::connecting);
    next = co_await setup_sync_target(control, *applied);
}

}  // namespace

boost::asio::awaitable<void> run_cloud_worker(CloudControl control, async::WatchReceiver<bool> stop,
                                              async::Order order) {
    std::optional<CloudControlConfig> applied;
    Deadlines next;
    const auto& clock = control.clocks.clock;
    // The deadline argument is evaluated even when its event is switched off, so value_or needs
    // some value to return.
    const auto far = async::Clock::time_point::max();
    // Dereferences applied, so call it only when not idle. The captures live in the lambda object,
    // which must therefore outlast each co_await on it.
    const auto setup = [&]() -> boost::asio::awaitable<void> { next = co_await setup_sync_target(control, *applied); };
    for (;;) {
        // The position of each event is its case number below, so both must change together.
        auto woke = co_await async::select(
            order, async::changed(stop), async::changed(control.config),
            async::when(next.heartbeat.has_value(), async::deadline(clock, next.heartbeat.value_or(far))),
            async::when(next.sync.has_value(), async::deadline(clock, next.sync.value_or(far))),
            async::recv(control.heartbeat_trigger), async::recv(control.check_trigger));
        const bool idle = !applied || control.halted;
        switch (woke.index()) {
            case 0:  // the stop flag
                // Ends when the sender is gone or the flag is true; a change to false just waits
                // again.
                if (!std::get<0>(woke) || stop.borrow()) co_return;
                break;
            case 1:  // a new configuration, or the handle is gone
                if (!std::get<1>(woke)) co_return;
                co_await apply_config(control, applied, next);
                break;
            case 2:  // the heartbeat is due
                if (idle || control.current_state() != CloudState::active) {
                    // A deadline left in the past would fire again on every pass, so one that is
                    // not acted on must be cleared.
                    next.heartbeat.reset();
                } else if (co_await send_heartbeat(control, *applied, OnHeartbeatRefused::set_up_again)) {
                    co_await setup();
                } else {
                    next.heartbeat = clock.now() + control.intervals.heartbeat;
                }
                break;
            case 3:  // the sync target is due
                if (idle) {
                    next.sync.reset();
                } else {
                    co_await setup();
                }
                break;
            case 4:  // a heartbeat asked for
                if (!std::get<4>(woke)) co_return;
                // Unlike the heartbeat that falls due, this one does not need the active state,
                // and it leaves the next deadline where it was.
                if (!idle && co_await send_heartbeat(control, *applied, OnHeartbeatRefused::set_up_again))
                    co_await setup();
                break;
            case 5:  // a check asked for
                if (!std::get<5>(woke)) co_return;
                if (idle) break;
                // A check inside the gap is dropped, not postponed, and does not move the stamp,
                // so repeated requests cannot push the next allowed check further away.
                if (control.last_manual_check &&
                    clock.now() - *control.last_manual_check < control.intervals.manual_check_gap) {
                    break;
                }
                control.last_manual_check = clock.now();
                co_await setup();
                break;
        }
    }
}

std::expected<CloudWorkerParts, std::string> make_cloud_worker(boost::asio::any_io_executor executor,
                                                               std::shared_ptr<CloudHubPort> hub,
                                                               std::shared_ptr<CloudStateListener> listener,
                                                               CloudClocks clocks) {
    auto made = cloud_control_from_config(std::move(executor), std::move(hub), std::move(listener), std::move(clocks),
                                          backend::ca_file_from_environment());
    if (!made) return std::unexpected(made.error());
    // Held until the task takes it: the body is a copyable function, the control is not.
    auto control = std::make_shared<std::optional<CloudControl>>(std::move(made->first));
    return CloudWorkerParts{.handle = std::move(made->second),
                            .run = [control](async::WatchReceiver<bool> stop) -> boost::asio::awaitable<void> {
                                // The control can be taken only once; a second run finds none and
                                // ends at once. The reset below is needed because an optional
                                // still holds a value after being moved from.
                                if (!*control) co_return;
                                CloudControl taken = std::move(**control);
                                control->reset();
                                co_await run_cloud_worker(std::move(taken), std::move(stop));
                            }};
}

}  // namespace tezgaro::primary_workers::cloud
