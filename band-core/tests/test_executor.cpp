// The action executor against the simulated band's GATT table and write log.
#include "band/diagnostics.hpp"
#include "band/executor.hpp"
#include "band/testing/sim_band.hpp"
#include "band/testing/virtual_run.hpp"

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;
using band::Bytes;
using band::testing::SimBand;
using band::testing::Step;
using band::testing::StepFault;
using common::async::Clock;
namespace act = band::action;

// Runs actions against a simulated band and reads the outcome from its write log, the returned
// error and the diagnostic log. A test first gets a connected band whose services are discovered,
// with the characteristics and faults it asks for, and then runs actions on it. The band and the
// executor share one manual clock, so a stalled write reaches its timeout in virtual time and the
// elapsed time can be compared exactly.
class Executor : public ::testing::Test {
protected:
    Clock clock = Clock::manual();

    std::shared_ptr<SimBand> connected(band::testing::GattOptions gatt = {}, band::testing::SimFaults faults = {}) {
        auto sim = SimBand::make({.gatt = band::testing::standard_gatt(gatt), .faults = faults, .clock = clock});
        // Discovery runs after a successful connect, and the executor later looks up its targets
        // in the characteristics of this band. The pointer is passed as a parameter, so the
        // coroutine frame holds its own copy across both awaits.
        band::testing::run_virtual(clock, [](std::shared_ptr<SimBand> s) -> band::ble::Awaitable<bool> {
            co_return (co_await s->connect()) && (co_await s->discover_services());
        }(sim));
        return sim;
    }

    // Drives one action to its end and returns its result. The fixture's clock goes into the
    // options so that the write timeout is measured on virtual time.
    band::Result<void> run(SimBand& sim, band::BandAction action) {
        return band::testing::run_virtual(
            clock, band::execute_action(sim, sim.characteristics(), action, band::ExecuteOptions{clock, {}}));
    }
};

TEST_F(Executor, EachActionWritesItsBytesToItsCharacteristic) {
    // A text is sent as category, 0x01 and its UTF-8 bytes, so ç takes the two bytes C3 A7 and an
    // empty text leaves the two-byte head. Ending a call sends 03 00. Raw data goes out without a
    // head, and even an empty value is written.
    const struct {
        band::BandAction action;
        band::Uuid uuid;
        Bytes bytes;
    } cases[] = {
        {act::Text{"A", 9}, band::gatt::NEW_ALERT, {0x09, 0x01, 0x41}},
        {act::Text{"", 3}, band::gatt::NEW_ALERT, {0x03, 0x01}},
        {act::Text{"Masa Bahçe", 3}, band::gatt::NEW_ALERT,
         {0x03, 0x01, 'M', 'a', 's', 'a', ' ', 'B', 'a', 'h', 0xC3, 0xA7, 'e'}},
        {act::EndCall{}, band::gatt::NEW_ALERT, {0x03, 0x00}},
        {act::Raw{0x2A06, {0x01}}, band::gatt::sig(0x2A06), {0x01}},
        {act::Raw{0x2A06, {}}, band::gatt::sig(0x2A06), {}},
    };
    band::testing::GattOptions gatt;
    // The raw cases need this characteristic in the table, because an action whose target is not
    // found fails without writing.
    gatt.extra.push_back({band::gatt::sig(0x2A06), band::gatt::sig(0x1802), band::gatt::PROP_WRITE_WITHOUT_RESPONSE, {}});
    auto sim = connected(gatt);
    for (const auto& c : cases) {
        ASSERT_TRUE(run(*sim, c.action)) << band::debug_form(c.action);
        const auto last = sim->writes().back();
        EXPECT_EQ(last.uuid, c.uuid) << band::debug_form(c.action);
        EXPECT_EQ(last.value, c.bytes) << band::debug_form(c.action);
    }
    // The loop looks at the last write alone; the total proves that no action wrote more than
    // once.
    EXPECT_EQ(sim->writes().size(), std::size(cases));
}

TEST_F(Executor, WriteTypeFollowsTheWriteProperty) {
    // The same action runs against two tables that differ in the write property of the alert
    // characteristic. With it the write asks for a response, without it the write goes out
    // unacknowledged.
    for (const bool with_write : {true, false}) {
        auto sim = connected({.new_alert_write = with_write});
        ASSERT_TRUE(run(*sim, act::EndCall{}));
        EXPECT_EQ(sim->writes().back().type,
                  with_write ? band::ble::WriteType::with_response : band::ble::WriteType::without_response);
    }
}

TEST_F(Executor, FailuresCarryTheirTextsAndWriteNothing) {
    auto sim = connected();
    // The 16-bit id is expanded into the Bluetooth base UUID before the lookup, and the error
    // quotes that full form.
    auto maker_base = run(*sim, act::Raw{0x0010, {0x01}});
    ASSERT_FALSE(maker_base);
    EXPECT_EQ(maker_base.error().text(), "characteristic 00000010-0000-1000-8000-00805f9b34fb bulunamadı — bu cihaz "
                                         "Huami legacy auth desteklemiyor olabilir");
    auto no_alert = connected({.new_alert = false});
    EXPECT_FALSE(run(*no_alert, act::Text{"x", 3}));
    EXPECT_TRUE(sim->writes().empty());
    EXPECT_TRUE(no_alert->writes().empty());

    band::testing::SimFaults refusing;
    // The characteristic is found this time, so the failure arises in the write itself and its
    // cause is appended to the text.
    refusing.steps[Step::write] = StepFault::fail;
    auto refused = run(*connected({}, refusing), act::EndCall{});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text(), "yazılamadı: simulated write failure");

    band::testing::SimFaults stalling;
    stalling.steps[Step::write] = StepFault::stall;
    auto stalled_band = connected({}, stalling);
    // Taken after connecting, so the difference below covers the write alone: a band that does not
    // answer is given up after exactly 5 seconds.
    const auto start = clock.now();
    auto stalled = run(*stalled_band, act::EndCall{});
    ASSERT_FALSE(stalled);
    EXPECT_EQ(stalled.error().text(), "yazma zaman aşımına uğradı: band yanıt vermedi");
    EXPECT_EQ(clock.now() - start, 5s);
}

TEST(ActionDebugForm, NamesTheVariantAndEscapesTheText) {
    const std::pair<band::BandAction, std::string> cases[] = {
        {act::Text{"A", 9}, R"(Text { message: "A", category: 9 })"},
        {act::Text{"a\"b\\c\nd\te\x01", 3}, R"(Text { message: "a\"b\\c\nd\te\u{1}", category: 3 })"},
        {act::Text{"Masa Bahçe", 3}, "Text { message: \"Masa Bahçe\", category: 3 }"},
        {act::EndCall{}, "EndCall"},
        {act::Raw{10758, {1, 2}}, "Raw { short_uuid: 10758, data: [1, 2] }"},
        {act::Raw{1, {}}, "Raw { short_uuid: 1, data: [] }"},
    };
    for (const auto& [action, want] : cases) EXPECT_EQ(band::debug_form(action), want);
}

TEST_F(Executor, TheActionIsLoggedByItsDebugForm) {
    auto sim = connected();
    std::vector<band::diag::Event> logged;
    // Installed after connecting, so the count of one below covers the action alone. The sink
    // refers to the local vector and is replaced before the checks.
    auto previous = band::diag::set_sink([&](const band::diag::Event& e) { logged.push_back(e); });
    ASSERT_TRUE(run(*sim, act::Text{"A", 9}));
    band::diag::set_sink(previous);
    ASSERT_EQ(logged.size(), 1U);
    EXPECT_EQ(logged[0].target, "band_core::protocol");
    EXPECT_EQ(logged[0].message, "kimlik doğrulandı, eylem uygulanıyor");
    EXPECT_EQ(*logged[0].field("action"), R"(Text { message: "A", category: 9 })");
}

}  // namespace
