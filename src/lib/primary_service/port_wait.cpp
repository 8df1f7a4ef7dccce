/*
 * Polls a port with short connects until it turns them away or the time runs out. Connects, sleeps
 * and time come in through the hooks, so the loop touches neither socket nor clock directly.
 */
#include "lib/primary_service/port_wait.hpp"

#include "mdns_address/address_probe.hpp"

#include <thread>

namespace tezgaro::lib::primary_service {

namespace {

constexpr auto STEP = std::chrono::milliseconds(100);
constexpr int REFUSALS_TO_STOP = 3;
constexpr int MAX_WHOLE_SECONDS = 2;

}  // namespace

PortWaitHooks system_port_wait() {
    return {.accepts =
                [](uint16_t port, std::chrono::milliseconds limit) {
                    return mdns_address::tcp_connects_within(boost::asio::ip::address_v4::loopback(), port, limit);
                },
            .sleep = [](common::async::Clock::duration d) { std::this_thread::sleep_for(d); }};
}

void wait_for_port_release(uint16_t port, const PortWaitHooks& hooks) {
    const auto start = hooks.clock.now();
    int refused_in_a_row = 0;
    // The cast cuts fractions off: 2.9 s counts as 2 and the loop goes on, while a look at 3.0 s
    // ends it.
    while (std::chrono::duration_cast<std::chrono::seconds>(hooks.clock.now() - start).count() <= MAX_WHOLE_SECONDS) {
        if (hooks.accepts(port, PORT_CONNECT_LIMIT)) {
            refused_in_a_row = 0;
        } else if (++refused_in_a_row == REFUSALS_TO_STOP) {
            return;
        }
        hooks.sleep(STEP);
    }
}

}  // namespace tezgaro::lib::primary_service
