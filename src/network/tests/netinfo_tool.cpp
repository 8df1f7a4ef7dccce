// Prints what `network_status` and `get_local_ip` answer, one line each, as the command tool prints replies.
#include "network/network_status.hpp"

#include <cstdio>

int main() {
    using namespace tezgaro::network;
    std::printf("resolve \"%s\"\n", network_status().c_str());
    const auto ip = get_local_ip();
    if (ip) {
        std::printf("resolve \"%s\"\n", ip->c_str());
    } else {
        std::printf("reject %s %s\n", ip.error().code.c_str(), ip.error().detail.c_str());
    }
    return 0;
}
