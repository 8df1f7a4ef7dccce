// A live replication run in virtual time: its event stream, waits, back-off, restarts and stopping.
#include "protocol/run.hpp"

#include "support.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

namespace dorvikdb::replication {
namespace {

using namespace std::chrono_literals;
using dorvikdb::testing::describe;
using dorvikdb::testing::J;
using dorvikdb::testing::run;
using dorvikdb::testing::scripted;
using dorvikdb::testing::ScriptedAdapter;
using dorvikdb::testing::tree_snapshot;
using dorvikdb::testing::write_docs;
using ::testing::ElementsAre;
using Clock = common::async::Clock;

// Each test drives one replication between two scripted adapters on a single io_context whose time
// is a manual clock, so back-offs of minutes cost no real waiting. Options, adapters and hooks are
// set first, then `start` launches the run with a recorder coroutine beside it, and `settle` lets
// both proceed until they are idle. Nothing moves between calls to `settle`, so a test can change
// the source or the target in between and then check exactly which events that caused. `stop` uses
// the handle and therefore needs an earlier `start`.
struct RunRig {
    boost::asio::io_context io;
    Clock clock = Clock::manual();
    std::shared_ptr<ScriptedAdapter> source = scripted();
    std::shared_ptr<ScriptedAdapter> target = scripted();
    // Default member initialisers run in declaration order, so `clock` must stay declared above
    // `options`, which takes it here.
    ReplicationOptions options{.poll_interval = 500ms, .retry = true, .use_checkpoints = true, .clock = clock};
    std::optional<ReplicationHandle> handle;
    std::vector<std::string> events;
    std::vector<Clock::time_point> times;
    bool ended = false;

    // With `record` false nobody reads the event channel, which lets a test fill it up or drop its
    // receiver.
    void start(bool record = true) {
        handle = replication::start(io.get_executor(), source, target, options);
        if (record) boost::asio::co_spawn(io, recorder(), boost::asio::detached);
    }
    boost::asio::awaitable<void> recorder() {
        for (;;) {
            // An empty result means the channel is closed and drained, so `ended` shows that the
            // stream itself is over, not merely that a last event arrived.
            auto event = co_await handle->events.recv();
            if (!event) break;
            events.push_back(describe(*event));
            times.push_back(clock.now());
        }
        ended = true;
    }
    // Runs until nothing is ready and no timer falls due within `horizon`.
    void settle(Clock::duration horizon = 0s) { common::async::run_in_virtual_time(io, clock, clock.now() + horizon); }
    // Only `events` is emptied. After the first call `times[i]` no longer belongs to `events[i]`,
    // though `times.back()` still dates the newest event.
    std::vector<std::string> take_events() { return std::exchange(events, {}); }
    // The horizon of zero means the run has to wind down without any timer firing.
    void stop() {
        handle->token.cancel();
        settle();
    }
};

TEST(Run, LiveRunReportsEachPassAndCompletesLast) {
    RunRig rig;
    write_docs(*rig.source, 3);
    rig.start();
    rig.settle();
    EXPECT_THAT(rig.take_events(), ElementsAre("Active", "Progress 3/3/0/0", "CaughtUp 3", "Paused"));

    // A later change reaches the target through the source's change broadcast.
    write_docs(*rig.source, 2, 3);
    // No virtual time passes here, so the 500ms poll interval cannot be what delivers the change.
    rig.settle();
    EXPECT_THAT(rig.take_events(), ElementsAre("Active", "Progress 2/2/0/0", "CaughtUp 5", "Paused"));
    EXPECT_EQ(tree_snapshot(*rig.target), tree_snapshot(*rig.source));

    rig.stop();
    // The counts are those of the last pass (2), not the run's total of 5; only the sequence
    // covers both passes.
    EXPECT_THAT(rig.take_events(), ElementsAre("Complete 2/2 at 5"));
    EXPECT_TRUE(rig.ended);
}

TEST(Run, FirstPassThatReadsNothing) {
    RunRig rig;
    rig.start();
    rig.settle();
    // A pass without changes sends no Progress, yet still reports that it caught up.
    EXPECT_THAT(rig.take_events(), ElementsAre("Active", "CaughtUp 0", "Paused"));
    EXPECT_FALSE(rig.ended);
}

TEST(Run, InvalidSelectorEndsWithOneError) {
    RunRig rig;
    // The text 5 parses as JSON but is not an object, so the refusal comes from the selector check
    // and not from the parser.
    rig.options.filter = ReplicationFilter{ReplicationFilter::Selector{J("5")}};
    rig.start();
    rig.settle();
    EXPECT_THAT(rig.take_events(), ElementsAre("Error bad request: Selector must be a JSON object, not: 5"));
    EXPECT_TRUE(rig.ended);
    // The selector is judged before the source is asked for changes, and no Active is sent either.
    EXPECT_TRUE(rig.source->queries.empty());
}

TEST(Run, WithoutRetryAFailureEndsTheRunAfterTheLastGoodPass) {
    RunRig rig;
    rig.options.retry = false;
    write_docs(*rig.source, 2);
    rig.start();
    rig.settle();
    rig.take_events();
    rig.source->fail_changes = 1;
    write_docs(*rig.source, 1, 2);
    rig.settle();
    // Complete repeats the result of the first pass; the third document, whose pass failed, is not
    // counted.
    EXPECT_THAT(rig.take_events(), ElementsAre("Active", "Error io error: injected read failure", "Complete 2/2 at 2"));
    EXPECT_TRUE(rig.ended);
}

TEST(Run, DefaultBackOffDoublesUpToAMinute) {
    RunRig rig;
    rig.source->fail_changes = 8;
    rig.start();
    // The eight waits add up to 2+4+8+16+32+60+60+60 = 242 seconds, well inside the horizon.
    rig.settle(10min);
    std::vector<int64_t> gaps;
    Clock::time_point previous{};
    for (size_t i = 0; i < rig.events.size(); ++i) {
        if (rig.events[i].starts_with("Error")) {
            // The default time point stands for "no error yet". This relies on the manual clock
            // not reading that value at the first failure, or the gap of 2 would be lost.
            if (previous != Clock::time_point{})
                gaps.push_back(std::chrono::duration_cast<std::chrono::seconds>(rig.times[i] - previous).count());
            previous = rig.times[i];
        }
    }
    // Eight failures leave seven gaps between them; the eighth wait leads to the pass that
    // succeeds.
    EXPECT_THAT(gaps, ElementsAre(2, 4, 8, 16, 32, 60, 60));
    EXPECT_EQ(rig.events.back(), "Paused");

    // A pass that ends well starts the count again.
    rig.take_events();
    rig.source->fail_changes = 1;
    const auto before = rig.clock.now();
    write_docs(*rig.source, 1);
    rig.settle(10s);
    EXPECT_THAT(rig.take_events(),
                ElementsAre("Active", "Error io error: injected read failure", "Active", "Progress 1/1/0/0",
                            "CaughtUp 1", "Paused"));
    // The retry came after the first delay of 2 seconds, not after another 60.
    EXPECT_EQ(rig.times.back() - before, 2s);
}

TEST(Run, CustomBackOffCountsAttemptsAndABlockedPassKeepsCounting) {
    RunRig rig;
    std::vector<uint32_t> attempts;
    rig.options.back_off = [&](uint32_t attempt) {
        attempts.push_back(attempt);
        return Clock::duration(1s);
    };
    write_docs(*rig.source, 1);
    int refusals = 3;
    rig.target->refuse = [&](const Document& doc) -> std::optional<DocResult> {
        // The counter goes 3, 2, 1 for three refusals; the fourth call sees 0 and lets the
        // document through.
        if (refusals-- <= 0) return std::nullopt;
        return DocResult::failure(doc.id, DbErrorKind::BadRequest, "poison");
    };
    rig.start();
    rig.settle(1min);
    // Each blocked pass made no progress past the document, and the error named it every time.
    EXPECT_THAT(attempts, ElementsAre(1, 2, 3));
    EXPECT_EQ(std::count(rig.events.begin(), rig.events.end(), "Error write error for d000: bad_request: poison"), 3);
    EXPECT_EQ(rig.events.back(), "Paused");
    EXPECT_EQ(tree_snapshot(*rig.target), tree_snapshot(*rig.source));
}

TEST(Run, NoticesQueuedDuringAPassCauseOneMorePass) {
    RunRig rig;
    bool written = false;
    rig.source->before_changes = [&] {
        // Without this guard every pass would write again while it is reading, and the expected
        // second pass would not come up empty.
        if (std::exchange(written, true)) return;
        write_docs(*rig.source->inner, 10);
    };
    rig.start();
    rig.settle();
    // The hook writes before the read, so the first pass already carries all ten documents. Their
    // notices together cause a single further pass, which finds nothing, and CaughtUp and Paused
    // wait until that one is over.
    EXPECT_THAT(rig.take_events(), ElementsAre("Active", "Progress 10/10/0/0", "Active", "CaughtUp 10", "Paused"));
}

TEST(Run, SourceWithoutBroadcastIsPolledAndWarnsOncePerFailure) {
    RunRig rig;
    rig.source->hide_subscribe = true;
    rig.options.poll_interval = 1s;
    int failing = 5;
    rig.source->wait_hook = [&]() -> std::expected<WaitOutcome, DbError> {
        // The decrement happens on every call: calls 1 to 5 fail, 6 to 8 time out, 9 and 10 fail
        // (the counter is then -4 and -5), and later ones time out.
        if (failing-- > 0) return std::unexpected(DbError::database("HTTP 502 Bad Gateway: "));
        if (failing < -3 && failing > -6) return std::unexpected(DbError::database("HTTP 502 Bad Gateway: "));
        return WaitOutcome::TimedOut;
    };
    rig.start();
    rig.settle(20s);
    const std::string warning =
        "Warning waiting for the source's changes failed, polling every poll_interval: database error: HTTP 502 Bad "
        "Gateway: ";
    // Seven failed waits form two unbroken streaks, and each streak warns once.
    EXPECT_EQ(std::count(rig.events.begin(), rig.events.end(), warning), 2);
    // One pass per poll interval, however fast the source answers.
    const auto passes = std::count(rig.events.begin(), rig.events.end(), "Active");
    // One pass at the start and one per second for 20 seconds make 21; the lower bound allows for
    // the last one falling on the horizon.
    EXPECT_GE(passes, 20);
    EXPECT_LE(passes, 21);
}

TEST(Run, TargetWithoutBroadcastIsCheckedForAReplacement) {
    RunRig rig;
    rig.target->hide_subscribe = true;
    write_docs(*rig.source, 2);
    rig.start();
    // Several target checks fall within these 3 seconds, and an unchanged target must add no
    // events.
    rig.settle(3s);
    EXPECT_THAT(rig.take_events(), ElementsAre("Active", "Progress 2/2/0/0", "CaughtUp 2", "Paused"));
    // The target was replaced by an empty database: the id check starts over from the new pairing's checkpoints.
    rig.target->inner = dorvikdb::testing::memory_adapter();
    // Time has to pass here, because without a broadcast only a timed check can notice the new
    // database.
    rig.settle(1s);
    EXPECT_THAT(rig.take_events(), ElementsAre("Active", "Progress 2/2/0/0", "CaughtUp 2", "Paused"));
    EXPECT_EQ(tree_snapshot(*rig.target), tree_snapshot(*rig.source));
}

TEST(Run, ZeroPollIntervalWithoutBroadcastsReportsThePassAndPacesTheTargetCheck) {
    RunRig rig;
    rig.options.poll_interval = 0s;
    rig.source->hide_subscribe = true;
    rig.source->long_poll_clock = rig.clock;
    rig.target->hide_subscribe = true;
    write_docs(*rig.source, 2);
    rig.start();
    // Before the check was paced, it ran back to back on this thread and no event reached the receiver.
    rig.settle();
    EXPECT_THAT(rig.take_events(), ElementsAre("Active", "Progress 2/2/0/0", "CaughtUp 2", "Paused"));
    // The baseline leaves out the id reads made while starting up.
    const int calls = rig.target->id_calls;
    rig.settle(1s);
    // Nine or ten reads in one second mean a check about every 100ms, even though the poll
    // interval is zero.
    EXPECT_LE(rig.target->id_calls - calls, 10);
    EXPECT_GE(rig.target->id_calls - calls, 9);
    rig.stop();
    EXPECT_TRUE(rig.ended);
}

TEST(Run, TargetDestroyedAndCreatedAgainStartsFromZero) {
    RunRig rig;
    write_docs(*rig.source, 3);
    rig.start();
    rig.settle();
    rig.take_events();
    ASSERT_TRUE(run(rig.target->destroy()));
    // Unlike a target without broadcasts, this one is noticed with no virtual time passing.
    rig.settle();
    EXPECT_THAT(rig.take_events(), ElementsAre("Active", "Progress 3/3/0/0", "CaughtUp 3", "Paused"));
    EXPECT_EQ(tree_snapshot(*rig.target), tree_snapshot(*rig.source));
}

TEST(Run, SameIdsWarnOnEveryDerivation) {
    RunRig rig;
    rig.source->id_override = "one";
    rig.target->id_override = "one";
    rig.source->fail_changes = 1;
    rig.start();
    rig.settle(5s);
    const auto events = rig.take_events();
    // The indices below need all seven events, so a wrong count must end the test here.
    ASSERT_EQ(events.size(), 7u);
    EXPECT_TRUE(events[0].starts_with("Warning the source and the target report the same database id (one)"));
    // The retry after the failed read derives the replication id again, and so repeats the
    // warning.
    EXPECT_EQ(events[3], events[0]);
    EXPECT_THAT(
        std::vector(events.begin() + 1, events.end()),
        ElementsAre("Active", "Error io error: injected read failure", events[0], "Active", "CaughtUp 0", "Paused"));
    EXPECT_TRUE(rig.target->put_locals.empty());
}

TEST(Run, DroppingTheReceiverStopsTheRunAndReleasesTheAdapters) {
    RunRig rig;
    write_docs(*rig.source, 2);
    rig.start(false);
    rig.settle();
    // The run holds its own share of the adapter while it lives, which gives the count of 1 below
    // its meaning.
    EXPECT_GT(rig.source.use_count(), 1);
    // The token is not cancelled explicitly; giving up the handle is enough to end the run.
    rig.handle.reset();
    rig.settle();
    EXPECT_EQ(rig.source.use_count(), 1);
    EXPECT_EQ(rig.target.use_count(), 1);
}

TEST(Run, CancelledWhileTheChannelIsFullDropsComplete) {
    RunRig rig;
    // Batches of one document make a hundred of them yield more events than the channel holds, so
    // the run gets stuck sending.
    rig.options.batch_size = 1;
    write_docs(*rig.source, 100);
    rig.start(false);
    rig.settle();
    rig.handle->token.cancel();
    rig.settle();
    std::vector<std::string> events;
    while (auto event = rig.handle->events.try_recv()) events.push_back(describe(*event));
    EXPECT_EQ(events.size(), REPLICATION_EVENT_CAPACITY);
    EXPECT_EQ(std::count_if(events.begin(), events.end(), [](auto& e) { return e.starts_with("Complete"); }), 0);
    // Closed, rather than empty, shows that the run ended without waiting for room in the channel.
    EXPECT_EQ(rig.handle->events.try_recv().error(), common::async::TryRecvErrc::closed);
}

TEST(Run, RestartOnReopenedFilesResumesFromTheCheckpoint) {
    const auto dir = std::filesystem::temp_directory_path() / ("repl-restart-" + std::to_string(::getpid()));
    // A directory left by an earlier process with the same number would bring old checkpoints into
    // the test.
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    auto open = [&](const char* name) {
        auto adapter = TlvdAdapter::open_with(dir / name, name, OpenOptions{.inline_bodies = true});
        // An ASSERT cannot be used in a lambda that returns a value, so a failed open throws and
        // fails the test that way.
        if (!adapter) throw std::runtime_error(adapter.error().message());
        return std::make_shared<TlvdAdapter>(std::move(*adapter));
    };
    {
        // The block destroys the rig and its adapters, so the second run has only what the files
        // kept.
        RunRig rig;
        rig.source = scripted(open("source.tlvd"));
        rig.target = scripted(open("target.tlvd"));
        write_docs(*rig.source, 4);
        rig.start();
        rig.settle();
        rig.stop();
        EXPECT_EQ(rig.events.back(), "Complete 4/4 at 4");
    }
    {
        RunRig rig;
        rig.source = scripted(open("source.tlvd"));
        rig.target = scripted(open("target.tlvd"));
        write_docs(*rig.source, 2, 4);
        rig.start();
        rig.settle();
        // The very first read already starts after sequence 4, so the four old documents are not
        // even listed again.
        EXPECT_EQ(rig.source->queries.at(0).since, Seq(uint64_t{4}));
        EXPECT_THAT(rig.take_events(), ElementsAre("Active", "Progress 2/2/0/0", "CaughtUp 6", "Paused"));
        EXPECT_EQ(tree_snapshot(*rig.target), tree_snapshot(*rig.source));
        rig.stop();
    }
    std::filesystem::remove_all(dir);
}

TEST(BackOff, DefaultDelays) {
    std::vector<int64_t> seconds;
    for (uint32_t attempt = 1; attempt <= 8; ++attempt) {
        seconds.push_back(std::chrono::duration_cast<std::chrono::seconds>(default_back_off(attempt)).count());
    }
    // The delay is two to the power of the attempt: the fifth gives 32, and the sixth would give
    // 64 but is held at 60.
    EXPECT_THAT(seconds, ElementsAre(2, 4, 8, 16, 32, 60, 60, 60));
}

}  // namespace
}  // namespace dorvikdb::replication
