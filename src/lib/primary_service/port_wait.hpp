// Waits until a stopped server has let go of its port: connects to 127.0.0.1 every 100 ms and ends at the third
// refused connect in a row, or at the first look after more than 2 whole seconds. Reports nothing.
#pragma once

#include "common/async/clock.hpp"

#include <cstdint>
#include <functional>

namespace tezgaro::app::primary {

struct PortWaitHooks {
    std::function<bool(uint16_t port)> accepts;                 // a blocking connect; true when it was accepted
    std::function<void(common::async::Clock::duration)> sleep;  // blocks the calling thread
    common::async::Clock clock = common::async::Clock::steady();
};

// Real connects, sleeps and time.
PortWaitHooks system_port_wait();

void wait_for_port_release(uint16_t port, const PortWaitHooks& hooks);

}  // namespace tezgaro::app::primary
