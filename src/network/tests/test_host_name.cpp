/*
 * Pins the host label's fallback, its repair of bad UTF-8 and the shape of the local host name.
 */
#include "network/host_name.hpp"

#include <gtest/gtest.h>

namespace tezgaro::network {
namespace {

TEST(HostLabel, UnreadableOrEmptyNameFallsBackAndBadUtf8IsReplaced) {
    EXPECT_EQ(host_label_from(std::nullopt), "tezgaro-pos");
    EXPECT_EQ(host_label_from(""), "tezgaro-pos");
    EXPECT_EQ(host_label_from("KASA-1"), "KASA-1");
    // The literal is split because a hex escape swallows following hex digits, so "\xff2" would be
    // one escape.
    EXPECT_EQ(host_label_from("Kasa\xff"
                              "2"),
              "Kasa\xEF\xBF\xBD"
              "2");
    EXPECT_EQ(host_label_from("Mutfak\xC3\xBC"), "Mutfak\xC3\xBC");
}

TEST(HostLabel, LocalHostNameEndsInTheLocalDomain) {
    const auto name = local_host_name();
    // Keeps `size() - 7` from wrapping; ".local." is seven characters long.
    ASSERT_GT(name.size(), 7u);
    EXPECT_EQ(name.substr(name.size() - 7), ".local.");
    EXPECT_EQ(name.substr(0, name.size() - 7), host_label());
}

}  // namespace
}  // namespace tezgaro::network
