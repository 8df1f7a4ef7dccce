// The CORS layer: which configured origins survive normalising, the headers on passed replies, and preflights
// answered in front of authentication.
#include "support.hpp"

#include "cors/cors.hpp"

#include <gtest/gtest.h>

namespace dorvikdb::server {
namespace {

using testing::TestApp;

TEST(ParseCorsOrigin, NormalisesOrRefuses) {
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
        {"  https://kasa.example:8443/ ", "https://kasa.example:8443"},
        {"http://a//", "http://a"},
        {"http://a b", "http://a b"},
        {"*", "*"},
        {" * ", "*"},
        {"*/", "*"},
        {"ftp://a", std::nullopt},
        {"https://", std::nullopt},
        {"http:///", std::nullopt},
        {"https://a/path", std::nullopt},
        {"https://\x01"
         "a",
         std::nullopt},
        {"https://a\x7F", std::nullopt},
        {"", std::nullopt},
        {"http:/", std::nullopt},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(parse_cors_origin(text), expected) << text;
}

// The origins go in as written, so tests can pass untidy or invalid entries and see what the
// application makes of them.
ServerConfig with_origins(std::vector<std::string> origins) {
    ServerConfig config = testing::alldata_config();
    config.cors_origins = std::move(origins);
    return config;
}

TEST(CorsLayer, ListedOriginIsEchoedOthersGetNone) {
    // The ftp entry is dropped without stopping the application or affecting the valid origin
    // beside it.
    TestApp t(with_origins({" https://kasa.local:8443/ ", "ftp://skipped"}));
    const Reply allowed = t.call("GET", "/", "", {{"Origin", "https://kasa.local:8443"}});
    EXPECT_EQ(allowed.status, 200);
    EXPECT_EQ(allowed.headers.get("access-control-allow-origin"), "https://kasa.local:8443");
    EXPECT_EQ(allowed.headers.get("access-control-expose-headers"), "content-type,cache-control,etag");
    EXPECT_EQ(allowed.headers.get("vary"), "origin, access-control-request-method, access-control-request-headers");
    EXPECT_EQ(allowed.headers.get("x-content-type-options"), "nosniff");
    EXPECT_FALSE(allowed.headers.contains("access-control-allow-methods"));

    // Only the configured text is normalised. The request's Origin must match the result exactly,
    // so a trailing slash or an upper-case scheme finds nothing. Vary is sent even then, because
    // the reply depends on the origin and a cache must keep the variants apart.
    for (const char* origin : {"https://kasa.local:8443/", "HTTPS://kasa.local:8443", "ftp://skipped"}) {
        const Reply other = t.call("GET", "/", "", {{"Origin", origin}});
        EXPECT_FALSE(other.headers.contains("access-control-allow-origin")) << origin;
        EXPECT_TRUE(other.headers.contains("vary")) << origin;
    }
    // Error replies of inner layers carry the headers too.
    const Reply missing = t.call("GET", "/nope/a/b/c", "", {{"Origin", "https://kasa.local:8443"}});
    EXPECT_EQ(missing.status, 404);
    EXPECT_EQ(missing.headers.get("access-control-allow-origin"), "https://kasa.local:8443");
}

TEST(CorsLayer, AsteriskAllowsEveryOrigin) {
    // One asterisk outweighs the listed origin next to it, and the answer is then "*" even for a
    // request without an Origin header.
    for (const char* star : {"*", " * ", "*/"}) {
        TestApp t(with_origins({"https://a", star}));
        EXPECT_EQ(t.call("GET", "/", "", {{"Origin", "https://b"}}).headers.get("access-control-allow-origin"), "*");
        EXPECT_EQ(t.call("GET", "/").headers.get("access-control-allow-origin"), "*");
    }
}

TEST(CorsLayer, PreflightIsAnsweredWithoutCredentials) {
    // The only entry is invalid, which leaves no origin to allow, yet the layer stays active: the
    // preflight still gets its 200 and the list of methods, just no allowed origin.
    ServerConfig config = with_origins({"ftp://only-a-bad-entry"});
    config.admin = AdminCredentials{"boss", "pw"};
    TestApp t(config);
    const Reply preflight = t.call("OPTIONS", "/alldata/_find", "", {{"Origin", "https://x"}});
    EXPECT_EQ(preflight.status, 200);
    EXPECT_EQ(preflight.body, "");
    EXPECT_EQ(preflight.headers.get("access-control-allow-methods"), "GET,POST,PUT,DELETE,HEAD,OPTIONS");
    EXPECT_FALSE(preflight.headers.contains("access-control-allow-origin"));
    EXPECT_EQ(preflight.headers.get("x-content-type-options"), "nosniff");
    // Other methods still need credentials.
    EXPECT_EQ(t.call("GET", "/alldata").status, 401);
}

TEST(CorsLayer, WithoutOriginsOptionsReachesTheRouter) {
    // With no origins configured OPTIONS is an ordinary request: the router answers 405, or
    // authentication answers 401 first once an admin is set.
    TestApp open;
    EXPECT_EQ(open.call("OPTIONS", "/alldata").status, 405);
    EXPECT_FALSE(open.call("GET", "/").headers.contains("vary"));

    ServerConfig config = testing::alldata_config();
    config.admin = AdminCredentials{"boss", "pw"};
    TestApp guarded(config);
    EXPECT_EQ(guarded.call("OPTIONS", "/alldata").status, 401);
}

}  // namespace
}  // namespace dorvikdb::server
