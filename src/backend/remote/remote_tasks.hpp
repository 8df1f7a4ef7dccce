// Which replication tasks the cloud link and the cloud push watch: the replications to the remote that were
// running before the link started its own, the one it started, and a task found again by its pid.
#pragma once

#include "dorvikdb/server/tasks.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace tezgaro::backend {

using TaskPids = std::unordered_set<std::string>;

// The target name the cloud link gives its replications.
inline constexpr std::string_view CLOUD_REPLICATION_TARGET = "remote";

// Adds the pid of every replication to the remote.
void find_cloud_replication_task(std::vector<dorvikdb::server::ActiveTask> tasks, TaskPids& known);

// The replications to the remote whose pid is not known, in snapshot order.
std::vector<dorvikdb::server::ActiveTask> filter_known_cloud_tasks(std::vector<dorvikdb::server::ActiveTask> tasks,
                                                                   const TaskPids& known);

// The first task with exactly this pid.
std::optional<dorvikdb::server::ActiveTask> find_task_by_pid(std::vector<dorvikdb::server::ActiveTask> tasks,
                                                             std::string_view pid);

}  // namespace tezgaro::backend
