// A test's client on the LAN device of lanpeer.sh: a thread that enters the network namespace LANPEER_NS names
// and runs the client there, so its sockets leave through the veth pair as a device's would.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tezgaro::testing {

// The namespace's name; none when the test does not run under lanpeer.sh.
std::optional<std::string> lanpeer_namespace();

// Every peer's namespace, in address order (198.18.0.2 first); empty outside lanpeer.sh.
std::vector<std::string> lanpeer_namespaces();

// Runs `client` on a thread inside the namespace and waits for it; the error says why it could not enter.
std::optional<std::string> run_in_lanpeer_namespace(const std::function<void()>& client);
// The same in the named one.
std::optional<std::string> run_in_namespace(const std::string& name, const std::function<void()>& client);

}  // namespace tezgaro::testing
