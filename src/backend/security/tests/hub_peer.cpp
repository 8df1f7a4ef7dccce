// The hub's router with the security hook on an in-memory `alldata`, served on ADDRESS until standard input
// closes, for the Node tests: prints "[hub-peer] http://ADDRESS:PORT" once it listens. The paired terminal's
// key is fixture::KEY.
#include "hub_fixture.hpp"

#include <cstdio>
#include <iostream>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: hub_peer ADDRESS\n");
        return 2;
    }
    boost::system::error_code ec;
    const auto address = boost::asio::ip::make_address(argv[1], ec);
    if (ec) {
        std::fprintf(stderr, "hub_peer: not an address: %s\n", argv[1]);
        return 2;
    }
    tezgaro::backend::security::fixture::ServedHub hub(address);
    std::printf("[hub-peer] http://%s:%u\n", argv[1], static_cast<unsigned>(hub.endpoint.port()));
    std::fflush(stdout);
    while (std::cin.get() != EOF) {}
    return 0;
}
