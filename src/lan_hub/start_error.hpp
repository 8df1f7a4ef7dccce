// The error with which the LAN hub fails to start, and the hub's cloud-link operations fail. Its text is
// what the user sees, as the detail of the command error.
#pragma once

#include "backend/remote/remote_sync_error.hpp"

#include <cstdint>
#include <string>
#include <variant>

namespace tezgaro::lan_hub {

struct LanHubStartError {
    // The previous server still held the store file after 15 s.
    struct PreviousServerHoldsDatabase {};
    // The store file did not open; the text is the store's error.
    struct StoreOpen {
        std::string store_error;
    };
    // Nothing answered on the port within 5 s of the start.
    struct PortNotResponding {
        uint16_t port = 0;
    };
    // The port could not be bound (another program listens there, say); the text is the bind's error.
    struct PortBind {
        uint16_t port = 0;
        std::string bind_error;
    };
    struct CloudWorkerInactive {};
    // A cloud-link setting was refused.
    struct RemoteSyncSettings {
        enum class Reason : uint8_t { EmptyDeviceToken, EmptyLocationId, EmptyDatabaseName };
        std::variant<Reason, backend::RemoteSyncError> reason;
    };
    struct RemoteSync {
        backend::RemoteSyncError error;
    };

    std::variant<PreviousServerHoldsDatabase, StoreOpen, PortNotResponding, PortBind, CloudWorkerInactive,
                 RemoteSyncSettings, RemoteSync>
        cause;

    std::string text() const;
};

}  // namespace tezgaro::lan_hub
