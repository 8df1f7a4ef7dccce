// One band flooded with requests and device events at once. The session's wait starts at a random source each
// time and hands its thread on after each device event, so neither stream starves the other: counted turn by
// turn on one thread in virtual time, and with the default timings in real time on three threads (run that one
// under ThreadSanitizer too, a build with -DSANITIZE=thread).
#include "band/session_handle.hpp"
#include "band/testing/session_run.hpp"
#include "band/testing/sim_band.hpp"
#include "band/texts.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <thread>
#include <vector>

namespace {

constexpr int FLOOD = 1000;
constexpr int SENDERS = 20;  // more than the queue holds, so senders also wait in turn

// Each stream's count when the other had had its last turn, read from the session's log in its order.
struct Shares {
    int actions = 0;
    int events = 0;
    int events_when_actions_done = -1;
    int actions_when_events_done = -1;
};

Shares count_turns(const std::vector<band::diag::Event>& logged) {
    Shares s;
    for (const auto& e : logged) {
        if (e.message == band::text(band::Text::applying_action)) {
            if (++s.actions == FLOOD) s.events_when_actions_done = s.events;
        } else if (e.message == band::text(band::Text::device_event)) {
            if (++s.events == FLOOD) s.actions_when_events_done = s.actions;
        }
    }
    return s;
}

// One thread in virtual time, so the turns are the session's choices alone and no machine's speed enters. A
// sender whose request was answered runs only once the session lets go of the thread: a session that took event
// after event without handing it on emptied the stream before any sender could ask again, so the requests
// already queued were all the other stream had (1 of 1,000 with one sender, 16 with twenty).
TEST(SessionFlood, WhicheverStreamIsDoneFirstTheOtherHadAQuarterOfItsTurns) {
    for (const int senders : {1, 4, SENDERS}) {
        band::testing::SessionRun run;
        auto sim = run.make_band();
        auto handle = run.start({sim}, band::testing::sim_band_device());
        ASSERT_TRUE(run.run_until_connected(*handle));
        const auto before = run.logged.size();

        auto answered = std::make_shared<int>(0);
        auto failed = std::make_shared<int>(0);
        for (int s = 0; s < senders; ++s) {
            boost::asio::co_spawn(
                run.io,
                [](std::shared_ptr<band::SessionHandle> h, int count, std::shared_ptr<int> ok,
                   std::shared_ptr<int> bad) -> band::ble::Awaitable<void> {
                    for (int i = 0; i < count; ++i) {
                        band::BandAction action = band::action::EndCall{};
                        auto reply = co_await h->request(std::move(action));
                        ++*(reply ? ok : bad);
                    }
                }(handle, FLOOD / senders + (s < FLOOD % senders ? 1 : 0), answered, failed),
                boost::asio::detached);
        }
        sim->device_events({0x01}, FLOOD);
        for (int i = 0; i < 600 && (*answered + *failed < FLOOD || count_turns(run.logged).events < FLOOD); ++i) {
            run.run_for(std::chrono::seconds(1));
        }

        const std::vector<band::diag::Event> flood(run.logged.begin() + static_cast<std::ptrdiff_t>(before),
                                                   run.logged.end());
        const Shares shares = count_turns(flood);
        ASSERT_EQ(*failed, 0) << senders << " sender(s)";
        ASSERT_EQ(shares.actions, FLOOD) << senders << " sender(s)";
        ASSERT_EQ(shares.events, FLOOD) << senders << " sender(s)";
        EXPECT_GE(std::min(shares.events_when_actions_done, shares.actions_when_events_done), FLOOD / 4)
            << senders << " sender(s): events when the requests were done: " << shares.events_when_actions_done
            << ", requests when the events were done: " << shares.actions_when_events_done;
    }
}

// Many threads and real time: every request answered, every event taken and neither stream left without a turn,
// also under ThreadSanitizer.
TEST(SessionFlood, RequestsAndDeviceEventsBothGetTheirTurnsOnManyThreads) {
    std::atomic<int> actions{0};
    std::atomic<int> events{0};
    std::atomic<int> events_when_actions_done{-1};
    std::atomic<int> actions_when_events_done{-1};
    auto previous = band::diag::set_sink([&](const band::diag::Event& e) {
        if (e.message == "kimlik doğrulandı, eylem uygulanıyor") {
            if (++actions == FLOOD) events_when_actions_done = events.load();
        } else if (e.message == "cihaz olayı") {
            if (++events == FLOOD) actions_when_events_done = actions.load();
        }
    });

    boost::asio::io_context io;
    auto work = boost::asio::make_work_guard(io);
    std::vector<std::thread> runners;
    for (int i = 0; i < 3; ++i) runners.emplace_back([&io] { io.run(); });

    auto sim = band::testing::SimBand::make({.key = band::testing::session_key()});
    auto handle = band::start_session(io.get_executor(), std::make_shared<band::testing::SimAdapter>(std::vector{sim}),
                                      band::testing::sim_band_device());
    while (!handle->is_connected()) std::this_thread::yield();

    std::atomic<int> answered{0};
    std::atomic<int> failed{0};
    for (int s = 0; s < SENDERS; ++s) {
        // Each sender on a strand of its own, as a request task runs.
        boost::asio::co_spawn(
            boost::asio::make_strand(io),
            [](std::shared_ptr<band::SessionHandle> h, std::atomic<int>& ok,
               std::atomic<int>& bad) -> band::ble::Awaitable<void> {
                for (int i = 0; i < FLOOD / SENDERS; ++i) {
                    band::BandAction action = band::action::EndCall{};
                    auto reply = co_await h->request(std::move(action));
                    ++(reply ? ok : bad);
                }
            }(handle, answered, failed),
            boost::asio::detached);
    }
    // The events come once every sender is under way: published before the senders first ran (a busy
    // machine starts them late), they would be all the session had to take.
    // The test's own thread waits without spinning: it must not take the cores from the session and senders.
    const auto idle = [] { std::this_thread::sleep_for(std::chrono::milliseconds(1)); };
    while (actions < SENDERS) idle();
    const int actions_before_events = actions.load();
    sim->device_events({0x01}, FLOOD);

    while (answered + failed < FLOOD || events < FLOOD) idle();
    handle.reset();
    work.reset();
    for (auto& r : runners) r.join();
    band::diag::set_sink(std::move(previous));

    EXPECT_EQ(failed, 0);
    EXPECT_EQ(actions, FLOOD);
    // Whichever stream was done first, the other had had its turns meanwhile: a wait that always took one
    // source first would leave the other none at all. The senders refill the queue only as fast as the machine
    // lets them run, so the share itself is not fixed (a loaded machine gave 11 of 1,000): only none is a fault.
    // Each counter is read when the other stream is done; the one done second reads the full count.
    const int other =
        std::min(events_when_actions_done.load(), actions_when_events_done.load() - actions_before_events);
    EXPECT_GT(other, 0) << "events when the requests were done: " << events_when_actions_done
                        << ", requests when the events were done: " << actions_when_events_done << " ("
                        << actions_before_events << " before the events)";
}

}  // namespace
