// The waits of one waiter call, one per target band, side by side on the request's own strand; their
// results come out in the order the waits finish.
#pragma once

#include "band/session_handle.hpp"

#include "common/async/clock.hpp"
#include "common/async/task_set.hpp"

#include <boost/asio/any_io_executor.hpp>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace band {

struct CallTarget {
    std::string id;
    std::shared_ptr<SessionHandle> handle;
};

struct TargetResult {
    std::string id;
    CallResult result;
};

// What a wait holds while it runs, kept where the fan-out can let it go at once.
struct CallHold;

class CallFanOut {
public:
    // `strand` is the executor the caller's coroutine runs on (a strand or a one-thread context); the caller
    // drops the fan-out from it. Every band shows "Masa " and the table label.
    CallFanOut(boost::asio::any_io_executor strand, const std::vector<CallTarget>& targets,
               std::string_view table_label, common::async::Clock::duration timeout);
    CallFanOut(const CallFanOut&) = delete;
    CallFanOut& operator=(const CallFanOut&) = delete;
    // Cancels every wait still running and lets go of its call lock and event subscription before returning;
    // a request a wait had already queued stays with its session.
    ~CallFanOut();

    // The next wait to finish, or nothing once every wait has finished.
    ble::Awaitable<std::optional<TargetResult>> next();

private:
    std::vector<std::shared_ptr<CallHold>> holds_;
    common::async::TaskSet<std::string, CallResult> waits_;
};

}  // namespace band
