// A free loopback port for a server the test starts as another process, or for one where nothing may listen. A
// port found free by binding port 0 is one the kernel hands out again: a server of a test running beside it could
// take it before the child binds (the test then talks to that server) or while the test counts on it being
// closed. Ports below the kernel's ephemeral range are never handed out that way, so only another picker like
// this one could meet the same one.
#pragma once

#include <cstdint>
#include <fstream>
#include <stdexcept>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace common::testing {

inline uint16_t free_port_below_the_ephemeral_range() {
    unsigned ephemeral_low = 32768;
    if (std::ifstream range("/proc/sys/net/ipv4/ip_local_port_range"); range) range >> ephemeral_low;
    constexpr unsigned FIRST = 10000;
    if (ephemeral_low <= FIRST + 1) throw std::runtime_error("no port below the ephemeral range");
    const unsigned span = ephemeral_low - FIRST;
    // Processes start from different places, so tests picking at once seldom try the same port first.
    static unsigned next = static_cast<unsigned>(::getpid()) * 7919u;
    for (unsigned tries = 0; tries < span; ++tries) {
        const auto port = static_cast<uint16_t>(FIRST + next++ % span);
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        if (fd < 0) throw std::runtime_error("no socket to try a port with");
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const bool free = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
        ::close(fd);
        if (free) return port;
    }
    throw std::runtime_error("no free port below the ephemeral range");
}

}  // namespace common::testing
