// An administrator-guarded server on a real socket, driven the way a browser or curl drives it: anonymous
// refusal, login, cookie use with its refresh, a malformed cookie, a foreign Host.
#include "loopback.hpp"

#include <gtest/gtest.h>

namespace dorvikdb::server {
namespace {

using namespace testing;

// Runs one client through a guarded server over a real socket and checks complete HTTP replies,
// including headers that in-process tests do not show in their wire form. The exchange is a single
// sequence: the cookie from the login is reused by the next request, and the refusals after it
// show that the server keeps answering the client. The attribute text must match what the server
// appends for its default lifetime, because the cookie is compared from its first to its last
// byte.
constexpr std::string_view ATTRIBUTES = "; Version=1; Max-Age=600; Path=/; HttpOnly; SameSite=Strict";

ServerConfig guarded() {
    ServerConfig config = alldata_config();
    config.admin = AdminCredentials{"boss", "s3cret:x"};
    return config;
}

// Content-Length is computed from the body, so the body must be passed exactly as it goes over the
// wire, already form-encoded: `%3A` counts as three bytes.
std::string post_login(std::string_view body) {
    return "POST /_session HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/x-www-form-urlencoded\r\n"
           "Content-Length: " +
        std::to_string(body.size()) + "\r\n\r\n" + std::string(body);
}

TEST(AuthOverLoopback, AnonymousLoginCookieRefreshMalformedCookieAndForeignHost) {
    LoopbackServer server({}, guarded());
    Client client(server);

    client.send(get_request("/alldata"));
    auto anonymous = client.read();
    // Each read may come back empty, so it is asserted before the reply is dereferenced.
    ASSERT_TRUE(anonymous);
    EXPECT_EQ(anonymous->result_int(), 401);
    EXPECT_EQ(anonymous->body(), R"({"error":"unauthorized","reason":"You are not authorized to access this db."})");
    // With a WWW-Authenticate header for Basic a browser would open its own password dialog, so
    // the refusal has to come without one.
    EXPECT_EQ(anonymous->count(http::field::www_authenticate), 0u);

    client.send(post_login("name=boss&password=s3cret%3Ax"));
    auto login = client.read();
    ASSERT_TRUE(login);
    ASSERT_EQ(login->result_int(), 200) << login->body();
    const std::string set_cookie(login->at(http::field::set_cookie));
    ASSERT_TRUE(set_cookie.starts_with("AuthSession=")) << set_cookie;
    ASSERT_TRUE(set_cookie.ends_with(ATTRIBUTES)) << set_cookie;
    // Keeps only `AuthSession=<token>`; a client sends the pair back without the attributes.
    const std::string cookie = set_cookie.substr(0, set_cookie.find(';'));

    client.send(get_request("/alldata", "Cookie: " + cookie + "\r\n"));
    auto used = client.read();
    ASSERT_TRUE(used);
    EXPECT_EQ(used->result_int(), 200);
    EXPECT_EQ(used->at(http::field::set_cookie), cookie + std::string(ATTRIBUTES));

    client.send(get_request("/alldata", "Cookie: AuthSession=YQ\r\n"));
    auto malformed = client.read();
    ASSERT_TRUE(malformed);
    EXPECT_EQ(malformed->result_int(), 400);
    EXPECT_EQ(malformed->body(),
              R"({"error":"bad_request","reason":"Malformed AuthSession cookie. Please clear your cookies."})");

    // Written out by hand because the Host line itself is under test. The refusal comes even for
    // `/`, which anonymous callers may otherwise read.
    client.send("GET / HTTP/1.1\r\nHost: evil.example:5984\r\n\r\n");
    auto foreign = client.read();
    ASSERT_TRUE(foreign);
    EXPECT_EQ(foreign->result_int(), 400);
    EXPECT_EQ(foreign->body(),
              R"x({"error":"bad_request","reason":"Host evil.example:5984 is not allowed (see --allowed-host)"})x");
    EXPECT_EQ(foreign->at("X-Content-Type-Options"), "nosniff");

    client.send(post_login("name=boss&password=wrong"));
    auto wrong = client.read();
    ASSERT_TRUE(wrong);
    EXPECT_EQ(wrong->result_int(), 401);
    // Max-Age=0 tells the browser to delete the cookie at once.
    EXPECT_EQ(wrong->at(http::field::set_cookie),
              "AuthSession=; Version=1; Path=/; HttpOnly; SameSite=Strict; Max-Age=0");
}

}  // namespace
}  // namespace dorvikdb::server
