#include "beside.hpp"

#include <pthread.h>

#include <chrono>
#include <deque>
#include <thread>

namespace dorvikdb {

namespace {

// Work is joined once it is nearly done (the splicer's joiner first claims what is left, so the helper is on its
// last few rows): it ends sooner than a sleeping thread is woken on the tills' machines, tens of microseconds, so
// a joiner watches for the end that long before it sleeps. Only the joiner watches: a helper watching for work
// held the core the reply's own thread was woken on.
constexpr auto JOIN_WATCH = std::chrono::microseconds(50);

void watch_until_finished(const BesideTask::State& state) {
    const auto until = std::chrono::steady_clock::now() + JOIN_WATCH;
    for (;;) {
        for (int i = 0; i < 64; ++i) {
            if (state.finished.load(std::memory_order_acquire)) return;
#if defined(__x86_64__) || defined(__i386__)
            __builtin_ia32_pause();
#endif
        }
        if (std::chrono::steady_clock::now() >= until) return;
    }
}

// Runs the work unless someone else took it first (the helper, or a joiner that found it waiting).
void run(BesideTask::State& state) {
    {
        std::lock_guard lock(state.m);
        if (state.phase != BesideTask::State::Phase::offered) return;
        state.phase = BesideTask::State::Phase::running;
    }
    std::exception_ptr failure;
    try {
        state.work();
    } catch (...) {
        failure = std::current_exception();
    }
    state.work = nullptr;
    std::lock_guard lock(state.m);
    state.failure = failure;
    state.phase = BesideTask::State::Phase::done;
    state.finished.store(true, std::memory_order_release);
    state.done_cv.notify_all();
}

class Helper {
public:
    static constexpr const char* HELPER_NAME = "dorvikdb-beside";
    Helper() : thread_([this] { loop(); }) {}
    // Ends with the program: the work being run is finished first; work still waiting is run by its joiner.
    ~Helper() {
        {
            std::lock_guard lock(m_);
            stopping_ = true;
        }
        cv_.notify_one();
    }
    Helper(const Helper&) = delete;
    Helper& operator=(const Helper&) = delete;

    void offer(std::shared_ptr<BesideTask::State> state) {
        {
            std::lock_guard lock(m_);
            if (stopping_) return;
            queue_.push_back(std::move(state));
        }
        cv_.notify_one();
    }

    static Helper& instance() {
        static Helper helper;
        return helper;
    }

private:
    void loop() {
        // Named, so a thread listing (and a profile) shows which CPU went to the work read beside.
        ::pthread_setname_np(::pthread_self(), HELPER_NAME);
        for (;;) {
            std::shared_ptr<BesideTask::State> next;
            {
                std::unique_lock lock(m_);
                cv_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
                if (stopping_) return;
                next = std::move(queue_.front());
                queue_.pop_front();
            }
            run(*next);
        }
    }

    std::mutex m_;
    std::condition_variable cv_;
    bool stopping_ = false;                                 // GUARDED_BY(m_)
    std::deque<std::shared_ptr<BesideTask::State>> queue_;  // GUARDED_BY(m_)
    std::jthread thread_;                                   // last: joined first, while the members it uses still stand
};

}  // namespace

BesideTask::BesideTask(std::function<void()> work) : state_(std::make_shared<State>()) {
    state_->work = std::move(work);
    Helper::instance().offer(state_);
}

BesideTask& BesideTask::operator=(BesideTask&& other) noexcept {
    if (this != &other) {
        if (state_) {
            try {
                join();
            } catch (...) {}
        }
        state_ = std::move(other.state_);
    }
    return *this;
}

BesideTask::~BesideTask() {
    if (!state_) return;
    try {
        join();
    } catch (...) {}
}

void BesideTask::join() {
    if (!state_) return;
    const std::shared_ptr<State> state = std::move(state_);
    run(*state);
    watch_until_finished(*state);
    std::unique_lock lock(state->m);
    state->done_cv.wait(lock, [&] { return state->phase == State::Phase::done; });
    if (state->failure) std::rethrow_exception(state->failure);
}

bool BothEnds::read(const std::function<bool(bool from_last)>& read_end) {
    bool last_read = false;
    {
        BesideTask beside([&] {
            last_read = read_end(true);
            if (!last_read) given_up_.store(true, std::memory_order_relaxed);
        });
        if (!read_end(false)) given_up_.store(true, std::memory_order_relaxed);
        beside.join();
    }
    return last_read && !given_up_.load(std::memory_order_relaxed);
}

}  // namespace dorvikdb
