// One band's call wait and the fan-out of a call over several bands, on simulated bands in virtual time.
#include "band/call_wait.hpp"
#include "band/testing/session_run.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;
using band::CallOutcome;
using band::testing::SessionRun;
using common::async::Clock;

// Keeps the order of the writes and leaves out those to other characteristics, so indexes and
// counts in the tests refer to alerts and end-calls alone.
std::vector<band::Bytes> alert_values(const band::testing::SimBand& sim) {
    std::vector<band::Bytes> out;
    for (auto& w : sim.writes()) {
        if (w.uuid == band::gatt::NEW_ALERT) out.push_back(w.value);
    }
    return out;
}

// Compared as a whole value: an alert starts with 0x03, 0x01 and carries text, so it is never
// counted as an end-call.
const band::Bytes END_CALL{0x03, 0x00};

// The wearer's answers: a value at a time after the alert.
struct Answer {
    // Measured from the start of the script, not from the previous answer.
    Clock::duration after;
    band::Bytes value;
};

// Only queues the script; the answers arrive while the test runs the virtual clock. The lambda
// captures nothing and takes its data as parameters, because a coroutine copies those into its
// frame, while captures would die with the temporary lambda.
void script(SessionRun& run, std::shared_ptr<band::testing::SimBand> sim, std::vector<Answer> answers) {
    boost::asio::co_spawn(
        run.io,
        [](std::shared_ptr<band::testing::SimBand> s, std::vector<Answer> a, Clock c) -> band::ble::Awaitable<void> {
            const auto start = c.now();
            for (auto& answer : a) {
                // Sleeps to an absolute time so that delays do not add up: answers at 1 s and 3 s
                // come at 1 s and 3 s, not at 1 s and 4 s.
                co_await c.sleep_until(start + answer.after);
                s->device_events(answer.value);
            }
        }(std::move(sim), std::move(answers), run.clock),
        boost::asio::detached);
}

TEST(CallWait, TheWearersAnswersDecideTheOutcomeAndTheEndCall) {
    // An accept ends the wait at once and sends no end-call. A mute is remembered but the wait
    // goes on: muted at 1 s, the call still ends at 10 s with one end-call, unless an accept at 3
    // s overrides it. Unknown codes and an empty value change nothing, so those cases time out.
    const struct {
        const char* name;
        std::vector<Answer> answers;
        CallOutcome outcome;
        Clock::duration ends_after;
        std::size_t end_calls;
    } cases[] = {
        {"taken after 2 s", {{2s, {0x07}}}, CallOutcome::accepted, 2s, 0},
        {"muted only", {{1s, {0x09}}}, CallOutcome::muted, 10s, 1},
        {"muted, then taken", {{1s, {0x09}}, {3s, {0x07, 0x01}}}, CallOutcome::accepted, 3s, 0},
        {"nobody", {}, CallOutcome::timeout, 10s, 1},
        {"other codes only", {{1s, {0x03}}, {2s, {0xff}}, {3s, {}}}, CallOutcome::timeout, 10s, 1},
    };
    for (const auto& c : cases) {
        // A fresh run for each case, so neither writes nor clock time carry over from the one
        // before.
        SessionRun run;
        auto sim = run.make_band();
        auto handle = run.start({sim}, band::testing::sim_band_device());
        ASSERT_TRUE(run.run_until_connected(*handle)) << c.name;
        const auto start = run.clock.now();
        auto result = run.call(handle, "Masa 4", 10s);
        script(run, sim, c.answers);
        // Longer than the 10 s timeout, so that the slowest cases finish too.
        run.run_for(12s);
        // Three layers are opened in turn: the call has ended, it ended without an error, and then
        // its outcome.
        ASSERT_TRUE(result->value) << c.name;
        ASSERT_TRUE(*result->value) << c.name << ": " << result->value->error().text();
        EXPECT_EQ(**result->value, c.outcome) << c.name;
        EXPECT_EQ(result->at - start, c.ends_after) << c.name;
        const auto alerts = alert_values(*sim);
        ASSERT_GE(alerts.size(), 1U) << c.name;
        EXPECT_EQ(alerts[0], (band::Bytes{0x03, 0x01, 'M', 'a', 's', 'a', ' ', '4'})) << c.name;
        EXPECT_EQ(std::count(alerts.begin(), alerts.end(), END_CALL), static_cast<long>(c.end_calls)) << c.name;
        // However the call ended, it must give back the lock and its event subscription, or the
        // next call on this band would be held up.
        EXPECT_FALSE(handle->call_lock().is_locked()) << c.name;
        EXPECT_EQ(handle->subscriptions(), 0U) << c.name;
    }
}

TEST(CallWait, ADisconnectedBandEndsAtOnceWithoutAnAlert) {
    SessionRun run;
    band::testing::SimFaults hidden;
    // With no look at which the band is seen, the session does not connect, and the call meets a
    // handle that is still reconnecting.
    hidden.seen_from_look = std::nullopt;
    auto sim = run.make_band(hidden);
    auto handle = run.start({sim}, band::testing::sim_band_device());
    const auto start = run.clock.now();
    auto result = run.call(handle, "Masa 1", 20s);
    run.run_for(1s);
    ASSERT_TRUE(result->value);
    EXPECT_EQ(result->value->error().text(), "band bağlı değil (yeniden bağlanıyor)");
    // The end time equals the start time: the call neither waits for a connection nor uses up its
    // 20 s timeout.
    EXPECT_EQ(result->at, start);
    EXPECT_TRUE(sim->writes().empty());
}

TEST(CallWait, ASecondCallOnTheSameBandAlertsOnlyAfterTheFirstHasFinished) {
    SessionRun run;
    auto sim = run.make_band();
    auto handle = run.start({sim}, band::testing::sim_band_device());
    ASSERT_TRUE(run.run_until_connected(*handle));
    const auto start = run.clock.now();
    auto first = run.call(handle, "Masa 1", 5s);
    // Both calls are started at the same instant; the second has to wait for the band's call lock.
    // The first runs from 0 to 5 s and the second from 5 to 10 s, which is why the run lasts 11 s.
    auto second = run.call(handle, "Masa 2", 5s);
    run.run_for(11s);
    ASSERT_TRUE(first->value && second->value);
    EXPECT_EQ(**first->value, CallOutcome::timeout);
    EXPECT_EQ(**second->value, CallOutcome::timeout);
    EXPECT_EQ(first->at - start, 5s);
    EXPECT_EQ(second->at - start, 10s);  // its own timeout counted from its own alert
    const auto alerts = alert_values(*sim);
    ASSERT_EQ(alerts.size(), 4U);
    // The last byte of the text tells the two alerts apart. An end-call between them shows that
    // the first call had closed its alert before the second one began.
    EXPECT_EQ(alerts[0].back(), '1');
    EXPECT_EQ(alerts[1], END_CALL);
    EXPECT_EQ(alerts[2].back(), '2');
    EXPECT_EQ(alerts[3], END_CALL);
}

// The wait keeps its deadline through a lag: 40 events at once on a handle whose session the test plays.
TEST(CallWait, ALagKeepsTheDeadline) {
    Clock clock = Clock::manual();
    boost::asio::io_context io;
    auto requests = common::async::make_channel<band::SessionRequest>(band::REQUEST_QUEUE_CAPACITY);
    // Starts out as connected; a handle that is not connected would end the call before any alert.
    common::async::WatchSender<bool> connected(true);
    band::EventSender task_events(band::EVENT_CHANNEL_CAPACITY);
    auto handle = std::make_shared<band::SessionHandle>(
        band::SessionHandle::Ends{std::make_shared<band::RecentEvents>(), task_events, std::move(requests.sender),
                                  connected.subscribe(), clock, band::Timings{}});
    std::vector<std::string> actions;
    boost::asio::co_spawn(
        io,
        [](common::async::Receiver<band::SessionRequest>& rx, band::EventSender& events,
           std::vector<std::string>& seen) -> band::ble::Awaitable<void> {
            // Stands in for the session: it records each request, answers it with success and, for
            // the alert alone, floods the event channel.
            while (auto r = co_await rx.recv()) {
                seen.push_back(band::debug_form(r->action));
                const bool alert = std::holds_alternative<band::action::Text>(r->action);
                r->reply.send({});
                if (alert) {
                    // There is no suspension between the sends, so on this single-threaded
                    // io_context the waiting call cannot read any event until all 40 are out.
                    for (int i = 0; i < 40; ++i) (void)events.send(band::DeviceEvent{0, 9, "09", "call_mute"});
                }
            }
        }(requests.receiver, task_events, actions),
        boost::asio::detached);
    std::optional<band::CallResult> result;
    Clock::time_point at{};
    const auto start = clock.now();
    boost::asio::co_spawn(
        io,
        [](std::shared_ptr<band::SessionHandle> h, std::optional<band::CallResult>& out, Clock::time_point& when,
           Clock c) -> band::ble::Awaitable<void> {
            out = co_await h->call("Masa 9", 7s);
            when = c.now();
        }(handle, result, at, clock),
        boost::asio::detached);
    // One second past the 7 s timeout, so a wait that ended late would show up in the recorded
    // time.
    common::async::run_in_virtual_time(io, clock, clock.now() + 8s);
    ASSERT_TRUE(result && *result);
    EXPECT_EQ(**result, CallOutcome::muted);  // the mutes after the lag still count
    // Neither the mutes nor the lag move the end: it comes 7 s after the start, no sooner and no
    // later.
    EXPECT_EQ(at - start, 7s);
    EXPECT_EQ(actions, (std::vector<std::string>{R"(Text { message: "Masa 9", category: 3 })", "EndCall"}));
    requests.receiver.close();
}

// Adds several bands to one run. `sims` and `targets` grow together, so the same index means the
// same band in both.
struct FanOutRun : SessionRun {
    std::vector<std::shared_ptr<band::testing::SimBand>> sims;
    std::vector<band::CallTarget> targets;

    // The simulated band and the device entry must carry the same address, as the session looks
    // for its band by it; the key is shared by all bands. `id` is moved only in the last step,
    // after the device has been made from it.
    void add_band(std::string id, band::ble::Address address) {
        auto sim =
            band::testing::SimBand::make({.address = address, .key = band::testing::session_key(), .clock = clock});
        auto device = band::testing::sim_band_device(id);
        device.address = band::ble::address_text(address);
        auto handle = start({sim}, device);
        sims.push_back(sim);
        targets.push_back({std::move(id), std::move(handle)});
    }
    // Waits for the bands one after another on the shared clock and stops at the first that fails
    // to connect. Call it before a fan-out, since a disconnected band would end its wait at once
    // with an error.
    bool all_connected() {
        for (auto& t : targets) {
            if (!run_until_connected(*t.handle)) return false;
        }
        return true;
    }
};

TEST(CallFanOut, ResultsComeInTheOrderTheWaitsFinish) {
    FanOutRun run;
    run.add_band("slow", {0xAA, 0, 0, 0, 0, 1});
    run.add_band("quick", {0xAA, 0, 0, 0, 0, 2});
    ASSERT_TRUE(run.all_connected());
    // Only the second target answers, at 2 s; the first runs into its 5 s timeout. The results
    // therefore come in the opposite order to the targets.
    script(run, run.sims[1], {{2s, {0x07}}});
    std::vector<std::pair<std::string, std::string>> got;
    std::vector<Clock::duration> when;
    const auto start = run.clock.now();
    boost::asio::co_spawn(
        run.io,
        [](FanOutRun& r, std::vector<std::pair<std::string, std::string>>& out, std::vector<Clock::duration>& times,
           Clock::time_point from) -> band::ble::Awaitable<void> {
            band::CallFanOut fan(co_await boost::asio::this_coro::executor, r.targets, "Bahçe Masası", 5s);
            // An empty result means that every wait has been handed out, which ends the loop.
            while (auto next = co_await fan.next()) {
                // The encoded outcome is a JSON string, so the expected values below include its
                // quotation marks.
                out.emplace_back(next->id, next->result ? common::json::encode(*next->result) : "error");
                times.push_back(r.clock.now() - from);
            }
            // With no targets the first `next` is already empty. Only the marker is stored and no
            // time, so `when` keeps just the two entries.
            band::CallFanOut empty(co_await boost::asio::this_coro::executor, {}, "x", 5s);
            if (!co_await empty.next()) out.emplace_back("empty", "end");
        }(run, got, when, start),
        boost::asio::detached);
    run.run_for(6s);
    EXPECT_EQ(got,
              (std::vector<std::pair<std::string, std::string>>{
                  {"quick", "\"accepted\""}, {"slow", "\"timeout\""}, {"empty", "end"}}));
    EXPECT_EQ(when, (std::vector<Clock::duration>{2s, 5s}));
    const auto first_alert = alert_values(*run.sims[0]).at(0);
    // Skips the two bytes in front of the text. The fan-out was given "Bahçe Masası", and the band
    // receives it with "Masa " in front.
    EXPECT_EQ(std::string(first_alert.begin() + 2, first_alert.end()), "Masa Bahçe Masası");
}

TEST(CallFanOut, DroppingItLetsGoOfEveryLockAndSubscriptionAtOnce) {
    FanOutRun run;
    run.add_band("a", {0xAA, 0, 0, 0, 0, 1});
    run.add_band("b", {0xAA, 0, 0, 0, 0, 2});
    ASSERT_TRUE(run.all_connected());
    std::vector<std::string> seen;
    boost::asio::co_spawn(
        run.io,
        [](FanOutRun& r, std::vector<std::string>& out) -> band::ble::Awaitable<void> {
            {
                // Lives in its own block so that its destructor runs in the middle of the
                // coroutine, at a point the test controls.
                band::CallFanOut fan(co_await boost::asio::this_coro::executor, r.targets, "1", 20s);
                // Gives the waits time to take their locks and subscribe; without it, the first
                // check could find nothing held yet.
                co_await r.clock.sleep_for(1s);
                for (auto& t : r.targets) {
                    out.push_back(t.id + (t.handle->call_lock().is_locked() ? " locked" : " free") + " " +
                                  std::to_string(t.handle->subscriptions()));
                }
            }
            // The caller's very next step.
            for (auto& t : r.targets) {
                out.push_back(t.id + (t.handle->call_lock().is_locked() ? " locked" : " free") + " " +
                              std::to_string(t.handle->subscriptions()));
            }
        }(run, seen),
        boost::asio::detached);
    // One second past the drop, so an end-call sent late by a cancelled wait would be among the
    // writes counted below.
    run.run_for(2s);
    EXPECT_EQ(seen, (std::vector<std::string>{"a locked 1", "b locked 1", "a free 0", "b free 0"}));
    // The alerts went out and no end-call followed: the caller ends them itself.
    for (auto& sim : run.sims) EXPECT_EQ(alert_values(*sim).size(), 1U);
}

}  // namespace
