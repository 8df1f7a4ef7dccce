// Waits until a stopped server has let go of its port: connects to 127.0.0.1 every 100 ms and ends at the third
// refused connect in a row, or at the first look after more than 2 whole seconds. Reports nothing. Each connect
// has a limit of its own, so a program that holds the port without accepting cannot stretch the wait (the
// start holds the lock every stop needs meanwhile).
#pragma once

#include "common/async/clock.hpp"

#include <chrono>
#include <cstdint>
#include <functional>

namespace tezgaro::lib::primary_service {

inline constexpr std::chrono::milliseconds PORT_CONNECT_LIMIT{250};

struct PortWaitHooks {
    // A connect given up after the limit; true when it was accepted within it.
    std::function<bool(uint16_t port, std::chrono::milliseconds limit)> accepts;
    std::function<void(common::async::Clock::duration)> sleep;  // blocks the calling thread
    common::async::Clock clock = common::async::Clock::steady();
};

// Real connects, sleeps and time.
PortWaitHooks system_port_wait();

void wait_for_port_release(uint16_t port, const PortWaitHooks& hooks);

}  // namespace tezgaro::lib::primary_service
