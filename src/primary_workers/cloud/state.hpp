// The cloud link's state as the front end sees it, who is told of it, and why a cloud setting was refused.
#pragma once

#include "backend/remote/remote_sync_error.hpp"

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tezgaro::primary_workers::cloud {

enum class CloudState : uint8_t {
    idle,
    connecting,
    active,
    offline,
    suspended,
    upgrade_required,
    not_main,
    revoked,
    no_device
};

inline constexpr std::array<std::string_view, 9> CLOUD_STATE_NAMES = {
    "idle", "connecting", "active", "offline", "suspended", "upgrade-required", "not-main", "revoked", "no-device"};

constexpr std::string_view cloud_state_name(CloudState state) { return CLOUD_STATE_NAMES[static_cast<size_t>(state)]; }

// Told every reported state; the detail is the platform's problem code of a refused token request (a 401).
class CloudStateListener {
public:
    using Function = std::function<void(CloudState state, const std::optional<std::string>& detail)>;
    explicit CloudStateListener(Function function) : function_(std::move(function)) {}
    void operator()(CloudState state, const std::optional<std::string>& detail) const {
        if (function_) function_(state, detail);
    }

private:
    Function function_;
};

struct CloudConfigError {
    enum class Kind : uint8_t { RemoteSync, EmptyDeviceToken, EmptyLocationId, EmptyDatabaseName };
    Kind kind;
    backend::RemoteSyncError remote{};  // Kind::RemoteSync only

    std::string text() const;
};

}  // namespace tezgaro::primary_workers::cloud
