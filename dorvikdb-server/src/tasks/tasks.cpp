/*
 * Keeps the records of running replications and what they leave behind once they end. There are
 * three stores, each under its own lock: tasks by number, denied counts by task and by target, and
 * the last push and sequence of each target. Task runners write to them, and the summary joins all
 * three into one status for a database name. No method holds two of these locks at once, so there
 * is no lock order to keep, but the parts of a summary may stem from slightly different moments.
 */
#include "dorvikdb/server/tasks.hpp"

#include <common/time.hpp>

#include <boost/json/value.hpp>

#include <chrono>
#include <mutex>

namespace dorvikdb::server {

namespace {

// Smaller is more urgent; a status outside these three never wins over "idle".
int urgency(std::string_view status) {
    if (status == "error") return 0;
    if (status == "connecting") return 1;
    if (status == "syncing") return 2;
    return 3;
}

// A clock set before the epoch gives 0, as a negative count would turn into a huge unsigned
// number. For 1.234 seconds the parts are 1 and 234, giving 1 when per_second is 1 and 1234 for
// any other value.
uint64_t since_epoch(std::chrono::system_clock::duration elapsed, uint64_t per_second) {
    if (elapsed.count() < 0) return 0;
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(elapsed);
    const auto fraction = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed - seconds);
    const auto whole = static_cast<uint64_t>(seconds.count());
    return per_second == 1 ? whole : whole * 1000 + static_cast<uint64_t>(fraction.count());
}

}  // namespace

boost::json::value ActiveTask::serialize() const { return common::json::encode_value(*this); }

// The stores are held by shared pointers, so a copy of the registry works on the same data as the
// one it was copied from.
TaskRegistry::TaskRegistry()
    : tasks_(std::make_shared<Tasks>()), denied_(std::make_shared<Denied>()), marks_(std::make_shared<Marks>()) {}

void TaskRegistry::put(uint64_t id, ActiveTask task) {
    std::unique_lock lock(tasks_->m);
    tasks_->by_id.insert_or_assign(id, std::move(task));
}

void TaskRegistry::remove(uint64_t id) {
    std::unique_lock lock(tasks_->m);
    tasks_->by_id.erase(id);
}

// The change runs under the exclusive task lock, so it must be short and must not call a method
// that takes this lock again, such as snapshot.
bool TaskRegistry::update(uint64_t id, const std::function<void(ActiveTask&)>& change) {
    std::unique_lock lock(tasks_->m);
    const auto found = tasks_->by_id.find(id);
    if (found == tasks_->by_id.end()) return false;
    change(found->second);
    return true;
}

// Hands out copies, so the caller can read them without a lock while the tasks move on.
std::vector<ActiveTask> TaskRegistry::snapshot() const {
    std::shared_lock lock(tasks_->m);
    std::vector<ActiveTask> out;
    out.reserve(tasks_->by_id.size());
    for (const auto& [id, task] : tasks_->by_id) out.push_back(task);
    return out;
}

void TaskRegistry::add_denied(uint64_t id, std::string_view target, uint64_t count) {
    std::unique_lock lock(denied_->m);
    auto [entry, added] = denied_->live.try_emplace(id);
    // The name is set by the first call for an id; later calls only add to the count.
    if (added) entry->second.name = std::string(target);
    entry->second.count += count;
}

// The live count moves into the target's total under one lock, so a reader meets it in exactly one
// of the two places. A second call for the same id finds no entry and changes nothing.
void TaskRegistry::close_denied(uint64_t id) {
    std::unique_lock lock(denied_->m);
    const auto found = denied_->live.find(id);
    if (found == denied_->live.end()) return;
    denied_->totals[found->second.name] += found->second.count;
    denied_->live.erase(found);
}

// Adds the running tasks to the ended ones: live counts of 2 and 1 and a total of 5 for the same
// name give 8.
uint64_t TaskRegistry::denied_for(std::string_view name) const {
    std::shared_lock lock(denied_->m);
    uint64_t sum = 0;
    for (const auto& [id, entry] : denied_->live) {
        if (entry.name == name) sum += entry.count;
    }
    if (const auto total = denied_->totals.find(name); total != denied_->totals.end()) sum += total->second;
    return sum;
}

// May insert an empty mark, so the caller must hold the marks lock exclusively and use the
// reference only while holding it.
SyncMark& TaskRegistry::Marks::of(std::string_view target) {
    auto found = by_target.find(target);
    if (found == by_target.end()) found = by_target.emplace(std::string(target), SyncMark{}).first;
    return found->second;
}

void TaskRegistry::mark_push(std::string_view target, uint64_t ms) {
    std::unique_lock lock(marks_->m);
    marks_->of(target).last_push_ms = ms;
}

void TaskRegistry::mark_checkpoint(std::string_view target, uint64_t seq) {
    std::unique_lock lock(marks_->m);
    marks_->of(target).last_seq = seq;
}

std::optional<SyncMark> TaskRegistry::sync_mark(std::string_view target) const {
    std::shared_lock lock(marks_->m);
    const auto found = marks_->by_target.find(target);
    if (found == marks_->by_target.end()) return std::nullopt;
    return found->second;
}

std::optional<std::string> TaskRegistry::last_push_at(std::string_view name) const {
    const auto mark = sync_mark(name);
    // A mark can come from a checkpoint alone, in which case there is no push time to give.
    if (!mark || !mark->last_push_ms) return std::nullopt;
    return format_epoch_ms(*mark->last_push_ms);
}

CloudSyncStatus TaskRegistry::summary_for(std::string_view name) const {
    CloudSyncStatus out;
    const ActiveTask* push = nullptr;
    const ActiveTask* pull = nullptr;
    // push and pull point into this vector, so it must stay alive and unchanged until their counts
    // have been read below.
    const auto tasks = snapshot();
    for (const auto& task : tasks) {
        if (task.type != REPLICATION_TASK || (task.source != name && task.target != name)) continue;
        // The first matching task sets the least urgent state as the starting point. This has to
        // come before the flag is set, or the state would keep its default.
        if (!out.remoteConfigured) out.state = "idle";
        out.remoteConfigured = true;
        // The counts come from the first task found in each direction, while the state and the
        // last error take in all matching tasks.
        if (!push && task.target == name) push = &task;
        if (!pull && task.source == name) pull = &task;
        // Tasks that are "syncing" and "error" give "error" in either order, because only a more
        // urgent status replaces the current one.
        if (urgency(task.status) < urgency(out.state)) out.state = task.status;
        if (task.last_error) out.lastError = task.last_error;
    }
    if (push) {
        out.docsPushed = push->docs_written;
        out.pushFailures = push->doc_write_failures;
    }
    if (pull) {
        out.docsPulled = pull->docs_written;
        out.pullFailures = pull->doc_write_failures;
    }
    out.docWriteFailures = out.pushFailures + out.pullFailures;
    // Denied totals and push times outlive their tasks, so they are filled in even when no running
    // task matches the name.
    out.docsDenied = denied_for(name);
    out.lastPushAt = last_push_at(name);
    return out;
}

uint64_t unix_now_secs() { return since_epoch(std::chrono::system_clock::now().time_since_epoch(), 1); }

uint64_t unix_now_ms() { return since_epoch(std::chrono::system_clock::now().time_since_epoch(), 1000); }

std::string format_epoch_ms(uint64_t ms) { return common::format_rfc3339_ms(static_cast<int64_t>(ms)); }

}  // namespace dorvikdb::server
