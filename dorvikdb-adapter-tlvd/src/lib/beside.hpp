// Work handed to a thread beside the caller's, so a long read spreads over two cores: the caller goes on with
// what comes next and joins the work later. A join that finds the work not yet begun runs it itself, so a
// busy helper (or many readers at once) only takes the gain away, never the progress.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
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

// A run of entries read from both of its ends at once, this thread from the first and the helper from the last:
// each end takes its next entry from a count they share, so every entry is read once and whichever end reads
// faster reads more, with one hand-over and one join.
class BothEnds {
public:
    explicit BothEnds(std::size_t entries) : entries_(entries) {}

    // Whether the end may read one more entry: false once every entry is taken or the other end gave up.
    bool take() {
        return !given_up_.load(std::memory_order_relaxed) &&
            taken_.fetch_add(1, std::memory_order_relaxed) < entries_;
    }
    // Runs `read_end(from_last)` for both ends; true where both read to their end. An end that answers false stops
    // the other at its next entry.
    bool read(const std::function<bool(bool from_last)>& read_end);

private:
    const std::size_t entries_;
    std::atomic<std::size_t> taken_{0};
    std::atomic<bool> given_up_{false};
};

}  // namespace dorvikdb
