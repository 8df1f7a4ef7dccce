// A test's client on the LAN device of lanpeer.sh: a thread that enters the network namespace LANPEER_NS names
// and runs the client there, so its sockets leave through the veth pair as a device's would.
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace tezgaro::testing {

// The namespace's name; none when the test does not run under lanpeer.sh.
std::optional<std::string> lanpeer_namespace();

// Runs `client` on a thread inside the namespace and waits for it; the error says why it could not enter.
std::optional<std::string> run_in_lanpeer_namespace(const std::function<void()>& client);

}  // namespace tezgaro::testing
