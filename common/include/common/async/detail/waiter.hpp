// Waiter nodes shared by every primitive of the async toolkit.
//
// A waiter is one pending asynchronous operation parked in a primitive's queue. The primitive links and
// unlinks it under its own std::mutex; completion is always posted to the handler's executor, never run
// inline, so no handler runs while a primitive's mutex is held and no completion recurses into the caller.
//
// Cancellation: the per-operation cancellation slot of the handler gets a small handler that asks the owner
// to drop the waiter. Asio leaves that handler in the slot until the slot is reused, so it may fire after
// the operation has completed; it holds its own reference to the node and checks `done` first, which makes a
// late cancellation harmless.
#pragma once

#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/cancellation_type.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/execution.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/system_executor.hpp>
#include <boost/system/error_code.hpp>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <type_traits>
#include <utility>

namespace common::async::detail {

using error_code = boost::system::error_code;

class WaiterBase;

// The primitive that owns a queue of waiters.
class WaitOwner {
public:
    // Drops `w` from the queue when it is still queued, gives back what it had collected and completes it with
    // operation_aborted. Called from any thread.
    virtual void cancel_waiter(WaiterBase* w) = 0;

protected:
    ~WaitOwner() = default;
};

class WaiterBase {
public:
    WaiterBase(const WaiterBase&) = delete;
    WaiterBase& operator=(const WaiterBase&) = delete;

    // Intrusive links, guarded by the owner's mutex.
    WaiterBase* prev = nullptr;
    WaiterBase* next = nullptr;
    bool linked = false;
    // Free for the owner: permits still lacking, a value index, and so on.
    uint64_t tag = 0;
    // Set by Completions: the operation ends with operation_aborted.
    bool aborted = false;

    // True once the owner decided the outcome; a queued waiter that is not done is always linked.
    bool is_done() const { return done_.load(std::memory_order_acquire); }

    // Puts the cancellation hook into the handler's slot. The owner calls it under its mutex right after linking,
    // so a cancellation never finds a waiter that is neither queued nor done.
    virtual void install_cancel_hook() = 0;

    // Posts the completion with `ec` to the handler's executor. Call once, after unlinking, outside the owner's
    // mutex. Sets `done` so that a later cancellation does nothing.
    void complete(error_code ec) {
        done_.store(true, std::memory_order_release);
        do_post(ec);
    }

    // Marks the waiter as finished while the owner's mutex is held, before complete() is called after unlocking.
    void mark_done() { done_.store(true, std::memory_order_release); }

    void cancel() {
        if (done_.load(std::memory_order_acquire)) return;
        owner_->cancel_waiter(this);
    }

    void add_ref() { refs_.fetch_add(1, std::memory_order_relaxed); }
    void release() {
        if (refs_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
    }

protected:
    WaiterBase(WaitOwner* owner, std::shared_ptr<void> keep_alive)
        : owner_(owner), keep_alive_(std::move(keep_alive)) {}
    virtual ~WaiterBase() = default;
    virtual void do_post(error_code ec) = 0;

private:
    WaitOwner* owner_;
    std::shared_ptr<void> keep_alive_;  // keeps a shared owner state alive while a cancellation may still come
    std::atomic<int> refs_{1};
    std::atomic<bool> done_{false};
};

// Lives in the handler's cancellation slot.
class CancelHook {
public:
    explicit CancelHook(WaiterBase* w) : w_(w) { w_->add_ref(); }
    CancelHook(CancelHook&& o) noexcept : w_(std::exchange(o.w_, nullptr)) {}
    CancelHook(const CancelHook&) = delete;
    CancelHook& operator=(const CancelHook&) = delete;
    CancelHook& operator=(CancelHook&&) = delete;
    ~CancelHook() {
        if (w_) w_->release();
    }
    void operator()(boost::asio::cancellation_type_t type) {
        if (w_ && type != boost::asio::cancellation_type::none) w_->cancel();
    }

private:
    WaiterBase* w_;
};

template <typename Handler>
class Waiter final : public WaiterBase {
public:
    using executor_type = boost::asio::associated_executor_t<Handler, boost::asio::system_executor>;

    Waiter(WaitOwner* owner, std::shared_ptr<void> keep_alive, Handler&& h)
        : WaiterBase(owner, std::move(keep_alive)), handler_(std::move(h)), work_(tracked_executor(handler_)) {}

    // Creates the node; the owner links it (then installs the hook) or completes it at once.
    static Waiter* create(WaitOwner* owner, std::shared_ptr<void> keep_alive, Handler&& h) {
        return new Waiter(owner, std::move(keep_alive), std::move(h));
    }

    void install_cancel_hook() override {
        auto slot = boost::asio::get_associated_cancellation_slot(handler_);
        if (slot.is_connected()) slot.template emplace<CancelHook>(this);
    }

private:
    struct Completion {
        Waiter* w;
        error_code ec;
        Completion(Waiter* waiter, error_code e) : w(waiter), ec(e) {}
        Completion(Completion&& o) noexcept : w(std::exchange(o.w, nullptr)), ec(o.ec) {}
        Completion(const Completion&) = delete;
        ~Completion() {
            if (w) w->release();
        }
        void operator()() {
            Waiter* self = std::exchange(w, nullptr);
            Handler h = std::move(self->handler_);
            self->release();
            std::move(h)(ec);
        }
    };

    static auto tracked_executor(const Handler& h) {
        executor_type ex = boost::asio::get_associated_executor(h, boost::asio::system_executor());
        return boost::asio::prefer(ex, boost::asio::execution::outstanding_work.tracked);
    }

    void do_post(error_code ec) override {
        // The posting thread keeps the executor's work count up until post() has returned: released by the
        // handler instead, the owner of an io_context could see run() return and destroy the context while this
        // thread is still inside post() waking it.
        auto work = std::move(work_);
        auto ex = boost::asio::get_associated_executor(handler_, boost::asio::system_executor());
        boost::asio::post(ex, Completion(this, ec));
    }

    Handler handler_;
    decltype(tracked_executor(std::declval<const Handler&>())) work_;
};

// Intrusive FIFO of waiters. Not thread-safe: the owner guards it with its mutex.
class WaitList {
public:
    bool empty() const { return head_ == nullptr; }
    size_t size() const { return size_; }
    WaiterBase* front() const { return head_; }

    void push_back(WaiterBase* w) {
        w->prev = tail_;
        w->next = nullptr;
        if (tail_)
            tail_->next = w;
        else
            head_ = w;
        tail_ = w;
        w->linked = true;
        ++size_;
    }

    void remove(WaiterBase* w) {
        if (w->prev)
            w->prev->next = w->next;
        else
            head_ = w->next;
        if (w->next)
            w->next->prev = w->prev;
        else
            tail_ = w->prev;
        w->prev = w->next = nullptr;
        w->linked = false;
        --size_;
    }

    WaiterBase* pop_front() {
        WaiterBase* w = head_;
        if (w) remove(w);
        return w;
    }

    // Moves every waiter into `out` (kept in order).
    void splice_into(WaitList& out) {
        while (WaiterBase* w = pop_front()) out.push_back(w);
    }

private:
    WaiterBase* head_ = nullptr;
    WaiterBase* tail_ = nullptr;
    size_t size_ = 0;
};

// Waiters collected under a primitive's mutex and completed once it is released.
class Completions {
public:
    Completions() = default;
    Completions(const Completions&) = delete;
    Completions& operator=(const Completions&) = delete;
    ~Completions() { run(); }

    // Takes `w` (already unlinked from the owner's queue) for completion; call under the owner's mutex.
    void add(WaiterBase* w, bool aborted = false) {
        w->mark_done();
        w->aborted = aborted;
        list_.push_back(w);
    }

    // Completes every collected waiter; call after releasing the owner's mutex (the destructor does it too).
    void run() {
        while (WaiterBase* w = list_.pop_front()) {
            error_code ec;
            if (w->aborted) ec = boost::asio::error::operation_aborted;
            w->complete(ec);
        }
    }

private:
    WaitList list_;
};

// A queue of "wake me when it may be ready" waiters, guarded by the owning state's mutex. Woken waiters
// check the state again themselves, so a wake-up consumes nothing.
class Notifier final : public WaitOwner {
public:
    explicit Notifier(std::mutex& m) : m_(m) {}
    Notifier(const Notifier&) = delete;
    Notifier& operator=(const Notifier&) = delete;

    // With the mutex held: completes at once when `ready`, else queues the handler.
    template <typename Handler>
    void wait_locked(Handler&& h, bool ready, std::shared_ptr<void> keep_alive, Completions& done) {
        auto* w = Waiter<std::decay_t<Handler>>::create(this, std::move(keep_alive), std::forward<Handler>(h));
        if (ready) {
            done.add(w);
            return;
        }
        list_.push_back(w);
        w->install_cancel_hook();
    }

    // With the mutex held.
    void notify_all_locked(Completions& done) {
        while (WaiterBase* w = list_.pop_front()) done.add(w);
    }
    bool empty_locked() const { return list_.empty(); }

    void cancel_waiter(WaiterBase* w) override {
        Completions done;
        std::lock_guard lk(m_);
        if (w->is_done() || !w->linked) return;
        list_.remove(w);
        done.add(w, true);
    }

private:
    std::mutex& m_;
    WaitList list_;
};

// Initiates a wait on the notifier `which` of the shared state `s` (which has a mutex `m`): it completes at
// once when `ready(*s)` holds under the mutex, else when the notifier is woken. The state stays alive until
// the wait has completed.
template <typename Token, typename State, typename Ready>
auto async_wait_on(std::shared_ptr<State> s, Notifier State::*which, Ready ready, Token&& token) {
    return boost::asio::async_initiate<Token, void(error_code)>(
        [s = std::move(s), which, ready](auto handler) mutable {
            Completions done;
            std::lock_guard lk(s->m);
            (s.get()->*which).wait_locked(std::move(handler), ready(*s), s, done);
        },
        token);
}

// A broken invariant of a caller: fatal, with a message naming it.
[[noreturn]] void fail(const char* what) noexcept;

}  // namespace common::async::detail
