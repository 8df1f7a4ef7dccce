// The gateway's diagnostic events: a target module ("band_core::huami2021"), a level, a message and named
// fields. No sink is attached by default, so nothing is written; tests and tools attach one. Keys and session
// secrets never go into an event.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace band::diag {

enum class Level { debug, info, warn, error };

struct Field {
    std::string name;
    std::string value;
};

struct Event {
    std::string target;
    Level level = Level::info;
    std::string message;
    std::vector<Field> fields;

    // The value of field `name`, or nothing.
    const std::string* field(std::string_view name) const {
        for (const auto& f : fields) {
            if (f.name == name) return &f.value;
        }
        return nullptr;
    }
};

using Sink = std::function<void(const Event&)>;

// Replaces the process's sink (an empty one detaches it); gives the previous one.
Sink set_sink(Sink sink);
bool has_sink();
void emit(Event event);

inline constexpr std::string_view TARGET_BLE = "band_core::ble";
inline constexpr std::string_view TARGET_PROTOCOL = "band_core::protocol";
inline constexpr std::string_view TARGET_HUAMI2021 = "band_core::huami2021";
inline constexpr std::string_view TARGET_SESSION = "band_core::session";

inline void emit(std::string_view target, Level level, std::string_view message, std::vector<Field> fields = {}) {
    if (!has_sink()) return;
    emit(Event{std::string(target), level, std::string(message), std::move(fields)});
}

}  // namespace band::diag
