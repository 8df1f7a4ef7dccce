// Who counts as the till's own machine, and the key checks.
#include "backend/security/peer.hpp"
#include "backend/security/terminal_key.hpp"

#include <dorvikdb/server/peer_endpoint.hpp>

#include "common/hex.hpp"
#include "common/time.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace tezgaro::backend::security;
namespace ip = boost::asio::ip;

// Runs tables of addresses and keys through the peer and key checks. Each address is asked twice,
// bare and as the optional peer address made from an endpoint, and both forms must give the same
// verdict. The key tests compare a secret directly, then look a terminal up in a registry slot
// that holds one entry.
TEST(SecurityPeer, OnlyLoopbackAddressesAreLocal) {
    const struct {
        const char* address;
        bool local;
    } cases[] = {
        {"127.0.0.1", true},
        {"127.8.9.10", true},
        {"127.255.255.255", true},
        {"::1", true},
        {"::ffff:127.0.0.1", true},
        {"::ffff:127.9.0.1", true},
        {"::127.0.0.1", false},
        {"198.18.0.2", false},
        {"192.168.1.20", false},
        {"128.0.0.1", false},
        {"0.0.0.0", false},
        {"::", false},
        {"fe80::1", false},
        {"::ffff:192.168.1.20", false},
        {"::2", false},
    };
    for (const auto& c : cases) {
        const auto address = ip::make_address(c.address);
        EXPECT_EQ(is_local_peer(address), c.local) << c.address;
        EXPECT_EQ(is_local_peer(std::optional(dorvikdb::server::peer_address(ip::tcp::endpoint(address, 40000)))),
                  c.local)
            << c.address;
    }
    // Without a peer address the answer is no, so a missing peer can't pass as local.
    EXPECT_FALSE(is_local_peer(std::optional<dorvikdb::server::PeerAddress>{}));
}

TEST(SecurityKey, SecretMatchesOnlyWholeAndEqualLength) {
    EXPECT_TRUE(secrets_equal("s3cret", "s3cret"));
    for (const char* other : {"s3cre", "s3crett", "S3cret", "s3creT", "", "x3cret"}) {
        EXPECT_FALSE(secrets_equal(other, "s3cret")) << other;
    }
}

TEST(SecurityKey, PairedTerminalKeyIsCheckedThroughTheRegistryAndMarksItSeen) {
    tezgaro::backend::TerminalRegistrySlot slot;
    const int64_t before = common::now_ms();
    // Last seen is set 120 seconds back, so only an update by the check can bring it up to
    // `before` or later.
    slot.registry.terminals()["t1"] = {.keyHash = common::sha256_hex("K"), .lastSeen = before - 120'000};
    EXPECT_TRUE(check_terminal_key(slot, "K"));
    EXPECT_GE(slot.registry.terminals().at("t1").lastSeen, before);
    EXPECT_FALSE(check_terminal_key(slot, "k"));
    EXPECT_FALSE(check_terminal_key(slot, ""));
    // Failed checks must not add entries.
    EXPECT_EQ(slot.registry.terminals().size(), 1u);
}

}  // namespace
