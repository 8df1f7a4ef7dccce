// Band sessions on the simulated band in virtual time: the loop's steps, the handle's queue and limits, the
// search's match rules.
#include "band/session_handle.hpp"
#include "band/session_loop.hpp"
#include "band/testing/session_run.hpp"
#include "band/testing/virtual_run.hpp"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;
using band::SessionErrorKind;
using band::testing::SessionRun;
using band::testing::SimFaults;
using band::testing::Step;
using band::testing::StepFault;
using common::async::Clock;
namespace act = band::action;

// Runs band sessions against a simulated band on a manual clock and checks, at exact virtual
// times, how they search, connect, serve, fail and start over. With SessionRun a request goes from
// the handle through the queue to the loop, and the reply comes back with its time of arrival. Two
// smaller harnesses cut that path: LoopEnds runs the loop and holds the sending end, FakeSession
// has the handle and holds the receiving end. A reply's value is empty until it is answered, so
// tests let time run before they look into it. The last test drives the search alone.
std::string kind_of(const band::SessionReply& reply) {
    return reply ? std::string("ok") : std::string(reply.error().name());
}

// The text starts after two leading bytes, so the value must hold at least those two.
std::string written_text(const band::testing::WriteRecord& w) { return std::string(w.value.begin() + 2, w.value.end()); }

// The band's writes to New Alert, leaving out those of the authentication.
std::vector<band::testing::WriteRecord> alerts(const band::testing::SimBand& sim) {
    std::vector<band::testing::WriteRecord> out;
    for (auto& w : sim.writes()) {
        if (w.uuid == band::gatt::NEW_ALERT) out.push_back(w);
    }
    return out;
}

TEST(SessionHandle, ABandNeverSeenAnswersReconnectingAndTheSearchSaysWhy) {
    SessionRun run;
    SimFaults hidden;
    // No look ever shows this band, so each attempt runs through its whole 6 s window.
    hidden.seen_from_look = std::nullopt;
    auto sim = run.make_band(hidden);
    auto handle = run.start({sim}, band::testing::sim_band_device());
    EXPECT_FALSE(handle->is_connected());
    auto first = run.request(handle, act::EndCall{});
    // Seven seconds lie between the failure at 6 s and the next search at 8 s, so exactly one
    // failure and one search have been logged.
    run.run_for(7s);
    ASSERT_TRUE(first->value);
    EXPECT_EQ(first->value->error().text(), "band bağlı değil (yeniden bağlanıyor)");
    EXPECT_TRUE(sim->writes().empty());

    const auto failed = run.events_of("bağlanılamadı, tekrar denenecek");
    ASSERT_EQ(failed.size(), 1U);
    EXPECT_EQ(failed[0].target, "band_core::session");
    EXPECT_EQ(failed[0].level, band::diag::Level::warn);
    EXPECT_EQ(*failed[0].field("band"), "bar-1");
    EXPECT_EQ(*failed[0].field("error"), "band 'bar-1' bulunamadı: 'AA:BB:CC:DD:EE:FF' adresli cihaz 6 sn içinde "
                                         "görünmedi (band uyanık/menzilde mi?)");
    const auto searches = run.events_of("band aranıyor...");
    ASSERT_EQ(searches.size(), 1U);  // the next one starts 2 s after the failure, at 8 s
    EXPECT_EQ(searches[0].target, "band_core::ble");
    // A look every 400 ms from 0 to 6 s.
    EXPECT_EQ(sim->looks(), 16);
    run.run_for(2s);
    EXPECT_EQ(run.events_of("band aranıyor...").size(), 2U);
}

TEST(SessionLoop, ALateBandIsFoundAndServed) {
    SessionRun run;
    SimFaults late;
    late.seen_from_look = 3;
    auto sim = run.make_band(late);
    auto device = band::testing::sim_band_device();
    device.address = "aa:bb:cc:dd:ee:ff";  // the case of the letters does not matter
    const auto start = run.clock.now();
    auto handle = run.start({sim}, device);
    ASSERT_TRUE(run.run_until_connected(*handle));
    const auto ready = run.events_of("oturum hazır (bağlı + doğrulandı)");
    ASSERT_EQ(ready.size(), 1U);
    EXPECT_EQ(*ready[0].field("olay_dinleme"), "true");
    // The bound covers three pauses of 400 ms, 1200 ms in all, plus 100 ms for the rest. A search
    // that waited out its 6 s window before picking a band would break it.
    EXPECT_LE(run.clock.now() - start, 1300ms);
    auto reply = run.request(handle, act::Text{"Masa 4", 3});
    run.run_for(10ms);
    ASSERT_TRUE(reply->value);
    EXPECT_TRUE(*reply->value);
    EXPECT_EQ(written_text(sim->writes().back()), "Masa 4");
    // No key text in any log line.
    for (const auto& e : run.logged) {
        // The key may not show up inside a longer value either, so each field is searched for it,
        // not compared with it.
        for (const auto& f : e.fields) EXPECT_EQ(f.value.find(band::testing::session_key_hex()), std::string::npos);
    }
}

TEST(SessionLoop, ABandWithoutDeviceEventsIsReadyWithoutListening) {
    SessionRun run;
    // A band lacking this characteristic loses only the listening: the session still becomes ready
    // and carries out requests.
    auto sim = run.make_band({}, {.device_events = false});
    auto handle = run.start({sim}, band::testing::sim_band_device());
    ASSERT_TRUE(run.run_until_connected(*handle));
    const auto ready = run.events_of("oturum hazır (bağlı + doğrulandı)");
    ASSERT_EQ(ready.size(), 1U);
    EXPECT_EQ(*ready[0].field("olay_dinleme"), "false");
    auto reply = run.request(handle, act::EndCall{});
    run.run_for(10ms);
    ASSERT_TRUE(reply->value);
    EXPECT_EQ(kind_of(*reply->value), "ok");
}

TEST(SessionLoop, ASixSecondActionIsTimedOutAtFiveAndTheBandIsSearchedAgain) {
    SessionRun run;
    SimFaults slow;
    // Longer than the session's 5 s for one action, so the write cannot finish before it is given
    // up.
    slow.standard_write_delay = 6s;
    auto sim = run.make_band(slow);
    auto handle = run.start({sim}, band::testing::sim_band_device());
    ASSERT_TRUE(run.run_until_connected(*handle));
    const auto asked = run.clock.now();
    auto reply = run.request(handle, act::EndCall{});
    run.run_for(5s + 10ms);
    ASSERT_TRUE(reply->value);
    EXPECT_EQ(reply->value->error().text(), "band yanıt vermedi");
    EXPECT_EQ(reply->at - asked, 5s);  // the session's limit, not the handle's 6 s
    EXPECT_FALSE(handle->is_connected());
    EXPECT_TRUE(alerts(*sim).empty());
    EXPECT_EQ(run.events_of("band aranıyor...").size(), 1U);
    EXPECT_TRUE(run.events_of("bağlantı koptu").empty());  // torn down silently
    // The retry pause of 2 s has to pass before the next search; 10 ms after the timeout only the
    // first one has been logged.
    run.run_for(2s);
    EXPECT_EQ(run.events_of("band aranıyor...").size(), 2U);
    EXPECT_TRUE(run.run_until_connected(*handle));
    EXPECT_EQ(sim->connect_calls(), 2);
}

// The action left behind by a band that stalls stays with its connection: the next one carries out requests.
// And a session whose handles are all gone keeps no timer of its own.
TEST(SessionLoop, TheConnectionAfterAStalledActionServesAndAnEndedSessionLeavesNoTimer) {
    SessionRun run;
    auto sim = run.make_band();
    auto handle = run.start({sim}, band::testing::sim_band_device());
    ASSERT_TRUE(run.run_until_connected(*handle));
    // Set only once connected, since the authentication writes to the band too.
    sim->faults().steps[Step::write] = StepFault::stall;
    auto stalled = run.request(handle, act::Text{"stalled", 3});
    run.run_for(5s + 10ms);
    ASSERT_TRUE(stalled->value);
    EXPECT_EQ(stalled->value->error().kind, SessionErrorKind::TimedOut);
    // Taken away before the reconnect, or writes on the next connection would stall as well.
    sim->faults().steps.erase(Step::write);
    ASSERT_TRUE(run.run_until_connected(*handle));
    auto next = run.request(handle, act::Text{"next", 3});
    run.run_for(10ms);
    ASSERT_TRUE(next->value);
    EXPECT_TRUE(*next->value);
    const auto written = alerts(*sim);
    // Only the second text arrives: the stalled write neither completes later nor is repeated on
    // the new connection.
    ASSERT_EQ(written.size(), 1U);
    EXPECT_EQ(written_text(written[0]), "next");

    // The last handle goes, which ends the session. An idle check or a reply limit still waiting
    // on the clock would be counted as a sleeper.
    handle.reset();
    run.run_for(10ms);
    EXPECT_EQ(run.clock.sleepers(), 0U);
}

// A failed write costs the connection as well as the request: the caller gets the error with its
// cause, and within the same 10 ms the handle no longer reports a connection.
TEST(SessionLoop, AFailedActionAnswersItsWholeTextAndReconnects) {
    SessionRun run;
    auto sim = run.make_band();
    auto handle = run.start({sim}, band::testing::sim_band_device());
    ASSERT_TRUE(run.run_until_connected(*handle));
    sim->faults().steps[Step::write] = StepFault::fail;
    auto reply = run.request(handle, act::EndCall{});
    run.run_for(10ms);
    ASSERT_TRUE(reply->value);
    EXPECT_EQ(reply->value->error().kind, SessionErrorKind::Failed);
    EXPECT_EQ(reply->value->error().text(), "yazılamadı: simulated write failure");
    EXPECT_FALSE(handle->is_connected());
}

// Without requests the question comes 3 s after the session is ready. With five, made at 2, 4, 6,
// 8 and 10 s, it comes at 13 s. Were it not put off, it would end the connection at 3 s, and fewer
// than five alerts would be written.
TEST(SessionLoop, ThreeIdleSecondsAskWhetherTheBandIsThereAndRequestsPutItOff) {
    for (const int requests : {0, 5}) {
        SessionRun run;
        auto sim = run.make_band();
        auto handle = run.start({sim}, band::testing::sim_band_device());
        ASSERT_TRUE(run.run_until_connected(*handle));
        const auto ready = run.clock.now();
        // From now on the question fails: the first one asked ends the connection.
        sim->faults().steps[Step::is_connected] = StepFault::fail;
        for (int i = 0; i < requests; ++i) {
            // Two seconds stay under the idle limit of three, so each request comes before the
            // question is asked.
            run.run_for(2s);
            (void)run.request(handle, act::EndCall{});
        }
        const auto last = run.clock.now();
        run.run_for(3s + 10ms);
        EXPECT_EQ(run.events_of("bağlantı koptu").size(), 1U) << requests;
        EXPECT_FALSE(handle->is_connected()) << requests;
        EXPECT_EQ(last - ready, requests * 2s);
        EXPECT_EQ(alerts(*sim).size(), static_cast<std::size_t>(requests));
    }
}

TEST(SessionLoop, OnlyDeviceEventNotificationsBecomeEvents) {
    SessionRun run;
    auto sim = run.make_band();
    auto handle = run.start({sim}, band::testing::sim_band_device());
    ASSERT_TRUE(run.run_until_connected(*handle));
    // There are two ways to the same event: the subscription gets it as it arrives, the recent
    // list keeps it to be read later.
    auto sub = handle->subscribe();
    sim->notify(band::gatt::CHUNKED_NOTIFY, {0x07});  // subscribed for the authentication, not an event
    // The event's code 9 comes from the first byte, its hex text from both.
    sim->device_events({0x09, 0x01});
    run.run_for(10ms);
    const auto recent = handle->copy_recent_events();
    ASSERT_EQ(recent.size(), 1U);
    EXPECT_EQ(recent[0].hex, "0901");
    EXPECT_EQ(recent[0].label, "call_mute");
    auto got = sub.try_recv();
    ASSERT_TRUE(got);
    EXPECT_EQ(got->code, 9);
    EXPECT_EQ(run.events_of("cihaz olayı").size(), 1U);
}

TEST(SessionLoop, AKeyErrorIsAFailedAttemptThatNamesOnlyTheBand) {
    SessionRun run;
    auto device = band::testing::sim_band_device();
    // These 34 hex characters make 17 bytes, one too many. The key is checked before the search,
    // so no search is logged, and the message gives the length without the key itself.
    device.auth_key_hex = "00112233445566778899aabbccddeeff00";
    auto handle = run.start({run.make_band()}, device);
    // One second is less than the retry pause of 2 s, so exactly one attempt has failed.
    run.run_for(1s);
    const auto failed = run.events_of("bağlanılamadı, tekrar denenecek");
    ASSERT_EQ(failed.size(), 1U);
    EXPECT_EQ(*failed[0].field("error"), "band 'bar-1': auth_key_hex 16 bayt (32 hex karakter) olmalı, 17 bayt geldi");
    EXPECT_TRUE(run.events_of("band aranıyor...").empty());
}

TEST(SessionLoop, DroppingEveryHandleEndsAServingSessionAndClosesItsEvents) {
    SessionRun run;
    auto sim = run.make_band();
    auto handle = run.start({sim}, band::testing::sim_band_device());
    ASSERT_TRUE(run.run_until_connected(*handle));
    // A subscription does not keep the session alive. Only handles do, and once the last is gone
    // the receiver finds its channel closed.
    auto sub = handle->subscribe();
    handle.reset();
    run.run_for(10ms);
    auto next = sub.try_recv();
    ASSERT_FALSE(next);
    EXPECT_EQ(next.error().code, common::async::RecvErrc::closed);
    EXPECT_TRUE(sim->connected());  // the band is not told
}

// The loop's own ends, without a handle: what a failed attempt does with the queue, and a queue whose senders
// left during the search.
struct LoopEnds {
    SessionRun& run;
    common::async::Sender<band::SessionRequest> tx;
    common::async::WatchReceiver<bool> connected;
    // Shared with the completion handler, because the struct is returned by value and the handler
    // could not rely on the address of a member.
    std::shared_ptr<bool> ended = std::make_shared<bool>(false);

    static LoopEnds start(SessionRun& run, std::shared_ptr<band::testing::SimBand> sim) {
        auto [tx, rx] = common::async::make_channel<band::SessionRequest>(band::REQUEST_QUEUE_CAPACITY);
        common::async::WatchSender<bool> connected(false);
        // Has to be taken before the sender moves into the session's parts.
        auto watched = connected.subscribe();
        LoopEnds ends{run, std::move(tx), std::move(watched)};
        band::SessionParts parts{std::make_shared<band::testing::SimAdapter>(std::vector{sim}),
                                 band::testing::sim_band_device(),
                                 std::move(rx),
                                 std::move(connected),
                                 std::make_shared<band::RecentEvents>(),
                                 band::EventSender(band::EVENT_CHANNEL_CAPACITY),
                                 band::SessionOptions{.clock = run.clock}};
        // The handler ignores the exception it is given, so ended turns true after a fault as well
        // as after a regular end.
        boost::asio::co_spawn(run.io, band::run_band_session(std::move(parts)),
                              [ended = ends.ended](std::exception_ptr) { *ended = true; });
        return ends;
    }

    // Puts the request straight into the queue, past the handle's check for a connection; that is
    // how one can lie there while the loop still searches. The result stays empty until an answer
    // comes, and also if the reply channel closes without one.
    std::shared_ptr<std::optional<band::SessionReply>> queue(band::BandAction action) {
        auto [reply_tx, reply_rx] = common::async::make_channel<band::SessionReply>(1);
        auto out = std::make_shared<std::optional<band::SessionReply>>();
        EXPECT_TRUE(tx.try_send(band::SessionRequest{std::move(action), band::ReplySender(std::move(reply_tx))}));
        // The lambda captures nothing: its closure is a temporary that is gone after this
        // statement, while the parameters are kept in the coroutine's frame.
        boost::asio::co_spawn(
            run.io,
            [](common::async::Receiver<band::SessionReply> rx,
               std::shared_ptr<std::optional<band::SessionReply>> o) -> band::ble::Awaitable<void> {
                if (auto r = co_await rx.recv()) *o = std::move(*r);
            }(std::move(reply_rx), out),
            boost::asio::detached);
        return out;
    }
};

// The first search makes 16 looks, so look 20 falls into the second, which starts at 8 s. Both
// requests queued at 1 s are answered when the first search fails at 6 s, with the loop's own text
// and not the handle's longer one.
TEST(SessionLoop, RequestsQueuedDuringAFailedSearchAreAnsweredNotConnected) {
    SessionRun run;
    SimFaults late;
    late.seen_from_look = 20;  // not in the first 6 s, found in the second attempt
    auto sim = run.make_band(late);
    auto loop = LoopEnds::start(run, sim);
    run.run_for(1s);
    auto first = loop.queue(act::EndCall{});
    auto second = loop.queue(act::Text{"x", 3});
    run.run_for(5s + 10ms);
    ASSERT_TRUE(*first && *second);
    EXPECT_EQ((*first)->error().text(), "band bağlı değil");
    EXPECT_EQ((*second)->error().kind, SessionErrorKind::NotConnected);
    // One queued while the next attempt connects is carried out once the session serves.
    run.run_for(2500ms);
    auto third = loop.queue(act::Text{"y", 3});
    run.run_for(5s);
    ASSERT_TRUE(*third);
    EXPECT_TRUE(**third);
    EXPECT_EQ(written_text(sim->writes().back()), "y");
    EXPECT_TRUE(loop.connected.borrow());
}

TEST(SessionLoop, ASessionWhoseSendersLeftWhileSearchingEndsOnceConnected) {
    SessionRun run;
    SimFaults late;
    late.seen_from_look = 20;
    auto sim = run.make_band(late);
    auto loop = LoopEnds::start(run, sim);
    { auto gone = std::move(loop.tx); }
    // At 7 s the first search has failed and the loop is in its pause before the next. The closed
    // queue does not stop it here; the session ends only after it has connected.
    run.run_for(7s);
    EXPECT_FALSE(*loop.ended);  // still searching
    run.run_for(5s);
    EXPECT_TRUE(*loop.ended);
    EXPECT_EQ(sim->connect_calls(), 1);
    // This is the last value published: ending for lack of senders does not set it back to false.
    EXPECT_TRUE(loop.connected.borrow());
}

// A handle over ends the test holds: the queue, its order and limits, seen from the session's side.
struct FakeSession {
    Clock clock = Clock::manual();
    boost::asio::io_context io;
    // Optional so that a test can destroy the receiving end and play a session that is gone.
    std::optional<common::async::Receiver<band::SessionRequest>> rx;
    // True from the start, or the handle would refuse requests without queuing them.
    common::async::WatchSender<bool> connected{true};
    std::shared_ptr<band::SessionHandle> handle;

    FakeSession() {
        auto [tx, r] = common::async::make_channel<band::SessionRequest>(band::REQUEST_QUEUE_CAPACITY);
        rx.emplace(std::move(r));
        handle = std::make_shared<band::SessionHandle>(band::SessionHandle::Ends{
            std::make_shared<band::RecentEvents>(), band::EventSender(band::EVENT_CHANNEL_CAPACITY), std::move(tx),
            connected.subscribe(), clock, band::Timings{}});
    }

    // Only starts the request as a coroutine of its own; nothing happens until the test runs io.
    // The time is stored along with the answer, so a test can let the clock run on and still tell
    // when the answer came.
    std::shared_ptr<band::testing::Timed<band::SessionReply>> request(band::BandAction action) {
        auto out = std::make_shared<band::testing::Timed<band::SessionReply>>();
        boost::asio::co_spawn(
            io,
            [](std::shared_ptr<band::SessionHandle> h, band::BandAction a,
               std::shared_ptr<band::testing::Timed<band::SessionReply>> o, Clock c) -> band::ble::Awaitable<void> {
                auto r = co_await h->request(std::move(a));
                o->at = c.now();
                o->value = std::move(r);
            }(handle, std::move(action), out, clock),
            boost::asio::detached);
        return out;
    }
    // Runs whatever is ready with the present moment as the limit: replies and queue places move
    // on, but no later timer fires.
    void settle() { common::async::run_in_virtual_time(io, clock, clock.now()); }
    // Fits text requests only; std::get throws for another action.
    std::string text_of(const band::SessionRequest& r) { return std::get<act::Text>(r.action).message; }
};

TEST(SessionHandle, SeventeenRequestsOnABusyBandQueueSixteenAndTheSeventeenthNext) {
    FakeSession s;
    std::vector<std::shared_ptr<band::testing::Timed<band::SessionReply>>> replies;
    // Sixteen fill the queue. The last one is neither refused nor lost: it waits inside request
    // for a place.
    for (int i = 0; i < 17; ++i) replies.push_back(s.request(act::Text{std::to_string(i), 3}));
    s.settle();
    EXPECT_EQ(s.rx->size(), 16U);
    auto taken = s.rx->try_recv();
    ASSERT_TRUE(taken);
    EXPECT_EQ(s.text_of(*taken), "0");
    s.settle();
    EXPECT_EQ(s.rx->size(), 16U);  // the seventeenth took the free place
    // Answers request 0 only, the one taken out; an empty reply means success.
    taken->reply.send({});
    s.settle();
    ASSERT_TRUE(replies[0]->value);
    EXPECT_TRUE(*replies[0]->value);
}

TEST(SessionHandle, WaitingSendersAreQueuedInTheOrderTheyBeganToWait) {
    FakeSession s;
    for (int i = 0; i < 16 + 20; ++i) {
        (void)s.request(act::Text{std::to_string(i), 3});
        s.settle();  // each one begins to wait before the next is made
    }
    std::vector<std::string> order;
    // Each place freed goes to the sender that has waited longest, and settle lets it move in
    // before the next take. Requests 0 to 15 come from the queue as first filled, 16 to 35 through
    // the places freed.
    while (order.size() < 36) {
        auto r = s.rx->try_recv();
        ASSERT_TRUE(r);
        order.push_back(s.text_of(*r));
        s.settle();
    }
    for (int i = 0; i < 36; ++i) EXPECT_EQ(order[i], std::to_string(i));
}

TEST(SessionHandle, TheRequestEndsByWhatTheSessionDid) {
    {
        FakeSession s;
        // The handle sees the flag and answers by itself, so the queue stays empty.
        s.connected.send(false);
        auto r = s.request(act::EndCall{});
        s.settle();
        EXPECT_EQ(r->value->error().text(), "band bağlı değil (yeniden bağlanıyor)");
        EXPECT_EQ(s.rx->size(), 0U);
    }
    {
        FakeSession s;
        // Destroys the receiving end while the flag still says connected, so the handle learns of
        // the stopped session from the closed queue.
        s.rx.reset();
        auto r = s.request(act::EndCall{});
        s.settle();
        EXPECT_EQ(r->value->error().text(), "oturum görevi durdu");
    }
    {
        FakeSession s;
        auto r = s.request(act::EndCall{});
        // The request has to be in the queue before it can be taken. Dropping it unanswered
        // destroys its reply sender, and the handle's wait ends with an error of its own.
        s.settle();
        { auto dropped = s.rx->try_recv(); }
        s.settle();
        EXPECT_EQ(r->value->error().text(), "oturum yanıtsız kapandı");
    }
    {
        FakeSession s;
        auto r = s.request(act::EndCall{});
        s.settle();
        auto taken = s.rx->try_recv();
        // An error sent by the session passes through the handle with its text unchanged.
        taken->reply.send(std::unexpected(band::SessionError::failed("yazılamadı: simulated write failure")));
        s.settle();
        EXPECT_EQ(r->value->error().text(), "yazılamadı: simulated write failure");
    }
    {
        // Nobody answers: 6 s from the queuing, and the request is still there for the session.
        FakeSession s;
        const auto start = s.clock.now();
        auto r = s.request(act::EndCall{});
        // Given no limit, this runs until nothing is left to wait for, taking the clock on to the
        // timeout.
        common::async::run_in_virtual_time(s.io, s.clock);
        ASSERT_TRUE(r->value);
        EXPECT_EQ(r->value->error().text(), "band yanıt vermedi");
        EXPECT_EQ(r->at - start, 6s);
        auto late = s.rx->try_recv();
        ASSERT_TRUE(late);
        late->reply.send({});  // into a channel nobody listens to: dropped
    }
}

// The reply limits share one timer: a limit no longer wanted must not take a later one with it, and one that
// comes after the timer has run out must arm it again.
TEST(SessionHandle, EachRequestKeepsItsOwnReplyLimit) {
    FakeSession s;
    const auto start = s.clock.now();
    auto first = s.request(act::Text{"first", 3});
    s.settle();
    // The first limit is set at 0 s for 6 s, the second at 2 s for 8 s. Answering the first makes
    // its limit void, and the second must still end at 8 s, neither early at 6 s nor not at all.
    s.clock.advance(2s);
    auto second = s.request(act::Text{"second", 3});
    s.settle();
    auto taken = s.rx->try_recv();
    ASSERT_TRUE(taken);
    taken->reply.send({});
    s.settle();
    ASSERT_TRUE(first->value);
    EXPECT_TRUE(*first->value);
    EXPECT_FALSE(second->value);
    common::async::run_in_virtual_time(s.io, s.clock);
    ASSERT_TRUE(second->value);
    EXPECT_EQ(second->value->error().text(), "band yanıt vermedi");
    EXPECT_EQ(second->at - start, 8s);

    const auto later = s.clock.now();
    // At 8 s no limit is pending any more, so this one has to start the timer afresh and ends at
    // 14 s.
    auto third = s.request(act::Text{"third", 3});
    common::async::run_in_virtual_time(s.io, s.clock);
    ASSERT_TRUE(third->value);
    EXPECT_EQ(third->value->error().kind, SessionErrorKind::TimedOut);
    EXPECT_EQ(third->at - later, 6s);
}

TEST(SessionHandle, ATimedOutRequestStillReachesTheBand) {
    SessionRun run;
    SimFaults slow;
    // One write stays under the session's 5 s for an action, but two in a row exceed the handle's
    // 6 s. The writes finish at 4, 8 and 12 s: the second caller gives up at 6 s, yet no single
    // action overruns, so the connection holds.
    slow.standard_write_delay = 4s;
    auto sim = run.make_band(slow);
    auto handle = run.start({sim}, band::testing::sim_band_device());
    ASSERT_TRUE(run.run_until_connected(*handle));
    const auto start = run.clock.now();
    auto first = run.request(handle, act::Text{"first", 3});
    auto second = run.request(handle, act::Text{"second", 3});
    // A third whose caller goes away once it is queued.
    boost::asio::cancellation_signal stop;
    boost::asio::co_spawn(
        run.io, [](std::shared_ptr<band::SessionHandle> h) -> band::ble::Awaitable<void> {
            band::BandAction third = act::Text{"third", 3};
            (void)co_await h->request(std::move(third));
        }(handle),
        boost::asio::bind_cancellation_slot(stop.slot(), boost::asio::detached));
    // Gives the third request time to get into the queue before its caller is cancelled. Once
    // there, it no longer depends on that caller.
    run.run_for(1s);
    stop.emit(boost::asio::cancellation_type::terminal);
    run.run_for(6s);
    ASSERT_TRUE(first->value && second->value);
    EXPECT_TRUE(*first->value);
    EXPECT_EQ(first->at - start, 4s);
    // Queued behind 4 s of the first, its own 4 s overrun the handle's 6.
    EXPECT_EQ(second->value->error().text(), "band yanıt vermedi");
    EXPECT_EQ(second->at - start, 6s);
    // Takes the clock from 7 s to 13 s, past the end of the third write at 12 s.
    run.run_for(6s);
    // The three texts are counted from the end, because the writes of the authentication come
    // before them.
    const auto writes = sim->writes();
    ASSERT_GE(writes.size(), 3U);
    EXPECT_EQ(written_text(writes[writes.size() - 3]), "first");
    EXPECT_EQ(written_text(writes[writes.size() - 2]), "second");
    EXPECT_EQ(written_text(writes[writes.size() - 1]), "third");
    EXPECT_TRUE(handle->is_connected());
}

// A fault inside one session ends that session only.
class ThrowingAdapter final : public band::ble::Adapter {
public:
    std::string name() const override { return "hci9"; }
    band::ble::Awaitable<band::Result<void>> start_scan() override { co_return band::Result<void>{}; }
    band::ble::Awaitable<band::Result<void>> stop_scan() override { co_return band::Result<void>{}; }
    // Starting the scan succeeds, so the session gets as far as asking for the list and fails
    // there. The co_return after the throw makes this function a coroutine: the exception comes
    // out when the result is awaited, not at the call.
    band::ble::Awaitable<band::Result<std::vector<std::shared_ptr<band::ble::Peripheral>>>> peripherals() override {
        throw std::runtime_error("adapter gone mad");
        co_return std::vector<std::shared_ptr<band::ble::Peripheral>>{};
    }
};

TEST(SessionLoop, AFaultInOneSessionEndsOnlyThatSession) {
    SessionRun run;
    // Both sessions run on the same io context, so an exception escaping from this one would break
    // off the run that the healthy one depends on. The handle is kept, or the session could end
    // for lack of handles instead.
    auto broken = band::start_session(run.io.get_executor(), std::make_shared<ThrowingAdapter>(),
                                      band::testing::sim_band_device("broken"), band::SessionOptions{.clock = run.clock});
    auto sim = run.make_band();
    auto healthy = run.start({sim}, band::testing::sim_band_device("healthy"));
    ASSERT_TRUE(run.run_until_connected(*healthy));
    const auto faults = run.events_of("oturum görevi beklenmeyen bir hatayla durdu");
    ASSERT_EQ(faults.size(), 1U);
    EXPECT_EQ(*faults[0].field("band"), "broken");
    EXPECT_EQ(*faults[0].field("error"), "adapter gone mad");
    EXPECT_EQ(faults[0].level, band::diag::Level::error);
    EXPECT_FALSE(broken->is_connected());
}

// The search's match rules, on the search alone.
TEST(FindPeripheral, MatchesByAddressOrPropertiesAndStopsTheScan) {
    // The field found decides which checks apply: a match has to return a peripheral, while a miss
    // has to use up the 6 s and name the address that was searched for.
    struct Case {
        const char* name;
        std::string address;
        std::optional<std::string> mac;
        SimFaults faults;
        bool found;
    };
    SimFaults in_properties;
    // With the address shown only in the properties, a match needs that second source, compared
    // with the address or with the separate mac, letter case aside.
    in_properties.address_only_in_properties = true;
    in_properties.properties_address = "c8:0f:10:00:00:01";
    // A failed read of the properties counts as no match and not as an error of its own: the case
    // ends with the same text as a band out of sight.
    SimFaults unreadable = in_properties;
    unreadable.steps[Step::properties] = StepFault::fail;
    const Case cases[] = {
        {"own address, other case", "aa:bb:cc:dd:ee:ff", std::nullopt, {}, true},
        {"address in the properties", "C8:0F:10:00:00:01", std::nullopt, in_properties, true},
        {"mac in the properties", "11:22:33:44:55:66", "C8:0f:10:00:00:01", in_properties, true},
        {"properties unreadable", "C8:0F:10:00:00:01", std::nullopt, unreadable, false},
        {"another band", "11:22:33:44:55:66", std::nullopt, {}, false},
    };
    for (const auto& c : cases) {
        // Each case gets its own clock and band, so looks and time spent in one do not count in
        // the next.
        Clock clock = Clock::manual();
        auto sim = band::testing::SimBand::make({.faults = c.faults, .clock = clock});
        band::testing::SimAdapter adapter({sim});
        const auto start = clock.now();
        auto found = band::testing::run_virtual(
            clock, band::find_peripheral(adapter, c.address, c.mac, band::SessionOptions{.clock = clock}));
        EXPECT_EQ(found.has_value(), c.found) << c.name;
        // Found or not, the scan that the search started has to be stopped again.
        EXPECT_FALSE(adapter.scanning()) << c.name;
        if (!c.found) {
            EXPECT_EQ(found.error().text(),
                      "'" + c.address + "' adresli cihaz 6 sn içinde görünmedi (band uyanık/menzilde mi?)")
                << c.name;
            EXPECT_EQ(clock.now() - start, 6s) << c.name;
        }
    }
    Clock clock = Clock::manual();
    // There is no band in this adapter, so x cannot match and a text other than the usual miss can
    // only come from the fault.
    band::testing::SimAdapter failing({});
    failing.faults[Step::scan] = StepFault::fail;
    auto no_scan = band::testing::run_virtual(
        clock, band::find_peripheral(failing, "x", std::nullopt, band::SessionOptions{.clock = clock}));
    EXPECT_EQ(no_scan.error().text(), "BLE taraması başlatılamadı: simulated scan failure");
    band::testing::SimAdapter unlisted({});
    // A failing list ends the search with its own text; it is not treated as an empty list and
    // looked at again until the window closes.
    unlisted.faults[Step::list] = StepFault::fail;
    auto no_list = band::testing::run_virtual(
        clock, band::find_peripheral(unlisted, "x", std::nullopt, band::SessionOptions{.clock = clock}));
    EXPECT_EQ(no_list.error().text(), "cihaz listesi alınamadı: simulated list failure");
    EXPECT_TRUE(unlisted.scanning());  // left as it was
}

}  // namespace
