// The real probe between two network namespaces (run by lanpeer.sh): this side is 198.18.0.1, and 198.18.0.3
// is held by no one, so a connection to it is never answered.
#include "mdns_address/address_probe.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

namespace {

namespace asio = boost::asio;
using asio::ip::make_address;
using namespace tezgaro::mdns_address;

TEST(MdnsAddressNamespaces, TheAnsweringPeerIsChosenOverTheSilentOne) {
    if (std::getenv("LANPEER_NS") == nullptr) GTEST_SKIP() << "runs only inside lanpeer.sh";
    asio::io_context io;
    asio::ip::tcp::acceptor listener(io, {make_address("198.18.0.1"), 0});
    const uint16_t port = listener.local_endpoint().port();
    const std::vector<asio::ip::address> both = {make_address("198.18.0.3"), make_address("198.18.0.1")};
    EXPECT_EQ(sorted_ipv4s(both, port), asio::ip::make_address_v4("198.18.0.1"));

    std::vector<UnreachableService> unreachable;
    const std::vector<asio::ip::address> silent = {make_address("198.18.0.3")};
    EXPECT_EQ(service_ipv4s(unreachable, "Ana kasa", port, silent), std::nullopt);
    EXPECT_EQ(unreachable.size(), 1u);
}

}  // namespace
