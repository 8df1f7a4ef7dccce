// Tests that open real responders move the test process into a network namespace of its own first, with nothing
// in it to send to. Done before any test starts a thread, so every thread of the process lives there.
#pragma once

#include <gtest/gtest.h>

#include <sched.h>

namespace tezgaro::lib::discovery::testing {

inline bool own_network = false;

class OwnNetworkNamespace final : public ::testing::Environment {
public:
    void SetUp() override { own_network = ::unshare(CLONE_NEWNET) == 0; }
};

inline ::testing::Environment* const own_network_environment =
    ::testing::AddGlobalTestEnvironment(new OwnNetworkNamespace);

#define NEED_OWN_NETWORK() \
    if (!::tezgaro::lib::discovery::testing::own_network) GTEST_SKIP() << "no network namespace of our own here"

}  // namespace tezgaro::lib::discovery::testing
