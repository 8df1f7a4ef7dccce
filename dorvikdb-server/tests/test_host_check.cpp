// The Host check: which configurations have one, the strict host:port reading, and the layer's place in front.
#include "support.hpp"

#include "host/host.hpp"

#include <gtest/gtest.h>

namespace dorvikdb::server {
namespace {

using namespace testing;

// Starts from the shared test configuration and replaces just the bind host and the accepted
// hosts. With the default empty list, the bind host alone decides whether an allow list is built.
ServerConfig bound_to(std::string host, std::vector<std::string> allowed = {}) {
    ServerConfig config = alldata_config();
    config.host = std::move(host);
    config.allowed_hosts = std::move(allowed);
    return config;
}

TEST(HostAllowList, BuiltForLoopbackOrAcceptedHostsOnly) {
    const auto loopback = build_host_allow_list(bound_to("127.0.0.1"));
    ASSERT_TRUE(loopback);
    EXPECT_EQ(loopback->size(), 3u);  // localhost, 127.0.0.1, ::1; the bind host is already there
    // The bind host is trimmed and compared without regard to case, so this is the localhost
    // already listed and adds no fourth entry.
    EXPECT_EQ(build_host_allow_list(bound_to(" LocalHost "))->size(), 3u);
    EXPECT_EQ(build_host_allow_list(bound_to("127.1.2.3"))->size(), 4u);
    EXPECT_FALSE(build_host_allow_list(bound_to("0.0.0.0")));
    EXPECT_FALSE(build_host_allow_list(bound_to("pos.example")));

    // The three loopback names come first, then the bind host at index 3, then kasa.local at index
    // 4. "bad host" is dropped, the second kasa.local is a duplicate and [::1] is already present,
    // which leaves 5. The indexed checks below depend on this order.
    const auto lan = build_host_allow_list(bound_to("0.0.0.0", {"  Kasa.Local ", "bad host", "kasa.local", "[::1]"}));
    ASSERT_TRUE(lan);
    ASSERT_EQ(lan->size(), 5u);
    EXPECT_EQ((*lan)[3], AllowedHost(std::array<uint8_t, 4>{0, 0, 0, 0}));
    EXPECT_EQ((*lan)[4], AllowedHost(std::string("kasa.local")));
}

TEST(HostAllowList, HostValuesWithAndWithoutPorts) {
    const auto list = *build_host_allow_list(bound_to("0.0.0.0", {"kasa.local"}));
    struct Case {
        const char* host;
        bool allowed;
    } cases[] = {
        {"localhost:5984", true}, {"LOCALHOST", true},   {"127.0.0.1:5984", true},
        {"[::1]:5984", true},     {"[::1]", true},       {"localhost:", true},
        {"KASA.local:80", true},  {"0.0.0.0", true},     {"::1", false},
        {"[::1]x", false},        {"[::1", false},       {"[127.0.0.1]", false},
        {"localhost:59a", false}, {"localhost.", false}, {"192.168.1.20", false},
        {"127.000.0.1", false},   {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(host_allowed(list, c.host), c.allowed) << c.host;
}

// An administrator is configured and no credentials are sent, so a 400 instead of a 401 shows that
// the Host check answers first.
TEST(HostCheckLayer, RefusesForeignHostsBeforeAuthentication) {
    ServerConfig config = alldata_config();
    config.admin = AdminCredentials{"boss", "pw"};
    TestApp t(config);
    const Reply foreign = t.call("GET", "/alldata", "", {{"Host", "evil.example:5984"}});
    EXPECT_EQ(foreign.status, 400);
    EXPECT_EQ(error_of(foreign), "bad_request: Host evil.example:5984 is not allowed (see --allowed-host)");
    EXPECT_EQ(foreign.headers.get("x-content-type-options"), "nosniff");
    // A permitted first Host does not cover for a foreign second one.
    EXPECT_EQ(error_of(t.call("GET", "/", "", {{"Host", "localhost"}, {"Host", "other"}})),
              "bad_request: Host other is not allowed (see --allowed-host)");
    EXPECT_EQ(error_of(t.call("GET", "/", "", {{"Host", "local\x01host"}})), "bad_request: Malformed Host header");
    // An absolute-form target names its own host, checked without its port.
    EXPECT_EQ(error_of(t.call("GET", "http://evil.example:80/", "", {{"Host", "localhost"}})),
              "bad_request: Host evil.example is not allowed (see --allowed-host)");
    EXPECT_EQ(t.call("GET", "http://[::1]:5984/?x=1", "", {{"Host", "localhost"}}).status, 200);
    EXPECT_EQ(t.call("GET", "/", "", {{"Host", "localhost:5984"}}).status, 200);
    EXPECT_EQ(t.call("GET", "/").status, 200);  // no Host at all

    TestApp lan(bound_to("0.0.0.0"));
    EXPECT_EQ(lan.call("GET", "/", "", {{"Host", "bad\x01"}}).status, 200);  // no check at all
}

}  // namespace
}  // namespace dorvikdb::server
