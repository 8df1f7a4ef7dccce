// A GoogleTest environment that moves a test binary into a network namespace of its own before its first test,
// where the kernel allows it: the outside services' real hosts are then unreachable, and a request that misses
// its test hook fails instead of leaving the machine.
#pragma once

#include "testing/fake_https/fake_https_peer.hpp"

#include <gtest/gtest.h>

#include <cstdio>

namespace tezgaro::testing {

// Whether the binary runs in a namespace of its own (known once the environment is set up).
inline bool& network_isolated() {
    static bool isolated = false;
    return isolated;
}

class IsolatedNetwork final : public ::testing::Environment {
public:
    void SetUp() override {
        network_isolated() = isolate_network();
        if (!network_isolated()) {
            std::fprintf(stderr, "[isolated-network] no namespace of its own; loopback only by the hooks\n");
        }
    }
};

inline ::testing::Environment* const isolated_network_environment =
    ::testing::AddGlobalTestEnvironment(new IsolatedNetwork);

}  // namespace tezgaro::testing
