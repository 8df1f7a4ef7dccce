// Work handed to a thread beside the caller's, so a long read spreads over two cores: the caller goes on with
// what comes next and joins the work later. A join that finds the work not yet begun runs it itself, so a
// busy helper (or many readers at once) only takes the gain away, never the progress.
#pragma once

#include <atomic>
#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>

namespace dorvikdb {

class BesideTask {
public:
    BesideTask() = default;
    // Offers `work` to the helper thread.
    explicit BesideTask(std::function<void()> work);
    BesideTask(BesideTask&&) noexcept = default;
    BesideTask& operator=(BesideTask&& other) noexcept;
    BesideTask(const BesideTask&) = delete;
    BesideTask& operator=(const BesideTask&) = delete;
    // Joins: whatever the work reads must outlive it.
    ~BesideTask();

    // Returns once the work has run, here or on the helper; rethrows what it threw. Nothing for an empty task.
    void join();

    struct State {
        std::mutex m;
        std::condition_variable done_cv;
        enum class Phase { offered, running, done } phase = Phase::offered;  // GUARDED_BY(m)
        std::function<void()> work;  // read by whoever moved the phase from offered
        std::exception_ptr failure;  // GUARDED_BY(m)
        // Set with the phase's move to done: a joiner watches it a moment before it sleeps on done_cv.
        std::atomic<bool> finished{false};
    };

private:
    std::shared_ptr<State> state_;
};

}  // namespace dorvikdb
