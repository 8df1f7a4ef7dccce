// The deep-link facility: links of the application's scheme that started the program or reached it through a
// second copy, and the listeners of "deep-link://new-url".
#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tezgaro::lib {

inline constexpr std::string_view DEEP_LINK_EVENT = "deep-link://new-url";

// The link a start carries: exactly one argument after the program's path, reading as a URL of `scheme`.
std::optional<std::string> deep_link_of(std::span<const std::string> argv, std::string_view scheme);

class DeepLinks {
public:
    using Listener = std::function<void(std::string_view payload)>;  // the payload is a JSON list of URL texts

    DeepLinks(std::string scheme, std::span<const std::string> launch_argv);

    // The links the program was started with, or none.
    std::optional<std::vector<std::string>> current() const;
    void listen(Listener listener);
    // A second copy's arguments: a link among them becomes the current one and goes to every listener.
    void on_second_instance(std::span<const std::string> argv);

private:
    std::string scheme_;
    mutable std::mutex m_;
    std::optional<std::vector<std::string>> current_;  // guarded by m_
    std::vector<Listener> listeners_;                  // guarded by m_
};

}  // namespace tezgaro::lib
