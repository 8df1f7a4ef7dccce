// A set of spawned coroutines, each keyed by the caller's id, whose ends are taken one at a time: a task that
// ended by an exception (a cancellation included) still comes back with its key, so the owner always learns
// which piece of work is over. Dropping the set (or cancel_all) asks every running task to stop; ends that
// come after that are never taken.
//
// With `SameStrand`, the tasks run on the given executor itself instead of a strand each: the owner's own
// strand (or a one-thread context), from which it must also drop the set. Then dropping the set cancels every
// task before the owner's next step, not at the tasks' next turn.
#pragma once

#include "common/async/detail/waiter.hpp"
#include "common/async/select.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/strand.hpp>

#include <cstdint>
#include <deque>
#include <exception>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace common::async {

// Tasks of the set share the owner's strand.
struct SameStrand {};

template <typename K, typename T>
class TaskSet {
public:
    // One ended task: its key and its value, or the exception that ended it.
    struct Finished {
        K key;
        std::expected<T, std::exception_ptr> result;
    };

    explicit TaskSet(boost::asio::any_io_executor ex) : ex_(std::move(ex)), s_(std::make_shared<State>()) {}
    TaskSet(boost::asio::any_io_executor ex, SameStrand) : TaskSet(std::move(ex)) { same_strand_ = true; }
    TaskSet(const TaskSet&) = delete;
    TaskSet& operator=(const TaskSet&) = delete;
    ~TaskSet() { cancel_all(); }

    // Starts `work` on a strand of its own; its end is kept under `key`.
    void spawn(K key, boost::asio::awaitable<T> work) {
        auto run = std::make_shared<Running>(same_strand_ ? ex_ : boost::asio::any_io_executor(boost::asio::make_strand(ex_)));
        uint64_t serial = 0;
        uint64_t epoch = 0;
        {
            std::lock_guard lk(s_->m);
            serial = s_->next_serial++;
            epoch = s_->epoch;
            s_->running.emplace(serial, run);
        }
        boost::asio::co_spawn(
            run->strand, std::move(work),
            boost::asio::bind_cancellation_slot(
                run->signal.slot(),
                [s = s_, run, serial, epoch, key = std::move(key)](std::exception_ptr e, T value) mutable {
                    s->finish(serial, epoch,
                              Finished{std::move(key),
                                       e ? std::expected<T, std::exception_ptr>(std::unexpected(e))
                                         : std::expected<T, std::exception_ptr>(std::move(value))});
                }));
    }

    // Running tasks plus ends not yet taken.
    size_t size() const {
        std::lock_guard lk(s_->m);
        return s_->running.size() + s_->ended.size();
    }
    bool empty() const { return size() == 0; }

    // The oldest end not yet taken.
    std::optional<Finished> try_take() {
        std::lock_guard lk(s_->m);
        if (s_->ended.empty()) return std::nullopt;
        Finished f = std::move(s_->ended.front());
        s_->ended.pop_front();
        return f;
    }

    // Completes once an end waits to be taken; consumes nothing.
    template <typename Token>
    auto async_wait_ready(Token&& token) {
        return detail::async_wait_on(
            s_, &State::waiters, [](const State& s) { return !s.ended.empty(); }, std::forward<Token>(token));
    }

    // Asks every running task to stop at its next suspension point; their ends, and ends not yet taken, are
    // dropped. The set can take new tasks afterwards.
    void cancel_all() {
        std::map<uint64_t, std::shared_ptr<Running>> running;
        {
            std::lock_guard lk(s_->m);
            ++s_->epoch;
            running.swap(s_->running);
            s_->ended.clear();
        }
        for (auto& [serial, run] : running) {
            if (same_strand_) {
                run->signal.emit(boost::asio::cancellation_type::terminal);
            } else {
                boost::asio::dispatch(run->strand,
                                      [run] { run->signal.emit(boost::asio::cancellation_type::terminal); });
            }
        }
    }

private:
    struct Running {
        explicit Running(boost::asio::any_io_executor st) : strand(std::move(st)) {}
        boost::asio::any_io_executor strand;
        // Emitted on the strand only; the task's completion handler keeps it alive as long as the task runs.
        boost::asio::cancellation_signal signal;
    };

    struct State {
        std::mutex m;
        std::map<uint64_t, std::shared_ptr<Running>> running;  // GUARDED_BY(m)
        std::deque<Finished> ended;                            // GUARDED_BY(m)
        uint64_t next_serial = 0;                              // GUARDED_BY(m)
        uint64_t epoch = 0;  // GUARDED_BY(m); bumped by cancel_all, so ends of cancelled tasks are dropped
        detail::Notifier waiters{m};

        void finish(uint64_t serial, uint64_t of_epoch, Finished f) {
            detail::Completions done;
            std::lock_guard lk(m);
            if (of_epoch != epoch) return;
            running.erase(serial);
            ended.push_back(std::move(f));
            waiters.notify_all_locked(done);
        }
    };

    boost::asio::any_io_executor ex_;
    std::shared_ptr<State> s_;
    bool same_strand_ = false;
};

namespace branch {

template <typename K, typename T>
struct OneFinished {
    using result_type = typename TaskSet<K, T>::Finished;
    TaskSet<K, T>* set;
    bool enabled() const { return !set->empty(); }
    std::optional<result_type> try_take() { return set->try_take(); }
    void start_wait(detail::Wake w) { set->async_wait_ready(std::move(w)); }
};

}  // namespace branch

// A select branch: the next task of the set to end (never enabled while the set is empty).
template <typename K, typename T>
branch::OneFinished<K, T> finished(TaskSet<K, T>& set) {
    return {&set};
}
template <typename K, typename T>
void finished(TaskSet<K, T>&&) = delete;

}  // namespace common::async
