// Clients that send too slowly, or never finish, are cut off by the session's timeouts.
#include "loopback.hpp"

#include <gtest/gtest.h>

namespace dorvikdb::server {
namespace {

using namespace testing;
using namespace std::chrono_literals;

SessionOptions short_timeouts() {
    SessionOptions options;
    options.idle_timeout = 200ms;
    options.transfer_timeout = 200ms;
    return options;
}

TEST(SlowClients, AnIdleConnectionIsClosed) {
    LoopbackServer server(short_timeouts());
    Client silent(server);
    EXPECT_TRUE(silent.closed_by_server());
    Client kept(server);
    kept.send(get_request("/"));
    ASSERT_EQ(kept.read()->result_int(), 200);
    EXPECT_TRUE(kept.closed_by_server());
}

TEST(SlowClients, AHeaderOrBodyThatNeverEndsIsCutOff) {
    LoopbackServer server(short_timeouts());
    Client header(server);
    header.send("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n");
    EXPECT_TRUE(header.closed_by_server());
    Client body(server);
    body.send("POST /alldata HTTP/1.1\r\nContent-Type: application/json\r\nContent-Length: 10\r\n\r\n{");
    EXPECT_TRUE(body.closed_by_server());
    EXPECT_EQ(server.t.app->state().updates(), 0u);
}

}  // namespace
}  // namespace dorvikdb::server
