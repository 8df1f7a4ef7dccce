// Replication tasks in the registry: what each replication event does to the task's record, the per-target
// tallies, and a real replication followed from start to end.
#include "tasks/task_runner.hpp"

#include <dorvikdb/testing/store.hpp>

#include <common/async/clock.hpp>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include <gtest/gtest.h>

namespace dorvikdb::server {
namespace {

using namespace std::chrono_literals;
using Event = ReplicationEvent;

// Drives run_task_progress by hand: the constructor registers one record and starts the coroutine
// on io, feed sends an event and drains io so that it has been handled on return, and task() reads
// the record back.
struct FedTask {
    boost::asio::io_context io;
    TaskRegistry registry;
    uint64_t number = next_task_number();
    // Optional so that a test can destroy the sender with reset(), which ends the event stream.
    std::optional<common::async::Sender<ReplicationEvent>> events;

    FedTask() {
        auto channel = common::async::make_channel<ReplicationEvent>(REPLICATION_EVENT_CAPACITY);
        events.emplace(std::move(channel.sender));
        ActiveTask task;
        task.pid = "dorvikdb-" + std::to_string(number);
        task.target = "remote";
        task.status = "connecting";
        // The record is in place before the first event arrives; an event whose number has no
        // record is dropped.
        registry.put(number, task);
        boost::asio::co_spawn(io, run_task_progress(registry, number, "remote", std::move(channel.receiver)),
                              boost::asio::detached);
    }
    void feed(Event::Value value) {
        // A failed ASSERT leaves feed but not the calling test, so the expectations after it still
        // run. Draining after each send keeps events from piling up in the bounded channel.
        ASSERT_TRUE(events->try_send(Event{std::move(value)}));
        common::testing::drain(io);
    }
    ActiveTask task() const {
        auto tasks = registry.snapshot();
        // Throws when the record is gone, so tests that expect removal look at registry.snapshot()
        // instead.
        if (tasks.size() != 1) throw std::runtime_error("expected one task");
        return tasks[0];
    }
};

TEST(TaskRunner, ProgressCountsAddUpOverPasses) {
    FedTask fed;
    fed.feed(Event::Active{});
    fed.feed(Event::Progress{10, 8, 1, 0});
    EXPECT_EQ(fed.task().docs_read, 10u);
    EXPECT_EQ(fed.task().docs_written, 8u);
    EXPECT_EQ(fed.task().doc_write_failures, 1u);
    EXPECT_EQ(fed.task().status, "syncing");
    // Counts are running totals within a pass, so 12 read replaces the earlier 10. The next Active
    // starts a new pass, whose counts go on top: 12 + 3 = 15 read, 8 + 3 = 11 written, 1 + 0 = 1
    // failed.
    fed.feed(Event::Progress{12, 8, 1, 0});
    fed.feed(Event::Active{});
    fed.feed(Event::Progress{3, 3, 0, 0});
    const auto task = fed.task();
    EXPECT_EQ(task.docs_read, 15u);
    EXPECT_EQ(task.docs_written, 11u);
    EXPECT_EQ(task.doc_write_failures, 1u);
}

TEST(TaskRunner, MarksErrorsAndDenials) {
    FedTask fed;
    fed.feed(Event::Active{});
    EXPECT_FALSE(fed.registry.sync_mark("remote"));
    fed.feed(Event::Progress{2, 0, 0, 0});
    // Reading documents without writing one must not count as a push. The first call checks that a
    // mark exists before the second is dereferenced.
    EXPECT_FALSE(fed.registry.sync_mark("remote") && fed.registry.sync_mark("remote")->last_push_ms);
    // The written count rises from 0 to 2, and that sets the push time.
    fed.feed(Event::Progress{4, 2, 0, 0});
    ASSERT_TRUE(fed.registry.sync_mark("remote")->last_push_ms);

    fed.feed(Event::Error{"write error for poison: bad_request: invalid"});
    EXPECT_EQ(fed.task().status, "error");
    EXPECT_EQ(fed.task().last_error, "write error for poison: bad_request: invalid");
    const auto updated = fed.task().updated_on;
    // Catching up moves the target's mark to 17, the number before the dash in the sequence, but
    // leaves the record alone: the error stays visible and updated_on keeps its value.
    fed.feed(Event::CaughtUp{Seq(std::string("17-g1AAAA"))});
    EXPECT_EQ(fed.task().status, "error");
    EXPECT_EQ(fed.task().updated_on, updated);
    EXPECT_EQ(fed.registry.sync_mark("remote")->last_seq, 17u);
    // Paused is what clears an error, both the status and its text.
    fed.feed(Event::Paused{});
    EXPECT_EQ(fed.task().status, "idle");
    EXPECT_FALSE(fed.task().last_error);

    fed.feed(Event::Progress{5, 2, 1, 1});
    // The fourth number is the pass's running total of denials, so 1 followed by 3 gives 3, not 4.
    fed.feed(Event::Progress{6, 2, 3, 3});
    EXPECT_EQ(fed.registry.denied_for("remote"), 3u);
    fed.feed(Event::Warning{"ignored"});
    // Neither a warning nor Complete ends the "syncing" state; the record goes when the stream
    // closes.
    fed.feed(Event::Complete{});
    EXPECT_EQ(fed.task().status, "syncing");

    // The end of the stream removes the record; its denials stay with the target.
    fed.events.reset();
    common::testing::drain(fed.io);
    EXPECT_TRUE(fed.registry.snapshot().empty());
    EXPECT_EQ(fed.registry.denied_for("remote"), 3u);
}

TEST(TaskRunner, EventsForARemovedRecordAreDropped) {
    FedTask fed;
    fed.registry.remove(fed.number);
    // Four writes and two denials would normally set a push time and a tally. Without a record the
    // event must leave the per-target data untouched as well, not just avoid creating the record
    // again.
    fed.feed(Event::Progress{4, 4, 0, 2});
    EXPECT_TRUE(fed.registry.snapshot().empty());
    EXPECT_EQ(fed.registry.denied_for("remote"), 0u);
    EXPECT_FALSE(fed.registry.sync_mark("remote"));
}

// Refuses one document, as a target's write rules do.
class RefuseOne final : public Validator {
public:
    std::string name() const override { return "refuse-one"; }
    DbResult<void> validate(const Document& incoming, const std::optional<Document>&, ValidationRequest&) override {
        // write_docs names its documents d000, d001 and d002 here, so one of the three is refused.
        if (incoming.id == "d001") co_return std::unexpected(DbError::forbidden("not here"));
        co_return std::expected<void, DbError>{};
    }
};

TEST(TaskRunner, FollowsARealReplicationToItsEnd) {
    boost::asio::io_context io;
    const auto clock = common::async::Clock::manual();
    Database source(dorvikdb::testing::memory_adapter());
    Database target = Database(dorvikdb::testing::memory_adapter()).with_validator(std::make_shared<RefuseOne>());
    dorvikdb::testing::write_docs(*source.adapter(), 3);
    TaskRegistry registry;
    // Drawing a number here tells which one the next task gets. It can't be a constant, because
    // other tests in the process draw numbers too.
    const uint64_t first = next_task_number() + 1;
    auto token =
        spawn_replication_task(io.get_executor(), registry, source, target, {"alldata", "remote"},
                               {.poll_interval = 500ms, .retry = true, .use_checkpoints = true, .clock = clock});
    // Nothing has run on io yet, so this shows the record as spawn_replication_task itself
    // registers it.
    auto listed = registry.snapshot();
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].pid, "dorvikdb-" + std::to_string(first));
    EXPECT_EQ(listed[0].status, "connecting");
    EXPECT_EQ(listed[0].source, "alldata");
    EXPECT_EQ(listed[0].docs_read, 0u);
    EXPECT_EQ(listed[0].started_on, listed[0].updated_on);
    EXPECT_TRUE(listed[0].continuous);

    common::async::run_in_virtual_time(io, clock, clock.now());
    listed = registry.snapshot();
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].status, "idle");
    EXPECT_EQ(listed[0].docs_read, 3u);
    EXPECT_EQ(listed[0].docs_written, 2u);
    // The refused d001 counts as a failure and as a denial: 3 read = 2 written + 1 failed. The
    // sequence still reaches 3, so a refusal doesn't hold the mark back.
    EXPECT_EQ(listed[0].doc_write_failures, 1u);
    EXPECT_EQ(registry.denied_for("remote"), 1u);
    EXPECT_EQ(registry.sync_mark("remote")->last_seq, 3u);

    token.cancel();
    // Cancelling takes effect when the coroutine runs again, so io has to be driven before the
    // record is gone.
    common::async::run_in_virtual_time(io, clock, clock.now());
    EXPECT_TRUE(registry.snapshot().empty());
    EXPECT_EQ(registry.denied_for("remote"), 1u);

    // Task numbers are shared by every registry of the process.
    TaskRegistry other;
    auto second = spawn_replication_task(io.get_executor(), other, source, target, {"remote", "alldata"},
                                         {.poll_interval = 500ms, .clock = clock});
    EXPECT_EQ(other.snapshot().at(0).pid, "dorvikdb-" + std::to_string(first + 1));
    // The task is ended while its registry still exists, since `other` is destroyed before io.
    second.cancel();
    common::async::run_in_virtual_time(io, clock, clock.now());
}

}  // namespace
}  // namespace dorvikdb::server
