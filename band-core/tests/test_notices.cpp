// The waits of the authentication on a stream fed by hand, in virtual time.
#include "band/chunks.hpp"
#include "band/diagnostics.hpp"
#include "band/notices.hpp"
#include "band/testing/virtual_run.hpp"
#include "band/timings.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>

#include "band/testing/bytes.hpp"

#include <gtest/gtest.h>

namespace {

using band::testing::hex;
using namespace std::chrono_literals;
using band::Bytes;
using band::Closed;
using band::TimedOut;
using band::ble::Notification;
using common::async::Clock;

// Queues notifications by hand and checks what each authentication wait makes of them: which it
// passes over, which end it, and when it gives up. A test publishes first, so the values lie ready
// in the stream, then runs the wait to its end on a manual clock. Values a wait leaves unread stay
// in that stream for the test's next wait. Diagnostics raised meanwhile land in events, which some
// tests count. The last tests let noise arrive during a read and pin the default durations.
class Waits : public ::testing::Test {
protected:
    Clock clock = Clock::manual();
    band::ble::NotificationFanout fanout;
    band::ble::NotificationStream stream = fanout.open();
    std::vector<band::diag::Event> events;
    band::diag::Sink previous;

    void SetUp() override {
        // The sink holds this, so it may not outlive the fixture; the one it replaces is kept to
        // be put back after the test.
        previous = band::diag::set_sink([this](const band::diag::Event& e) { events.push_back(e); });
    }
    void TearDown() override { band::diag::set_sink(std::move(previous)); }

    void auth(std::string_view value) { fanout.publish({band::gatt::AUTH, hex(value)}); }
    void chunk(std::string_view value) { fanout.publish({band::gatt::CHUNKED_NOTIFY, hex(value)}); }
    band::Deadline in(Clock::duration d) const { return clock.now() + d; }

    std::vector<std::string> warnings() const {
        std::vector<std::string> out;
        for (const auto& e : events) {
            if (e.level == band::diag::Level::warn) out.push_back(*e.field("error"));
        }
        return out;
    }
};

// The first wait reads three notices: 10 02 01 belongs to another step, 10 01 lacks its third
// byte, and 10 01 01 gives true. The second reads only 10 01 00 and gives false, which makes four
// reports.
TEST_F(Waits, KeyAckSkipsOtherStepsAndNoticesTooShort) {
    auth(
        "100201"
        "00112233445566778899aabbccddeeff");
    auth("1001");
    auth("100101");
    auto r = band::testing::run_virtual(clock, band::wait_key_ack(stream, clock, in(10s)));
    EXPECT_EQ(std::get<bool>(r), true);
    auth("100100");
    r = band::testing::run_virtual(clock, band::wait_key_ack(stream, clock, in(10s)));
    EXPECT_EQ(std::get<bool>(r), false);
    // Every notice of 0009 read was reported, the consumed ones included.
    EXPECT_EQ(std::count_if(events.begin(), events.end(), [](auto& e) { return e.message == "auth bildirimi"; }), 4);
}

// Each decoy carries a byte that would show if it were taken: aa behind a third byte of 00, bb on
// the wrong characteristic. The accepted 10 02 01 has nothing after its three bytes, hence the
// empty result.
TEST_F(Waits, RandomNumberTakesOnlySuccessAndMayBeEmpty) {
    auth(
        "100200"
        "aa");
    fanout.publish({band::gatt::CHUNKED_NOTIFY, hex("100201bb")});
    auth("100201");
    auto r = band::testing::run_virtual(clock, band::wait_random_number(stream, clock, in(4s)));
    EXPECT_EQ(std::get<Bytes>(r), Bytes{});
}

// All three values are queued before the first wait. The second wait returning true shows that no
// further refusal was left in the stream ahead of 10 03 01.
TEST_F(Waits, AuthResultPassesOverOtherStatuses) {
    auth("100302");
    auth("100303");
    auth("100304");
    auto r = band::testing::run_virtual(clock, band::wait_auth_result(stream, clock, in(4s)));
    EXPECT_EQ(std::get<bool>(r), false);
    auth("100301");
    r = band::testing::run_virtual(clock, band::wait_auth_result(stream, clock, in(4s)));
    EXPECT_EQ(std::get<bool>(r), true);
}

TEST_F(Waits, ANotificationAlreadyWaitingIsHandledPastTheDeadline) {
    const auto deadline = in(4s);
    auth("100301");
    // Ten seconds pass against a limit of four, so the deadline lies 6 s back when the wait
    // starts.
    clock.advance(10s);
    auto r = band::testing::run_virtual(clock, band::wait_auth_result(stream, clock, deadline));
    EXPECT_EQ(std::get<bool>(r), true);
}

TEST_F(Waits, NothingTimesOutAtTheDeadlineAndAnEndedStreamIsClosed) {
    const auto start = clock.now();
    auth("100302");
    // The status 02 is there at once but does not end the wait, so the clock runs on to the full 4
    // s.
    auto r = band::testing::run_virtual(clock, band::wait_auth_result(stream, clock, in(4s)));
    EXPECT_TRUE(std::holds_alternative<TimedOut>(r));
    EXPECT_EQ(clock.now() - start, 4s);
    fanout.end_all();
    auto k = band::testing::run_virtual(clock, band::wait_key_ack(stream, clock, in(10s)));
    EXPECT_TRUE(std::holds_alternative<Closed>(k));
}

// Of the six chunked values three raise warnings. 05 and the complete message of type 0x0083 are
// passed over without one, and ee or ff in the result would mean that the wrong type or the wrong
// characteristic was taken.
TEST_F(Waits, ChunkedReplySkipsBrokenChunksAndOtherTypes) {
    chunk("05");
    chunk("");
    chunk("03000000");
    chunk("0300000002aa");
    chunk("0307000000010000008300ee");
    fanout.publish({band::gatt::AUTH, hex("0307000000010000008200ff")});
    chunk("0307000000000000008200");
    band::ChunkAssembler assembler;
    auto r = band::testing::run_virtual(clock, band::wait_chunked_auth_reply(stream, assembler, clock, in(4s)));
    EXPECT_EQ(std::get<Bytes>(r), Bytes{});
    EXPECT_EQ(warnings(),
              (std::vector<std::string>{"boş parçalı bildirim paketi",
                                        "kısa parçalı paket başlığı: 4 bayt (en az 5 bekleniyordu)",
                                        "ilk parça (seq=0) gelmeden devam parçası (seq=2) alındı"}));
    // Each value of 0017 was reported whole, header included.
    EXPECT_EQ(std::count_if(events.begin(), events.end(), [](auto& e) { return e.message == "parçalı bildirim"; }), 6);
}

TEST_F(Waits, AMessageBegunInOneWaitIsFinishedInTheNext) {
    // Lives outside the waits, so the part gathered before the timeout is there for the second
    // one. The first chunk announces 0x10, that is 16 bytes, and brings 9; the next brings the
    // other 7.
    band::ChunkAssembler assembler;
    chunk(
        "0301000000100000008300"
        "010203040506070809");
    auto r = band::testing::run_virtual(clock, band::wait_chunked_auth_reply(stream, assembler, clock, in(4s)));
    EXPECT_TRUE(std::holds_alternative<TimedOut>(r));
    EXPECT_TRUE(assembler.active());
    // Completed by a later chunk, it is type 0x0082 whatever the first chunk named.
    chunk(
        "0306000001"
        "0a0b0c0d0e0f10");
    r = band::testing::run_virtual(clock, band::wait_chunked_auth_reply(stream, assembler, clock, in(4s)));
    EXPECT_EQ(std::get<Bytes>(r).size(), 16u);
}

// Ignored notifications keep coming every second; the reply's 4 s still run from the start of the wait.
struct NoisyRead {
    band::Result<Bytes> result;
    Clock::duration took;
};

boost::asio::awaitable<NoisyRead> read_among_noise(band::ble::NotificationFanout& fanout,
                                                   band::ble::NotificationStream& stream, Clock clock) {
    // Takes what it needs as parameters, which live in its own frame: its noise lasts 10 s, while
    // the enclosing coroutine, and this lambda object with it, is done after 4.
    auto feed = [](band::ble::NotificationFanout& f, Clock c) -> boost::asio::awaitable<void> {
        for (int i = 0; i < 10; ++i) {
            co_await c.sleep_for(1s);
            f.publish({band::gatt::CHUNKED_NOTIFY, Bytes{0x05}});
            f.publish({band::gatt::DEVICE_EVENTS, Bytes{0x07}});
        }
    };
    // Spawned and not awaited, so that the noise arrives while the read below is waiting.
    boost::asio::co_spawn(co_await boost::asio::this_coro::executor, feed(fanout, clock), boost::asio::detached);
    band::ChunkAssembler assembler;
    const auto start = clock.now();
    auto result = co_await band::read_chunked_reply(stream, assembler, clock, band::Timings{});
    co_return NoisyRead{std::move(result), clock.now() - start};
}

// A limit restarted by each notification would be put off until the noise stops at 10 s and would
// end at 14 s, not 4.
TEST_F(Waits, ReadChunkedReplyLimitsTheWholeWait) {
    auto r = band::testing::run_virtual(clock, read_among_noise(fanout, stream, clock));
    ASSERT_FALSE(r.result);
    EXPECT_EQ(r.result.error().text(), "bandın auth yanıtı zaman aşımına uğradı");
    EXPECT_EQ(r.took, 4s);
    band::ChunkAssembler assembler;
    fanout.end_all();
    auto closed = band::testing::run_virtual(clock, band::read_chunked_reply(stream, assembler, clock, {}));
    EXPECT_EQ(closed.error().text(), "parçalı karakteristik kapandı");
}

TEST(Timings, DefaultsAreTheProtocolsDurations) {
    const band::Timings t;
    EXPECT_EQ(t.search_window, 6s);
    EXPECT_EQ(t.list_pause, 400ms);
    EXPECT_EQ(t.retry_pause, 2s);
    EXPECT_EQ(t.idle_check, 3s);
    EXPECT_EQ(t.action_limit, 5s);
    EXPECT_EQ(t.connect, 6s);
    EXPECT_EQ(t.discovery, 6s);
    EXPECT_EQ(t.legacy_write, 5s);
    EXPECT_EQ(t.legacy_reply, 4s);
    EXPECT_EQ(t.key_ack, 10s);
    EXPECT_EQ(t.chunk_write, 4s);
    EXPECT_EQ(t.chunked_reply, 4s);
    EXPECT_EQ(t.gatt_write, 5s);
    // One second above action_limit, so that a session working on a request at once can report its
    // own timeout before the handle gives up.
    EXPECT_EQ(t.session_reply, 6s);
    EXPECT_EQ(t.call_wait_min, 5s);
    EXPECT_EQ(t.call_wait_default, 20s);
    EXPECT_EQ(t.call_wait_max, 60s);
    EXPECT_EQ(t.call_repeat_window, 300s);
}

}  // namespace
