// The replications running on the server, as `/_active_tasks` lists them, with the per-target counts and marks
// that outlive a task, and the status summary the program shows for one remote. Every copy of the registry
// shares the same three parts; each part has a lock of its own and no operation holds two of them at once.
#pragma once

#include <common/record.hpp>

#include <boost/json/fwd.hpp>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

namespace dorvikdb::server {

inline constexpr std::string_view REPLICATION_TASK = "replication";

struct ActiveTask {
    std::string type = std::string(REPLICATION_TASK);
    std::string pid;  // "dorvikdb-" and the task id
    std::string source;
    std::string target;
    bool continuous = true;
    uint64_t docs_read = 0;
    uint64_t docs_written = 0;
    uint64_t doc_write_failures = 0;
    uint64_t started_on = 0;  // seconds since 1970
    uint64_t updated_on = 0;
    std::string status;                     // "connecting", "syncing", "idle" or "error"
    std::optional<std::string> last_error;  // written as null when absent

    static constexpr auto json_record() {
        using namespace common::json::fields;
        return common::json::record<ActiveTask>(
            "ActiveTask", required("type", &ActiveTask::type), required("pid", &ActiveTask::pid),
            required("source", &ActiveTask::source), required("target", &ActiveTask::target),
            required("continuous", &ActiveTask::continuous), required("docs_read", &ActiveTask::docs_read),
            required("docs_written", &ActiveTask::docs_written),
            required("doc_write_failures", &ActiveTask::doc_write_failures),
            required("started_on", &ActiveTask::started_on), required("updated_on", &ActiveTask::updated_on),
            required("status", &ActiveTask::status), optional("last_error", &ActiveTask::last_error));
    }
    // As a JSON value, which the replies write with their members sorted by name.
    boost::json::value serialize() const;
};

// The synchronisation state of one remote, condensed from the tasks that read from or write to it.
struct CloudSyncStatus {
    std::string state = "offline";  // "offline", "idle", "syncing", "connecting" or "error"
    bool remoteConfigured = false;
    std::optional<std::string> lastError;
    uint64_t docsPushed = 0;
    uint64_t docsPulled = 0;
    uint64_t docWriteFailures = 0;
    uint64_t pushFailures = 0;
    uint64_t pullFailures = 0;
    uint64_t docsDenied = 0;
    std::optional<std::string> lastPushAt;   // RFC 3339 UTC with milliseconds
    std::optional<uint64_t> pendingChanges;  // left empty here; the hub fills it

    static constexpr auto json_record() {
        using namespace common::json::fields;
        using S = CloudSyncStatus;
        return common::json::record<S>(
            "CloudSyncStatus", required("state", &S::state), required("remoteConfigured", &S::remoteConfigured),
            optional("lastError", &S::lastError), required("docsPushed", &S::docsPushed),
            required("docsPulled", &S::docsPulled), required("docWriteFailures", &S::docWriteFailures),
            required("pushFailures", &S::pushFailures), required("pullFailures", &S::pullFailures),
            required("docsDenied", &S::docsDenied), optional("lastPushAt", &S::lastPushAt),
            optional("pendingChanges", &S::pendingChanges));
    }
};

// What the progress of a task's target left behind.
struct SyncMark {
    std::optional<uint64_t> last_push_ms;  // milliseconds since 1970 of the last report in which writes grew
    std::optional<uint64_t> last_seq;      // the last checkpoint sequence, as a number
};

class TaskRegistry {
public:
    TaskRegistry();

    // Tasks, under the lock of the task map.
    void put(uint64_t id, ActiveTask task);
    void remove(uint64_t id);
    // Changes the task in place under the write lock; false when there is no task of that id.
    bool update(uint64_t id, const std::function<void(ActiveTask&)>& change);
    // Copies of every task, in task-id order.
    std::vector<ActiveTask> snapshot() const;

    // Denied documents, under the lock of the denied counts. A running task's count is kept under its id and
    // the task's target; once the task ends its count moves to the target's total.
    void add_denied(uint64_t id, std::string_view target, uint64_t count);
    void close_denied(uint64_t id);
    // The running tasks' counts for the name plus its total from ended tasks.
    uint64_t denied_for(std::string_view name) const;

    // Marks per target, under the lock of the marks.
    void mark_push(std::string_view target, uint64_t ms);
    void mark_checkpoint(std::string_view target, uint64_t seq);
    std::optional<SyncMark> sync_mark(std::string_view target) const;
    std::optional<std::string> last_push_at(std::string_view name) const;

    // The status of the remote `name` from the replication tasks whose source or target it is. The three
    // parts are read one after the other, so the result is not one atomic view of them.
    CloudSyncStatus summary_for(std::string_view name) const;

private:
    struct Tasks {
        mutable std::shared_mutex m;
        std::map<uint64_t, ActiveTask> by_id;  // guarded by m
    };
    struct DeniedEntry {
        std::string name;
        uint64_t count = 0;
    };
    struct Denied {
        mutable std::shared_mutex m;
        std::map<uint64_t, DeniedEntry> live;                 // guarded by m
        std::map<std::string, uint64_t, std::less<>> totals;  // guarded by m
    };
    struct Marks {
        mutable std::shared_mutex m;
        std::map<std::string, SyncMark, std::less<>> by_target;  // guarded by m
        SyncMark& of(std::string_view target);                   // m held for writing
    };
    // No lock order: every operation takes one of the three locks at a time.
    std::shared_ptr<Tasks> tasks_;
    std::shared_ptr<Denied> denied_;
    std::shared_ptr<Marks> marks_;
};

// Whole seconds and milliseconds since 1970-01-01 UTC by the system clock; 0 before that.
uint64_t unix_now_secs();
uint64_t unix_now_ms();
// RFC 3339 UTC text with three-digit milliseconds and "Z".
std::string format_epoch_ms(uint64_t ms);

}  // namespace dorvikdb::server
