// The task registry: the summary of one remote from its tasks, the counts that outlive a task, the time texts.
#include "dorvikdb/server/tasks.hpp"

#include <common/record.hpp>

#include <gtest/gtest.h>

#include <thread>

namespace dorvikdb::server {
namespace {

// Checks the registry that holds replication tasks and the summary computed from it for one
// remote. Tasks are put in under an id, changed in place and removed. Denied counts and push times
// are recorded per remote and outlast the task that caused them. A summary picks the tasks that
// have the remote as source or target and adds the kept counts. Copies of a registry share one
// state, which threads may use at the same time. The last test covers the time texts that
// summaries show. This name serves as the remote throughout.
constexpr std::string_view CLOUD = "https://cloud/alldata";

// Sets only the two ends and the status. The type keeps its default, which the summary counts as
// replication.
ActiveTask task(std::string source, std::string target, std::string status) {
    ActiveTask out;
    out.source = std::move(source);
    out.target = std::move(target);
    out.status = std::move(status);
    return out;
}

TEST(TaskSummary, WithoutTasksIsOfflineButKeepsWhatEndedTasksLeft) {
    TaskRegistry registry;
    EXPECT_EQ(common::json::encode(registry.summary_for(CLOUD)),
              R"({"state":"offline","remoteConfigured":false,"lastError":null,"docsPushed":0,"docsPulled":0,)"
              R"("docWriteFailures":0,"pushFailures":0,"pullFailures":0,"docsDenied":0,"lastPushAt":null,)"
              R"("pendingChanges":null})");

    registry.put(4, task("alldata", std::string(CLOUD), "syncing"));
    // Denied documents add up per task and remote: 2 + 1 = 3, the number the summary still shows
    // after the task is gone.
    registry.add_denied(4, CLOUD, 2);
    registry.add_denied(4, CLOUD, 1);
    registry.mark_push(CLOUD, 951'782'400'123);
    registry.close_denied(4);
    // If closing counted the same documents again, the summary below would show more than 3.
    registry.close_denied(4);  // a second close finds no live count
    registry.remove(4);
    const auto summary = registry.summary_for(CLOUD);
    EXPECT_EQ(summary.state, "offline");
    // Being configured depends on a live task, so it turns false on removal while the denied count
    // and the push time stay.
    EXPECT_FALSE(summary.remoteConfigured);
    EXPECT_EQ(summary.docsDenied, 3u);
    EXPECT_EQ(summary.lastPushAt, "2000-02-29T00:00:00.123Z");
}

TEST(TaskSummary, MostUrgentStatusWins) {
    struct Case {
        std::vector<std::string> statuses;
        std::string_view state;
    };
    // Where a remote has two tasks, error beats syncing, and both connecting and syncing beat
    // idle. A status such as `paused` is reported as idle.
    const std::vector<Case> cases = {
        {{"syncing", "error"}, "error"},
        {{"idle", "connecting"}, "connecting"},
        {{"idle", "syncing"}, "syncing"},
        {{"paused"}, "idle"},
        {{"idle"}, "idle"},
    };
    for (const auto& c : cases) {
        TaskRegistry registry;
        uint64_t id = 0;
        for (const auto& status : c.statuses) registry.put(++id, task("alldata", std::string(CLOUD), status));
        const auto summary = registry.summary_for(CLOUD);
        EXPECT_EQ(summary.state, c.state) << c.statuses.front();
        EXPECT_TRUE(summary.remoteConfigured);
    }
}

TEST(TaskSummary, PushAndPullCountsComeFromTheirOwnTasks) {
    TaskRegistry registry;
    // Direction follows from the remote's place: as the target it makes a push task, as the source
    // a pull task. The documents written count as pushed for the first and as pulled for the
    // second.
    auto push = task("alldata", std::string(CLOUD), "syncing");
    push.docs_written = 5;
    push.doc_write_failures = 1;
    push.last_error = "first";
    auto pull = task(std::string(CLOUD), "alldata", "idle");
    pull.docs_written = 7;
    pull.doc_write_failures = 2;
    pull.last_error = "second";
    // It has the same remote and the status error, so if its type were ignored the state below
    // would be error instead of syncing.
    auto other = task("alldata", std::string(CLOUD), "error");
    other.type = "indexer";  // another kind never counts
    registry.put(1, push);
    registry.put(2, pull);
    registry.put(3, other);
    registry.add_denied(1, CLOUD, 4);
    const auto summary = registry.summary_for(CLOUD);
    EXPECT_EQ(summary.state, "syncing");
    EXPECT_EQ(summary.docsPushed, 5u);
    EXPECT_EQ(summary.docsPulled, 7u);
    EXPECT_EQ(summary.pushFailures, 1u);
    EXPECT_EQ(summary.pullFailures, 2u);
    // The sum of both directions, 1 + 2. The 4 denied documents are reported on their own and are
    // not part of it.
    EXPECT_EQ(summary.docWriteFailures, 3u);
    EXPECT_EQ(summary.lastError, "second");  // the last task in snapshot order that has one
    EXPECT_EQ(summary.docsDenied, 4u);
    // A push task with written documents does not set the time; that takes a call of `mark_push`.
    EXPECT_FALSE(summary.lastPushAt);

    // One task whose source and target are both the name serves as push and pull task.
    TaskRegistry loop;
    auto both = task(std::string(CLOUD), std::string(CLOUD), "idle");
    both.docs_written = 9;
    loop.put(1, both);
    EXPECT_EQ(loop.summary_for(CLOUD).docsPushed, 9u);
    EXPECT_EQ(loop.summary_for(CLOUD).docsPulled, 9u);
    EXPECT_EQ(loop.summary_for(CLOUD).docWriteFailures, 0u);
}

TEST(TaskRegistryParts, CopiesShareTasksCountsAndMarks) {
    TaskRegistry registry;
    TaskRegistry copy = registry;
    // Put in through the copy and updated through the original, so both must reach the same tasks.
    copy.put(7, task("a", "b", "connecting"));
    EXPECT_TRUE(registry.update(7, [](ActiveTask& t) { t.status = "idle"; }));
    // For an unknown id the function is not run at all, and false tells the caller so.
    EXPECT_FALSE(registry.update(8, [](ActiveTask&) { FAIL() << "no task 8"; }));
    ASSERT_EQ(copy.snapshot().size(), 1u);
    EXPECT_EQ(copy.snapshot()[0].status, "idle");
    // The checkpoint and the push time are set apart, through different copies, yet land in one
    // mark for `b`; setting one must not clear the other. Being the source of a task gives `a` no
    // mark.
    registry.mark_checkpoint("b", 42);
    copy.mark_push("b", 5);
    const auto mark = registry.sync_mark("b");
    ASSERT_TRUE(mark);
    EXPECT_EQ(mark->last_seq, 42u);
    EXPECT_EQ(mark->last_push_ms, 5u);
    EXPECT_FALSE(registry.sync_mark("a"));
}

TEST(TaskRegistryParts, ConcurrentWritersAndSummariesAgreeAtTheEnd) {
    TaskRegistry registry;
    registry.put(1, task("alldata", std::string(CLOUD), "connecting"));
    // The thread owns a copy of the registry and still reaches the shared state. The lambda is
    // mutable because captured copies are const otherwise.
    std::jthread writer([registry]() mutable {
        for (int i = 0; i < 2000; ++i) {
            registry.update(1, [](ActiveTask& t) { ++t.docs_written; });
            registry.add_denied(1, CLOUD, 1);
        }
    });
    // Reads while the writer runs. The values are dropped, since how far the writer has come is
    // not known at this point.
    for (int i = 0; i < 200; ++i) (void)registry.summary_for(CLOUD);
    // Needed before the final summary: a jthread joins by itself only when it leaves scope, after
    // the checks below.
    writer.join();
    const auto summary = registry.summary_for(CLOUD);
    EXPECT_EQ(summary.docsPushed, 2000u);
    EXPECT_EQ(summary.docsDenied, 2000u);
}

TEST(EpochTimes, FormatInUtcWithMilliseconds) {
    EXPECT_EQ(format_epoch_ms(0), "1970-01-01T00:00:00.000Z");
    // One day is 86'400'000 ms, so this is the last millisecond of the first day.
    EXPECT_EQ(format_epoch_ms(86'399'999), "1970-01-01T23:59:59.999Z");
    EXPECT_EQ(format_epoch_ms(951'782'400'000), "2000-02-29T00:00:00.000Z");
    EXPECT_EQ(format_epoch_ms(4'107'542'400'000), "2100-03-01T00:00:00.000Z");  // 2100 has no leap day
    // The milliseconds are read first, so their seconds cannot exceed the later reading. In the
    // other order a second could pass between the calls and break the check.
    const uint64_t ms = unix_now_ms();
    const uint64_t secs = unix_now_secs();
    EXPECT_LE(ms / 1000, secs);
    EXPECT_GT(secs, 1'700'000'000u);
}

}  // namespace
}  // namespace dorvikdb::server
