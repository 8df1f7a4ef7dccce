// Device events: their record and JSON, the recent list, the broadcast's delivery and the bounded receive.
#include "band/device_events.hpp"
#include "band/diagnostics.hpp"
#include "band/testing/virtual_run.hpp"

#include "common/record.hpp"

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;
using band::DeviceEvent;
using common::async::Clock;

// Publishes values from one band and follows each to its three destinations: the recent list, the
// diagnostic log and the broadcast channel with its subscriptions. The list and the channel forget
// independently, so an event may be in one and gone from the other. Reads from a subscription run
// on a manual clock, which lets a timeout of seconds pass without real waiting. A fixed publishing
// time keeps the JSON texts exact.
const auto AT_5MS = std::chrono::system_clock::time_point(5ms);

// Bundles what publishing needs. It owns the sole sender, so destroying it closes the channel for
// whoever is still subscribed.
struct Published {
    band::RecentEvents recent;
    band::EventSender events{band::EVENT_CHANNEL_CAPACITY};
    DeviceEvent publish(band::Bytes value, std::chrono::system_clock::time_point at = AT_5MS) {
        return band::publish_device_event("bar-1", value, recent, events, at);
    }
};

TEST(DeviceEvents, EachValueBecomesItsEventAndCompactJson) {
    // The first byte alone gives the code and label, so 07 and 0701 differ just in their hex. An
    // empty value becomes code 0 with empty hex, and a code without a name gets a null label.
    const struct {
        band::Bytes value;
        const char* json;
    } cases[] = {
        {{0x07, 0x01}, R"({"at_ms":5,"code":7,"hex":"0701","label":"call_reject"})"},
        {{0x07}, R"({"at_ms":5,"code":7,"hex":"07","label":"call_reject"})"},
        {{0x09, 0x00}, R"({"at_ms":5,"code":9,"hex":"0900","label":"call_mute"})"},
        {{0x03}, R"({"at_ms":5,"code":3,"hex":"03","label":null})"},
        {{0xff}, R"({"at_ms":5,"code":255,"hex":"ff","label":null})"},
        {{}, R"({"at_ms":5,"code":0,"hex":"","label":null})"},
    };
    Published p;
    std::vector<band::diag::Event> logged;
    // The sink refers to the local vector, so the previous one has to be put back before this test
    // returns.
    auto previous = band::diag::set_sink([&](const band::diag::Event& e) { logged.push_back(e); });
    for (const auto& c : cases) EXPECT_EQ(common::json::encode(p.publish(c.value)), c.json);
    band::diag::set_sink(previous);
    // Every value is listed, the empty one too, and each logged once with the band and its hex.
    EXPECT_EQ(p.recent.copy().size(), std::size(cases));
    ASSERT_EQ(logged.size(), std::size(cases));
    EXPECT_EQ(logged[0].target, "band_core::session");
    EXPECT_EQ(logged[0].message, "cihaz olayı");
    EXPECT_EQ(*logged[0].field("band"), "bar-1");
    EXPECT_EQ(*logged[0].field("hex"), "0701");
    EXPECT_EQ(common::json::encode(std::vector<DeviceEvent>{}), "[]");
    EXPECT_TRUE(common::json::encode(p.recent.copy())
                    .starts_with(R"([{"at_ms":5,"code":7,"hex":"0701","label":"call_reject"},{"at_ms":5,"code":7,)"));
}

// A time before the epoch is clamped to 0, since a negative count would turn into a huge unsigned
// number. Fractions are cut off: 1234567 microseconds give 1234 ms.
TEST(DeviceEvents, AClockBefore1970GivesZero) {
    EXPECT_EQ(band::at_ms_of(std::chrono::system_clock::time_point(-5s)), 0U);
    EXPECT_EQ(band::at_ms_of(std::chrono::system_clock::time_point(1234567us)), 1234U);
}

TEST(DeviceEvents, TheRecentListKeepsTheLatestHundredOldestFirst) {
    Published p;
    // The codes 1 to 101 number the events, so the one dropped at the front can be told by its
    // code: 2 is then the oldest.
    for (int i = 1; i <= 101; ++i) p.publish({static_cast<std::uint8_t>(i)});
    const auto recent = p.recent.copy();
    ASSERT_EQ(recent.size(), 100U);
    EXPECT_EQ(recent.front().code, 2);
    EXPECT_EQ(recent.back().code, 101);
}

TEST(DeviceEvents, ASubscriptionSeesOnlyLaterEventsAndLearnsWhatItLost) {
    Clock clock = Clock::manual();
    Published p;
    p.publish({0x01});  // nobody subscribed: listed, delivered to no one
    auto sub = p.events.subscribe();
    // Publishes 0x10 to 0x30, one event more than the channel holds for a slow reader. The oldest,
    // 0x10, is overwritten, and the first read reports that loss of 1 before 0x11 is delivered.
    for (int i = 0; i < 33; ++i) p.publish({static_cast<std::uint8_t>(0x10 + i)});
    const auto deadline = clock.now();  // already passed: what is waiting still comes first
    auto first = band::testing::run_virtual(clock, band::next_event_before(sub, clock, deadline));
    ASSERT_TRUE(std::holds_alternative<band::Lagged>(first));
    EXPECT_EQ(std::get<band::Lagged>(first).lost, 1U);
    auto second = band::testing::run_virtual(clock, band::next_event_before(sub, clock, deadline));
    ASSERT_TRUE(std::holds_alternative<DeviceEvent>(second));
    EXPECT_EQ(std::get<DeviceEvent>(second).code, 0x11);
    // 33 events less the lost one and the one just read leave 31. Draining them makes the next
    // read find nothing and wait out its full 2 seconds.
    for (int i = 0; i < 31; ++i) (void)band::testing::run_virtual(clock, band::next_event_before(sub, clock, deadline));
    const auto start = clock.now();
    auto empty = band::testing::run_virtual(clock, band::next_event_before(sub, clock, start + 2s));
    EXPECT_TRUE(std::holds_alternative<band::TimedOut>(empty));
    EXPECT_EQ(clock.now() - start, 2s);
    EXPECT_EQ(p.recent.copy().front().code, 0x01);
}

TEST(DeviceEvents, TheLastSenderGoneClosesTheSubscriptionAfterWhatIsHeld) {
    Clock clock = Clock::manual();
    // Held by pointer so that the sender can be destroyed while the subscription lives on.
    auto p = std::make_unique<Published>();
    auto sub = p->events.subscribe();
    p->publish({0x09});
    p.reset();
    auto held = band::testing::run_virtual(clock, band::next_event_before(sub, clock, clock.now() + 1s));
    EXPECT_TRUE(std::holds_alternative<DeviceEvent>(held));
    // The deadline is still a second away, so Closed here means that the missing sender was
    // noticed and the wait did not run into its timeout.
    auto closed = band::testing::run_virtual(clock, band::next_event_before(sub, clock, clock.now() + 1s));
    EXPECT_TRUE(std::holds_alternative<band::Closed>(closed));
}

}  // namespace
