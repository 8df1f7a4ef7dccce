/*
 * Turns raw notification values from a band into device events, keeps a bounded history of them
 * and sends them to subscribers. Publishing builds the event, logs it, records it and then sends
 * it; a waiter on the other side receives it through a subscription with a deadline.
 */
#include "band/device_events.hpp"

#include "band/diagnostics.hpp"
#include "band/texts.hpp"

#include "common/async/select.hpp"
#include "common/hex.hpp"

namespace band {

// The returned view points at a string literal, so it stays valid for the whole run. Codes without
// a label give nullopt.
std::optional<std::string_view> event_label(std::uint8_t code) {
    if (code == CODE_CALL_REJECT) return "call_reject";
    if (code == CODE_CALL_MUTE) return "call_mute";
    return std::nullopt;
}

std::uint64_t at_ms_of(std::chrono::system_clock::time_point now) {
    const auto since = now.time_since_epoch();
    // A time before the epoch would wrap to a huge unsigned number, so it becomes 0.
    if (since.count() < 0) return 0;
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
}

void RecentEvents::append(DeviceEvent event) {
    std::lock_guard lk(m_);
    // Dropping the oldest entry before adding keeps the history within its limit.
    if (events_.size() >= RECENT_EVENTS_LIMIT) events_.pop_front();
    events_.push_back(std::move(event));
}

std::vector<DeviceEvent> RecentEvents::copy() const {
    std::lock_guard lk(m_);
    return {events_.begin(), events_.end()};
}

ble::Awaitable<NextEvent> next_event_before(EventSubscription& subscription, common::async::Clock clock,
                                            common::async::Clock::time_point deadline) {
    namespace a = common::async;
    // The receive comes first, so that an event already waiting wins over a passed deadline.
    auto first = co_await a::select(a::Order::fixed, a::recv(subscription), a::deadline(clock, deadline));
    if (first.index() == 1) co_return TimedOut{};
    auto& got = std::get<0>(first);
    if (got) co_return std::move(*got);
    // The subscriber fell behind and events were lost; the caller learns how many and may keep
    // using the subscription.
    if (got.error().code == a::RecvErrc::lagged) co_return Lagged{got.error().skipped};
    co_return Closed{};
}

DeviceEvent publish_device_event(std::string_view band_id, const ble::Bytes& value, RecentEvents& recent,
                                 EventSender& events, std::chrono::system_clock::time_point now) {
    DeviceEvent event;
    event.at_ms = at_ms_of(now);
    event.hex = common::to_hex(value);
    diag::emit(diag::TARGET_SESSION, diag::Level::info, text(Text::device_event),
               {{"band", std::string(band_id)}, {"hex", event.hex}});
    // An empty value has no first byte to read and is published with code 0.
    event.code = value.empty() ? 0 : value.front();
    if (auto label = event_label(event.code)) event.label = std::string(*label);
    // Recorded before it is sent, so a subscriber woken by the event can already find it in the
    // history.
    recent.append(event);
    (void)events.send(event);
    return event;
}

}  // namespace band
