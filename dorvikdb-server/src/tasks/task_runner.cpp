/*
 * Starts a replication and turns its events into a task record, denied counts and sync marks in
 * the registry. The record is stored first; a detached coroutine then applies one event after
 * another until the stream ends, and finally removes the record. Progress reports carry running
 * totals of one pass, so the last report is kept and only the growth since then is added to the
 * record.
 */
#include "tasks/task_runner.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include <atomic>

namespace dorvikdb::server {

namespace {

using Event = ReplicationEvent;

std::atomic<uint64_t> task_counter{1};

// Growth since the last report of the pass; a counter that went down adds nothing.
uint64_t growth(uint64_t now, uint64_t before) { return now > before ? now - before : 0; }

// Belongs to the one coroutine that runs the task, so its own fields need no lock; the shared
// state behind the registry is locked there.
class Progress {
public:
    Progress(TaskRegistry registry, uint64_t number, std::string target)
        : registry_(std::move(registry)), number_(number), target_(std::move(target)) {}

    // The overloads of on() are chosen by the event's type, so a new kind of event needs an
    // overload here before this compiles.
    void apply(const Event& event) {
        std::visit([this](const auto& kind) { on(kind); }, event.value);
    }

    void finish() {
        registry_.remove(number_);
        registry_.close_denied(number_);
    }

private:
    // Returns false when the record is gone; callers that go on to touch marks or baselines check
    // this first.
    bool change(const std::function<void(ActiveTask&)>& step) { return registry_.update(number_, step); }

    // Within a pass, reports of 3 and then 5 written documents add 3 and then 2. After an Active
    // event the baseline is zero again, so a report of 4 adds all 4 and the record stands at 9.
    void on(const Event::Progress& p) {
        const Event::Progress before = last_;
        const bool present = change([&](ActiveTask& task) {
            task.docs_read += growth(p.docs_read, before.docs_read);
            task.docs_written += growth(p.docs_written, before.docs_written);
            task.doc_write_failures += growth(p.doc_write_failures, before.doc_write_failures);
            task.status = "syncing";
            task.updated_on = unix_now_secs();
        });
        if (!present) return;
        if (p.docs_denied > before.docs_denied)
            registry_.add_denied(number_, target_, p.docs_denied - before.docs_denied);
        // The push time moves only when documents were written since the last report, not on each
        // report.
        if (p.docs_written > before.docs_written) registry_.mark_push(target_, unix_now_ms());
        last_ = p;
    }
    void on(const Event::CaughtUp& c) {
        // The empty change only tests that the record still exists; its status and time stay as
        // they were.
        if (change([](ActiveTask&) {})) registry_.mark_checkpoint(target_, c.last_seq.as_number());
    }
    void on(const Event::Paused&) {
        change([](ActiveTask& task) {
            task.status = "idle";
            task.last_error.reset();
            task.updated_on = unix_now_secs();
        });
    }
    // Leaves last_error in place, so the text of a failure stays visible through the next pass
    // until a Paused event clears it.
    void on(const Event::Active&) {
        // Every pass counts from zero again.
        if (change([](ActiveTask& task) {
                task.status = "syncing";
                task.updated_on = unix_now_secs();
            })) {
            // With the old baseline kept, a new pass would add nothing until it had overtaken the
            // previous one: after 5, a first report of 2 would count as no growth.
            last_ = {};
        }
    }
    void on(const Event::Error& e) {
        change([&](ActiveTask& task) {
            task.status = "error";
            task.last_error = e.text;
            task.updated_on = unix_now_secs();
        });
    }
    void on(const Event::Complete&) {}
    void on(const Event::Warning&) {}

    TaskRegistry registry_;
    uint64_t number_;
    std::string target_;
    Event::Progress last_;  // the counters of the pass's last report
};

}  // namespace

// Relaxed order is enough, since the numbers only have to differ and guard no other data.
uint64_t next_task_number() { return task_counter.fetch_add(1, std::memory_order_relaxed); }

boost::asio::awaitable<void> run_task_progress(TaskRegistry registry, uint64_t number, std::string target,
                                               common::async::Receiver<ReplicationEvent> events) {
    Progress progress(std::move(registry), number, std::move(target));
    for (;;) {
        auto event = co_await events.recv();
        if (!event) break;
        progress.apply(*event);
    }
    progress.finish();
}

common::async::CancelToken spawn_replication_task(boost::asio::any_io_executor executor, TaskRegistry registry,
                                                  const Database& source, const Database& target, TaskLabels labels,
                                                  ReplicationOptions options) {
    auto handle = source.start_replication(executor, target, std::move(options));
    const uint64_t number = next_task_number();
    const uint64_t now = unix_now_secs();
    ActiveTask task;
    task.pid = "dorvikdb-" + std::to_string(number);
    task.source = std::move(labels.source);
    // Copied, not moved like the source, because the coroutine below still needs the target label.
    task.target = labels.target;
    task.status = "connecting";
    task.started_on = now;
    task.updated_on = now;
    // The record must be in place before the coroutine starts: an event applied without it finds
    // nothing to update and its counts are lost.
    registry.put(number, std::move(task));
    boost::asio::co_spawn(
        executor, run_task_progress(std::move(registry), number, std::move(labels.target), std::move(handle.events)),
        boost::asio::detached);
    return handle.token;
}

}  // namespace dorvikdb::server
