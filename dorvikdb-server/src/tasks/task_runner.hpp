// How a replication task keeps its record up to date from its events.
#pragma once

#include "dorvikdb/server/replication_tasks.hpp"

#include <common/async/channel.hpp>

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <string>

namespace dorvikdb::server {

// Applies the events of one replication to the record `number` until the stream ends, then removes the record
// and carries its denied count over to the target's total.
boost::asio::awaitable<void> run_task_progress(TaskRegistry registry, uint64_t number, std::string target,
                                               common::async::Receiver<ReplicationEvent> events);

}  // namespace dorvikdb::server
