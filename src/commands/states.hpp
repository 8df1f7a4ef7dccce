// The four managed states every command and hook reaches through the application handle. They live as long
// as the application and are never replaced; only their slots change.
#pragma once

#include "common/record.hpp"

#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <utility>
#include <vector>

namespace tezgaro::lan_hub {
class LanServer;  // the running LAN server (document server, hub and primary workers)
}
namespace tezgaro::mdns {
class Responder;  // an mDNS announcement; dropping the last handle ends it
}

namespace tezgaro::commands {

// One value behind its own mutex. The lock is held only inside these calls.
template <class T>
class Slot {
public:
    Slot() = default;
    Slot(const Slot&) = delete;
    Slot& operator=(const Slot&) = delete;

    T get() const {
        std::lock_guard lock(m_);
        return value_;
    }
    // Leaves the slot empty.
    T take() {
        std::lock_guard lock(m_);
        return std::exchange(value_, T{});
    }
    // Gives the value it replaced.
    T replace(T value) {
        std::lock_guard lock(m_);
        return std::exchange(value_, std::move(value));
    }
    // Runs `f` on the value with the lock held for the whole call (a LAN-server operation holds it throughout).
    template <class F>
    decltype(auto) with(F&& f) {
        std::lock_guard lock(m_);
        return std::forward<F>(f)(value_);
    }

private:
    mutable std::mutex m_;
    T value_{};  // guarded by m_
};

// Five independent slots, each empty at start. No path holds two of them at once, except where the primary
// service's start and stop say so; `lan_server` comes before any lock inside the server.
struct AppState {
    Slot<std::optional<std::string>> mdns_fullname;
    Slot<std::shared_ptr<mdns::Responder>> primary_mdns;
    Slot<std::shared_ptr<mdns::Responder>> satellite_mdns;
    Slot<std::shared_ptr<lan_hub::LanServer>> lan_server;
    Slot<std::optional<std::string>> pending_handoff;  // the last account hand-off URL not yet taken
};

// Where the wristband gateway listens, once it does.
struct BandGatewayConnection {
    std::string url;    // "http://" and the bind address
    std::string token;  // the gateway's access token

    static constexpr auto json_record() {
        using namespace common::json::fields;
        return common::json::record<BandGatewayConnection>("BandGatewayConnection",
                                                           required("url", &BandGatewayConnection::url),
                                                           required("token", &BandGatewayConnection::token));
    }
};

// Shared with the gateway's task, which fills it once it listens.
struct BandState {
    std::shared_ptr<Slot<std::optional<BandGatewayConnection>>> connection =
        std::make_shared<Slot<std::optional<BandGatewayConnection>>>();
};

// Used only by the mobile update commands, which on this platform answer before they use it.
struct MobileUpdateState {
    Slot<std::optional<std::string>> pending;
};

// The printer allow-list. Shared with the running LAN server so that the workers' printers obey the same list.
struct PrinterAllowlist {
    std::shared_mutex lock;           // the loader and the setter write, printer operations read
    std::vector<std::string> hosts;   // guarded by lock: normalised host entries
    std::optional<std::string> path;  // guarded by lock: the file the list was loaded from or is saved to
};

struct PrinterAllowlistState {
    std::shared_ptr<PrinterAllowlist> allowlist = std::make_shared<PrinterAllowlist>();
};

// Registered once, in this order, before the shell runs.
struct ManagedStates {
    AppState app;
    BandState band;
    MobileUpdateState mobile_update;
    PrinterAllowlistState printer_allowlist;
};

}  // namespace tezgaro::commands
