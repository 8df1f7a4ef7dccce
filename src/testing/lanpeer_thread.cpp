/*
 * Lets a test act as another device on the LAN by running its client on a thread moved into a
 * network namespace. The environment gives the names, and run_in_lanpeer_namespace passes the
 * single one on to run_in_namespace, which does the work. Failure to enter comes back as text, and
 * an empty optional means the client ran.
 */
#include "testing/lanpeer_thread.hpp"

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <thread>

namespace tezgaro::testing {

std::optional<std::string> lanpeer_namespace() {
    const char* name = std::getenv("LANPEER_NS");
    // A variable set to an empty string counts as unset.
    if (name == nullptr || *name == '\0') return std::nullopt;
    return std::string(name);
}

std::vector<std::string> lanpeer_namespaces() {
    std::vector<std::string> names;
    const char* all = std::getenv("LANPEER_NSES");
    std::istringstream words(all != nullptr ? all : "");
    // Splits on any run of whitespace, so "a  b" gives two names.
    for (std::string name; words >> name;) names.push_back(name);
    return names;
}

std::optional<std::string> run_in_lanpeer_namespace(const std::function<void()>& client) {
    auto name = lanpeer_namespace();
    if (!name) return std::string("LANPEER_NS is not set");
    return run_in_namespace(*name, client);
}

std::optional<std::string> run_in_namespace(const std::string& name, const std::function<void()>& client) {
    std::optional<std::string> failure;
    std::thread device([&] {
        const int fd = ::open(("/run/netns/" + name).c_str(), O_RDONLY | O_CLOEXEC);
        // setns moves this thread alone; the test's other threads stay in the hub's namespace.
        if (fd < 0 || ::setns(fd, CLONE_NEWNET) != 0) {
            // The message is built before close, which may overwrite errno.
            failure = std::string("cannot enter ") + name + ": " + std::strerror(errno);
            if (fd >= 0) ::close(fd);
            return;
        }
        ::close(fd);
        client();
    });
    // The join makes it valid to capture locals by reference and to read failure without a lock.
    device.join();
    return failure;
}

}  // namespace tezgaro::testing
