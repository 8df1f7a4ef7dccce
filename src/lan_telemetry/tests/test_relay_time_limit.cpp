// The relay's own time limit, through its route: a platform that never answers is given up after ten seconds.
#include "relay_app.hpp"

#include <gtest/gtest.h>

namespace {

using common::testing::StubReply;
using common::testing::StubRequest;
using common::testing::StubServer;

TEST(RelayTimeLimit, APlatformThatNeverAnswersIsReportedUnreachable) {
    StubServer stub([](const StubRequest&) { return StubReply{.hang = true}; });
    tezgaro::lan_telemetry::testing::RelayApp hub;
    hub.target(stub);
    const auto reply = hub.post("errors", R"({"message":"x"})");
    EXPECT_EQ(reply.status, 503);
    EXPECT_EQ(reply.body, R"({"error":"relay_unreachable","reason":"Ana kasa platforma ulaşamadı."})");
    EXPECT_EQ(stub.requests().size(), 1u);
}

}  // namespace
