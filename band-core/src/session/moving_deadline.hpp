// One deadline that keeps moving, served by as few armed timers as it can: moving it later arms nothing (the
// timer already armed fires early and waits on for the rest), only moving it earlier than every armed timer
// arms one more. A session asks for a new limit at every wait and every action; re-arming and cancelling a
// timer each time costs more than the work it guards. An armed timer does not keep its deadline alive (a
// virtual clock holding the timer would otherwise hold itself).
#pragma once

#include "common/async/clock.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/post.hpp>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <utility>
#include <vector>

namespace band::detail {

class MovingDeadline : public std::enable_shared_from_this<MovingDeadline> {
public:
    using Clock = common::async::Clock;

    // `reached` runs on the executor given with the deadline, once per deadline that comes, outside any lock.
    MovingDeadline(Clock clock, std::function<void()> reached) : clock_(std::move(clock)), reached_(std::move(reached)) {}

    void set(Clock::time_point at, boost::asio::any_io_executor executor) {
        std::unique_lock lk(m_);
        target_ = Target{at, std::move(executor)};
        if (!armed_.empty() && armed_.begin()->at <= at) return;
        arm_locked(lk);
    }

    // Nothing is due any more, and the armed timers are cancelled: a loop must not be kept running for a
    // deadline nobody waits for. Safe from any thread.
    void stop() {
        std::vector<Armed> armed;
        {
            std::lock_guard lk(m_);
            target_.reset();
            armed.assign(armed_.begin(), armed_.end());
        }
        for (auto& a : armed) {
            // A virtual clock's waits may be cancelled from any thread, and at once: a handle dropped as its loop
            // goes must not leave a sleeper behind. An asio timer is cancelled on its own executor.
            if (clock_.is_virtual()) {
                a.stop->emit(boost::asio::cancellation_type::terminal);
            } else {
                boost::asio::post(a.executor,
                                  [stop = a.stop] { stop->emit(boost::asio::cancellation_type::terminal); });
            }
        }
    }

private:
    struct Target {
        Clock::time_point at;
        boost::asio::any_io_executor executor;
    };
    struct Armed {
        Clock::time_point at;
        boost::asio::any_io_executor executor;
        std::shared_ptr<boost::asio::cancellation_signal> stop;  // emitted on `executor` only
        bool operator<(const Armed& o) const { return at < o.at; }
    };

    void arm_locked(std::unique_lock<std::mutex>& lk) {
        const auto at = target_->at;
        auto executor = target_->executor;
        auto stop = std::make_shared<boost::asio::cancellation_signal>();
        armed_.insert(Armed{at, executor, stop});
        lk.unlock();
        clock_.async_wait_until(
            at, boost::asio::bind_cancellation_slot(
                    stop->slot(),
                    boost::asio::bind_executor(executor, [weak = weak_from_this(), which = stop.get()](auto) {
                        if (auto self = weak.lock()) self->fired(which);
                    })));
    }

    // `which` names the armed entry; the signal itself is owned by the entry alone, not by the wait it can
    // cancel (the wait holding its own canceller would never be freed if its completion is dropped unrun).
    void fired(const boost::asio::cancellation_signal* which) {
        std::unique_lock lk(m_);
        for (auto it = armed_.begin(); it != armed_.end(); ++it) {
            if (it->stop.get() == which) {
                armed_.erase(it);
                break;
            }
        }
        if (!target_) return;
        if (clock_.now() >= target_->at) {
            target_.reset();
            lk.unlock();
            reached_();
            return;
        }
        if (armed_.empty() || armed_.begin()->at > target_->at) arm_locked(lk);
    }

    Clock clock_;
    std::function<void()> reached_;
    std::mutex m_;
    std::optional<Target> target_;
    std::multiset<Armed> armed_;  // a few at most
};

}  // namespace band::detail
