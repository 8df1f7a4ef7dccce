// One band flooded with requests and device events at once, with the default timings in real time: the
// session's wait starts at a random source each time, so neither stream starves the other. Run it under
// ThreadSanitizer too (a build with -DSANITIZE=thread).
#include "band/session_handle.hpp"
#include "band/testing/session_run.hpp"
#include "band/testing/sim_band.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

constexpr int FLOOD = 1000;
constexpr int SENDERS = 20;  // more than the queue holds, so senders also wait in turn

TEST(SessionFlood, RequestsAndDeviceEventsBothGetTheirTurns) {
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
