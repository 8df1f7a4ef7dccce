// The simulated band's own switches, which the session and gateway tests rely on.
#include "band/testing/bytes.hpp"
#include "band/testing/sim_band.hpp"
#include "band/testing/virtual_run.hpp"

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;
using band::testing::hex;
using band::testing::SimAdapter;
using band::testing::SimBand;
using band::testing::SimBandConfig;
using band::testing::SimFaults;
using band::testing::Step;
using band::testing::StepFault;
using common::async::Clock;

// The adapter holds one band that turns up late and one that is never listed, so the four counts
// show both kinds of seen_from_look at once.
TEST(SimBand, IsListedFromItsLookOnAndNeverWithoutOne) {
    Clock clock = Clock::manual();
    // Looks are counted from zero: with 2, looks 0 and 1 find nothing, look 2 lists the band and
    // look 3 still does, which gives 0, 0, 1, 1.
    auto late = SimBand::make({.faults = {.seen_from_look = 2}});
    auto never = SimBand::make({.address = {1, 2, 3, 4, 5, 6}, .faults = {.seen_from_look = std::nullopt}});
    SimAdapter adapter({late, never});
    std::vector<std::size_t> counts;
    for (int look = 0; look < 4; ++look) {
        auto listed = band::testing::run_virtual(clock, adapter.peripherals());
        ASSERT_TRUE(listed);
        counts.push_back(listed->size());
    }
    EXPECT_EQ(counts, (std::vector<std::size_t>{0, 0, 1, 1}));
    // Set only after the four looks, because a failed listing has no size to count.
    adapter.faults[Step::list] = StepFault::fail;
    EXPECT_EQ(band::testing::run_virtual(clock, adapter.peripherals()).error().text(), "simulated list failure");
}

TEST(SimBand, CanShowItsAddressOnlyInItsProperties) {
    Clock clock = Clock::manual();
    auto sim =
        SimBand::make({.faults = {.address_only_in_properties = true, .properties_address = "aa-bb-cc-dd-ee-ff"}});
    // The band's own address must differ from the one in its properties, or finding the latter
    // there would prove nothing.
    EXPECT_NE(band::ble::address_text(sim->address()), "AA:BB:CC:DD:EE:FF");
    auto props = band::testing::run_virtual(clock, sim->properties());
    // There are two layers to check, the call's result and the optional properties inside it,
    // before the double dereference below.
    ASSERT_TRUE(props && *props);
    EXPECT_EQ((*props)->address, "aa-bb-cc-dd-ee-ff");
}

// A coroutine takes its arguments by value so they live in its frame across each suspension. It
// uses EXPECT and leaves the size check to its caller, since gtest's ASSERT macros use a plain
// return, which a coroutine does not allow.
band::ble::Awaitable<std::vector<band::ble::Notification>> alert_and_listen(std::shared_ptr<SimBand> sim, Clock clock) {
    std::vector<band::ble::Notification> heard;
    (void)co_await sim->connect();
    (void)co_await sim->discover_services();
    const auto set = sim->characteristics();
    auto events = *std::find_if(set.begin(), set.end(), [](auto& c) { return c.uuid == band::gatt::DEVICE_EVENTS; });
    auto alert = *std::find_if(set.begin(), set.end(), [](auto& c) { return c.uuid == band::gatt::NEW_ALERT; });
    (void)co_await sim->subscribe(events);
    auto stream = co_await sim->notifications();
    // Raised after the subscription and the opened stream, so a listener is there, and before the
    // write, so these two are heard ahead of the rejection.
    sim->device_events(hex("0901"), 2);
    const auto start = clock.now();
    (void)co_await sim->write(alert, hex("030141"), band::ble::WriteType::with_response);
    // Three reads cover the two burst events and the rejection. A read that yields nothing adds
    // nothing, so the caller's size check then fails.
    for (int i = 0; i < 3; ++i) {
        auto n = co_await stream->next();
        if (n) heard.push_back(*n);
    }
    // An exact match is possible because the time is virtual: the burst costs none of it, and the
    // rejection accounts for all 1500 ms.
    EXPECT_EQ(clock.now() - start, 1500ms);
    co_return heard;
}

TEST(SimBand, RejectsACallAlertAfterItsDelayAndSendsBursts) {
    Clock clock = Clock::manual();
    // The band gets the same clock as the run and the coroutine, so its delay shows in the time
    // measured there.
    auto sim = SimBand::make({.faults = {.reject_after_call_alert = 1500ms}, .clock = clock});
    const auto heard = band::testing::run_virtual(clock, alert_and_listen(sim, clock));
    ASSERT_EQ(heard.size(), 3u);
    EXPECT_EQ(heard[0].value, hex("0901"));
    EXPECT_EQ(heard[1].value, hex("0901"));
    EXPECT_EQ(heard[2].uuid, band::gatt::DEVICE_EVENTS);
    EXPECT_EQ(heard[2].value, hex("07"));
    // Connecting and subscribing are not recorded as writes; only the alert is.
    ASSERT_EQ(sim->writes().size(), 1u);
    EXPECT_EQ(sim->writes()[0].type, band::ble::WriteType::with_response);
}

TEST(SimFaults, ReadFromScenarioJson) {
    std::string error;
    const auto f = SimFaults::from_json(R"({
        "seen_from_look": null, "address_only_in_properties": true, "properties_address": "AA:BB",
        "steps": {"connect": "stall", "write": "fail"}, "connected_at_start": true,
        "disconnect_after_writes": 3, "legacy_random_length": 17, "legacy_noise": ["100302", "100200"],
        "legacy_random_silent": true, "legacy_result_silent": true, "chunked_prelude": ["", "03000000"],
        "first_reply": "100402", "off_curve_key": true, "second_reply": "100525", "huami_silent": true,
        "reject_after_call_alert_ms": 250})",
                                        &error);
    ASSERT_TRUE(f) << error;
    // A JSON null becomes an empty optional, the setting for a band that is never listed.
    EXPECT_FALSE(f->seen_from_look);
    EXPECT_TRUE(f->address_only_in_properties);
    EXPECT_EQ(f->properties_address, "AA:BB");
    EXPECT_EQ(f->steps.at(Step::connect), StepFault::stall);
    EXPECT_EQ(f->steps.at(Step::write), StepFault::fail);
    EXPECT_TRUE(f->connected_at_start);
    EXPECT_EQ(f->disconnect_after_writes, 3);
    EXPECT_EQ(f->legacy_random_length, 17u);
    EXPECT_EQ(f->legacy_noise, (std::vector<band::Bytes>{hex("100302"), hex("100200")}));
    EXPECT_TRUE(f->legacy_random_silent && f->legacy_result_silent && f->off_curve_key && f->huami_silent);
    EXPECT_EQ(f->chunked_prelude, (std::vector<band::Bytes>{{}, hex("03000000")}));
    EXPECT_EQ(f->first_reply, hex("100402"));
    EXPECT_EQ(f->second_reply, hex("100525"));
    EXPECT_EQ(f->reject_after_call_alert, 250ms);

    // In order: an unknown key, an unknown fault name, hex with an odd number of digits, cut-off
    // JSON, and text where a number belongs.
    for (const char* bad : {R"({"no_such_switch": 1})", R"({"steps": {"connect": "explode"}})",
                            R"({"first_reply": "abc"})", "[", R"({"legacy_random_length": "x"})"}) {
        EXPECT_FALSE(SimFaults::from_json(bad, &error)) << bad;
        EXPECT_FALSE(error.empty());
    }
}

}  // namespace
