// The replication tasks the cloud link and the cloud push pick from the task registry's snapshots.
#include "backend/remote/remote_tasks.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using dorvikdb::server::ActiveTask;
using namespace tezgaro::backend;

ActiveTask task(std::string pid, std::string type, std::string target) {
    ActiveTask out;
    out.pid = std::move(pid);
    out.type = std::move(type);
    out.target = std::move(target);
    out.source = "alldata";
    return out;
}

std::vector<ActiveTask> snapshot() {
    return {
        task("dorvikdb-1", "replication", "remote"),
        task("dorvikdb-2", "indexer", "remote"),  // another type, same target
        task("dorvikdb-3", "replication", "http://127.0.0.1:1/other"),
        task("dorvikdb-4", "replication", "Remote"),
        task("dorvikdb-5", "Replication", "remote"),
        task("dorvikdb-6", "replication", "remote"),
    };
}

std::vector<std::string> pids(const std::vector<ActiveTask>& tasks) {
    std::vector<std::string> out;
    for (const auto& t : tasks) out.push_back(t.pid);
    return out;
}

TEST(CloudTasks, OnlyReplicationsToTheRemoteAreWatched) {
    TaskPids known = {"dorvikdb-0"};
    find_cloud_replication_task(snapshot(), known);
    EXPECT_EQ(known, (TaskPids{"dorvikdb-0", "dorvikdb-1", "dorvikdb-6"}));

    // An empty set lets every replication to the remote through, in snapshot order.
    EXPECT_EQ(pids(filter_known_cloud_tasks(snapshot(), {})), (std::vector<std::string>{"dorvikdb-1", "dorvikdb-6"}));
    // The one started after the first look is the first one yielded.
    auto later = snapshot();
    later.insert(later.begin() + 2, task("dorvikdb-7", "replication", "remote"));
    EXPECT_EQ(pids(filter_known_cloud_tasks(later, known)), (std::vector<std::string>{"dorvikdb-7"}));
    EXPECT_TRUE(filter_known_cloud_tasks(snapshot(), known).empty());
}

TEST(CloudTasks, FindTaskByPidComparesTheWholePid) {
    auto tasks = snapshot();
    tasks.push_back(task("dorvikdb-1", "replication", "second"));
    const auto found = find_task_by_pid(tasks, "dorvikdb-1");
    ASSERT_TRUE(found);
    EXPECT_EQ(found->target, "remote");  // the first of two equal pids
    EXPECT_FALSE(find_task_by_pid(tasks, "dorvikdb-"));
    EXPECT_FALSE(find_task_by_pid(tasks, "dorvikdb-10"));
    EXPECT_FALSE(find_task_by_pid(tasks, "DORVIKDB-1"));
    EXPECT_FALSE(find_task_by_pid({}, "dorvikdb-1"));
}

}  // namespace
