/*
 * Picks cloud replications out of task snapshots by exact, case-sensitive type and target.
 * Collecting the pids of one snapshot and filtering a later one against them leaves the
 * replications that appeared in between.
 */
#include "backend/remote/remote_tasks.hpp"

#include <algorithm>

namespace tezgaro::backend {

namespace {

using dorvikdb::server::ActiveTask;

bool is_cloud_replication(const ActiveTask& task) {
    return task.type == dorvikdb::server::REPLICATION_TASK && task.target == CLOUD_REPLICATION_TARGET;
}

}  // namespace

void find_cloud_replication_task(std::vector<ActiveTask> tasks, TaskPids& known) {
    for (auto& task : tasks) {
        // Moving the pid is fine because `tasks` is this function's own copy.
        if (is_cloud_replication(task)) known.insert(std::move(task.pid));
    }
}

std::vector<ActiveTask> filter_known_cloud_tasks(std::vector<ActiveTask> tasks, const TaskPids& known) {
    // `erase_if` keeps the remaining tasks in their relative order.
    std::erase_if(tasks,
                  [&](const ActiveTask& task) { return !is_cloud_replication(task) || known.contains(task.pid); });
    return tasks;
}

std::optional<ActiveTask> find_task_by_pid(std::vector<ActiveTask> tasks, std::string_view pid) {
    const auto found = std::ranges::find(tasks, pid, &ActiveTask::pid);
    if (found == tasks.end()) return std::nullopt;
    return std::move(*found);
}

}  // namespace tezgaro::backend
