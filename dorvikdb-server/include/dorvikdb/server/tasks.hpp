// The replications running on the server, as `/_active_tasks` lists them. Every copy of the registry shares
// the same tasks.
#pragma once

#include <boost/json/fwd.hpp>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

namespace dorvikdb::server {

struct ActiveTask {
    std::string type = "replication";
    std::string pid;
    std::string source;
    std::string target;
    bool continuous = true;
    uint64_t docs_read = 0;
    uint64_t docs_written = 0;
    uint64_t doc_write_failures = 0;
    uint64_t started_on = 0;  // seconds since 1970
    uint64_t updated_on = 0;
    std::string status;
    std::optional<std::string> last_error;  // written as null when absent

    boost::json::value serialize() const;
};

class TaskRegistry {
public:
    TaskRegistry();

    void put(uint64_t id, ActiveTask task);
    void remove(uint64_t id);
    // Copies of every task, in task-id order.
    std::vector<ActiveTask> snapshot() const;

private:
    struct Tasks {
        mutable std::shared_mutex m;
        std::map<uint64_t, ActiveTask> by_id;  // guarded by m
    };
    std::shared_ptr<Tasks> tasks_;
};

}  // namespace dorvikdb::server
