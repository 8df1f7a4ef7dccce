// Whether something accepts TCP connections on 127.0.0.1 at a port: an ordinary blocking connect, closed at once.
#pragma once

#include <cstdint>

namespace tezgaro::backend {

bool loopback_port_accepts(uint16_t port);

}  // namespace tezgaro::backend
