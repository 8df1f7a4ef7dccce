#include "dorvikdb/server/tasks.hpp"

#include <boost/json/object.hpp>

#include <mutex>

namespace dorvikdb::server {

boost::json::value ActiveTask::serialize() const {
    boost::json::object out;
    out["type"] = type;
    out["pid"] = pid;
    out["source"] = source;
    out["target"] = target;
    out["continuous"] = continuous;
    out["docs_read"] = docs_read;
    out["docs_written"] = docs_written;
    out["doc_write_failures"] = doc_write_failures;
    out["started_on"] = started_on;
    out["updated_on"] = updated_on;
    out["status"] = status;
    out["last_error"] = last_error ? boost::json::value(*last_error) : boost::json::value(nullptr);
    return out;
}

TaskRegistry::TaskRegistry() : tasks_(std::make_shared<Tasks>()) {}

void TaskRegistry::put(uint64_t id, ActiveTask task) {
    std::unique_lock lock(tasks_->m);
    tasks_->by_id.insert_or_assign(id, std::move(task));
}

void TaskRegistry::remove(uint64_t id) {
    std::unique_lock lock(tasks_->m);
    tasks_->by_id.erase(id);
}

std::vector<ActiveTask> TaskRegistry::snapshot() const {
    std::shared_lock lock(tasks_->m);
    std::vector<ActiveTask> out;
    out.reserve(tasks_->by_id.size());
    for (const auto& [id, task] : tasks_->by_id) out.push_back(task);
    return out;
}

}  // namespace dorvikdb::server
