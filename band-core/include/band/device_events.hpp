// The wearer's actions as the band reports them on 0010: one event per notification, the latest 100 kept per
// band, each published on the band's broadcast of 32 for the call waits.
#pragma once

#include "band/ble.hpp"
#include "band/notices.hpp"

#include "common/async/broadcast.hpp"
#include "common/async/clock.hpp"
#include "common/record.hpp"

#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

namespace band {

inline constexpr std::size_t RECENT_EVENTS_LIMIT = 100;
inline constexpr std::size_t EVENT_CHANNEL_CAPACITY = 32;

inline constexpr std::uint8_t CODE_CALL_REJECT = 7;
inline constexpr std::uint8_t CODE_CALL_MUTE = 9;

struct DeviceEvent {
    std::uint64_t at_ms = 0;
    std::uint8_t code = 0;
    std::string hex;
    std::optional<std::string> label;

    friend bool operator==(const DeviceEvent&, const DeviceEvent&) = default;

    static constexpr auto json_record() {
        using namespace common::json::fields;
        return common::json::record<DeviceEvent>("DeviceEvent", required("at_ms", &DeviceEvent::at_ms),
                                                 required("code", &DeviceEvent::code),
                                                 required("hex", &DeviceEvent::hex),
                                                 optional("label", &DeviceEvent::label))
            .with(common::json::Form::object);
    }
};

// "call_reject" for 7, "call_mute" for 9, nothing for any other code.
std::optional<std::string_view> event_label(std::uint8_t code);

// Milliseconds since 1970 of a wall-clock reading; 0 before 1970.
std::uint64_t at_ms_of(std::chrono::system_clock::time_point now);

// The wall clock of the events, injectable for tests.
using WallClock = std::chrono::system_clock::time_point (*)();

enum class CallOutcome { accepted, muted, timeout };

constexpr auto json_texts(std::type_identity<CallOutcome>) {
    using common::json::EnumText;
    return std::array{EnumText{CallOutcome::accepted, "accepted"}, EnumText{CallOutcome::muted, "muted"},
                      EnumText{CallOutcome::timeout, "timeout"}};
}

// The band's latest events, oldest first. Its mutex is a leaf: held only to append or copy, never across a
// wait, never while publishing.
class RecentEvents {
public:
    void append(DeviceEvent event);
    std::vector<DeviceEvent> copy() const;

private:
    mutable std::mutex m_;
    std::deque<DeviceEvent> events_;  // guarded by m_
};

using EventSender = common::async::BroadcastSender<DeviceEvent>;
using EventSubscription = common::async::BroadcastReceiver<DeviceEvent>;

// Events a subscription lost by falling more than the broadcast's capacity behind.
struct Lagged {
    std::uint64_t lost = 0;
};

using NextEvent = std::variant<DeviceEvent, Lagged, Closed, TimedOut>;

// The next event, a lag or the end; TimedOut only when nothing is waiting at the deadline (an event already
// there is returned even past it). Abandoning the wait loses nothing.
ble::Awaitable<NextEvent> next_event_before(EventSubscription& subscription, common::async::Clock clock,
                                            common::async::Clock::time_point deadline);

// Turns one 0010 notification into an event: the diagnostic "cihaz olayı", the recent list, then the
// broadcast (nobody subscribed is no error). Never waits.
DeviceEvent publish_device_event(std::string_view band_id, const ble::Bytes& value, RecentEvents& recent,
                                 EventSender& events, std::chrono::system_clock::time_point now);

}  // namespace band
