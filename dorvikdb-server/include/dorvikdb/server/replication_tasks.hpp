// Replication tasks: a replication started between two databases, listed in the task registry while it runs
// and kept up to date from its events.
#pragma once

#include "dorvikdb/server/tasks.hpp"

#include <dorvikdb/facade/database.hpp>
#include <dorvikdb/replication/replication.hpp>

#include <common/async/cancel_token.hpp>

#include <boost/asio/any_io_executor.hpp>

#include <cstdint>
#include <string>

namespace dorvikdb::server {

// Free texts of the caller's choosing, stored with the task and compared with a summary's name.
struct TaskLabels {
    std::string source;
    std::string target;
};

// The next task number of the process, from 1; never reused.
uint64_t next_task_number();

// Starts the replication of `source` into `target`, registers it as "connecting" and follows its events in a
// task of its own. Cancelling the answer ends the replication; its record goes with the end of its events.
common::async::CancelToken spawn_replication_task(boost::asio::any_io_executor executor, TaskRegistry registry,
                                                  const Database& source, const Database& target, TaskLabels labels,
                                                  ReplicationOptions options);

}  // namespace dorvikdb::server
