// Who the caller is: the header readers, sessions on a virtual clock, the decision order of the layer and the
// session routes.
#include "support.hpp"

#include "auth/auth.hpp"

#include <gtest/gtest.h>

namespace dorvikdb::server {
namespace auth_test {

using namespace testing;
using namespace std::chrono_literals;

// Covers authentication at three depths: the functions that read request headers, an AuthState
// used directly, and a whole TestApp answering requests. Tokens made in one step are fed back as
// Cookie headers in later ones, so the steps inside a session test depend on their order. Expiry
// is driven by a manual clock that the test advances itself. The attribute text here is what a 600
// second lifetime gives without Secure, and several tests append it to a name and token to compare
// the complete Set-Cookie value.
constexpr std::string_view COOKIE_ATTRIBUTES = "; Version=1; Max-Age=600; Path=/; HttpOnly; SameSite=Strict";

// The password contains a colon on purpose: Basic credentials must be split at the first colon
// only, and a form login has to decode `%3A` before comparing.
ServerConfig with_admin() {
    ServerConfig config = alldata_config();
    config.admin = AdminCredentials{"boss", "s3cret:x"};
    return config;
}

Headers headers_of(std::initializer_list<std::pair<std::string, std::string>> fields) {
    Headers out;
    for (const auto& [name, value] : fields) out.add(name, value);
    return out;
}

// Takes the text between the first `=` and the first `;`, so `AuthSession=abc; Version=1` gives
// `abc`. Without a Set-Cookie header both searches find nothing, the start wraps round to 0 and
// the result is an empty string.
std::string token_of(const Reply& reply) {
    const std::string cookie(reply.headers.get("set-cookie").value_or(""));
    const auto start = cookie.find('=') + 1;
    return cookie.substr(start, cookie.find(';') - start);
}

TEST(AuthHeaders, SessionCookieIsTheFirstExactAuthSessionPiece) {
    struct Case {
        std::vector<std::string> cookies;
        std::optional<std::string_view> found;
    };
    // The name is case-sensitive and must touch its `=`, while blanks after the value are dropped
    // and a second `=` belongs to the value. `AuthSession` alone finds nothing, but `AuthSession=`
    // finds an empty value. In the sixth row the first header holds bytes outside ASCII and is
    // passed over as a whole, so the second header supplies the cookie.
    const std::vector<Case> cases = {
        {{"a=1; AuthSession=xyz ;b=2"}, "xyz"},
        {{"AuthSession=a=b"}, "a=b"},
        {{"authsession=x; AuthSession =y"}, std::nullopt},
        {{"AuthSession"}, std::nullopt},
        {{"AuthSession="}, ""},
        {{"x=\xc3\xa7; AuthSession=first", "AuthSession=second"}, "second"},
        {{"a=1", "b=2; AuthSession=later"}, "later"},
    };
    for (const auto& c : cases) {
        Headers headers;
        for (const auto& value : c.cookies) headers.add("Cookie", value);
        EXPECT_EQ(auth_session_cookie(headers), c.found) << c.cookies.front();
    }
}

TEST(AuthHeaders, BasicCredentialsNeedTheSchemeABlankAndCanonicalBase64) {
    // Two colons in the plain text show where the split happens: the name is `boss` and the
    // password keeps its own colon as `pa:ss`.
    const std::string good = common::base64_encode("boss:pa:ss");
    struct Case {
        std::string value;
        std::optional<std::pair<std::string, std::string>> found;
    };
    // The scheme matches in either letter case and may be followed by more than one blank, but not
    // by none. The last row decodes to the byte 0xff, which is not valid UTF-8, so the credentials
    // are refused although a colon is there.
    const std::vector<Case> cases = {
        {"bAsIc  " + good, std::pair<std::string, std::string>{"boss", "pa:ss"}},
        {"Basic" + good, std::nullopt},
        {"Bearer " + good, std::nullopt},
        {"Basic " + common::base64_encode("boss:x").substr(0, 7), std::nullopt},  // padding dropped
        {"Basic " + common::base64_encode("no colon"), std::nullopt},
        {"Basic " + common::base64_encode("\xff:x"), std::nullopt},
    };
    for (const auto& c : cases) {
        const auto found = basic_credentials(headers_of({{"Authorization", c.value}}));
        // This must stop the test on a mismatch, because the comparison below dereferences the
        // expected pair whenever something was found.
        ASSERT_EQ(found.has_value(), c.found.has_value()) << c.value;
        if (found) {
            EXPECT_EQ(std::pair(found->name, found->password), *c.found);
        }
    }
}

TEST(AuthHeaders, WellFormedCookiesDecodeToTwoColons) {
    EXPECT_TRUE(is_well_formed_session_cookie(common::base64url_encode("a:1:b")));
    EXPECT_TRUE(is_well_formed_session_cookie("YToxOh"));  // "a:1:" with non-zero leftover bits
    // `YQ` decodes to `a`, which has no colon at all, and the next line has only one. The last
    // value fails on its alphabet: `+` and `/` belong to standard base64, not to the URL form.
    EXPECT_FALSE(is_well_formed_session_cookie("YQ"));
    EXPECT_FALSE(is_well_formed_session_cookie(common::base64url_encode("a:1")));
    EXPECT_FALSE(is_well_formed_session_cookie(common::base64url_encode("a:1:b") + "="));  // "=" padding
    EXPECT_FALSE(is_well_formed_session_cookie("a+b/"));
}

TEST(AuthSessions, ExpireAtExactlyTheTimeoutSinceTheLastUse) {
    const auto clock = common::async::Clock::manual();
    // The state reads time from the manual clock handed in here, so the 600 seconds pass only
    // through the advance calls below.
    AuthState auth({"boss", "pw"}, {.timeout = 600s, .clock = clock});
    const std::string token = auth.create_session().value();
    const Headers with_cookie = headers_of({{"Cookie", "AuthSession=" + token}});

    clock.advance(599s);
    EXPECT_EQ(auth.check(with_cookie), AccessOutcome::Authenticated);
    // By now 1198 seconds have passed since the session was created, so it can only be alive
    // because the check at 599 seconds restarted its lifetime.
    clock.advance(599s);  // the lifetime started again at the last use
    EXPECT_EQ(auth.check(with_cookie), AccessOutcome::Authenticated);
    // Exactly 600 seconds after the last use the session is already over; the limit itself is not
    // part of the lifetime.
    clock.advance(600s);
    EXPECT_EQ(auth.check(with_cookie), AccessOutcome::NoCredentials);
    EXPECT_EQ(auth.session_count(), 0u);  // presented after expiry: removed

    // A login sweeps out sessions idle for the whole lifetime, and only those.
    const std::string old = auth.create_session().value();
    // The two sessions are spaced so that at the next login `old` has been idle for 600 seconds
    // and `younger` for 300.
    clock.advance(300s);
    const std::string younger = auth.create_session().value();
    clock.advance(300s);
    (void)auth.create_session().value();
    // `younger` and the session just created remain. The count is read before the checks below
    // because presenting an expired token also removes it, which would hide whether the login did
    // the sweeping.
    EXPECT_EQ(auth.session_count(), 2u);
    EXPECT_EQ(auth.check(headers_of({{"Cookie", "AuthSession=" + younger}})), AccessOutcome::Authenticated);
    EXPECT_EQ(auth.check(headers_of({{"Cookie", "AuthSession=" + old}})), AccessOutcome::NoCredentials);
}

TEST(AuthSessions, BasicDecidesBeforeTheCookie) {
    AuthState auth({"boss", "pw"}, {});
    const std::string token = auth.create_session().value();
    // Good Basic credentials are enough by themselves; the unknown cookie beside them does no
    // harm.
    EXPECT_EQ(auth.check(headers_of({{"Authorization", basic("boss", "pw")}, {"Cookie", "AuthSession=unknown"}})),
              AccessOutcome::Authenticated);
    // The session behind this cookie is live, yet the wrong password decides. A cookie is no
    // fallback for failed Basic credentials.
    EXPECT_EQ(auth.check(headers_of({{"Authorization", basic("boss", "p")}, {"Cookie", "AuthSession=" + token}})),
              AccessOutcome::WrongCredentials);
    // An empty cookie value counts as no credentials, not as wrong ones.
    EXPECT_EQ(auth.check(headers_of({{"Cookie", "AuthSession="}})), AccessOutcome::NoCredentials);
    // Near misses on each side: a password that is too long, a name that is too short and an empty
    // password. Both parts have to match in full.
    EXPECT_FALSE(auth.verify_credentials("boss", "pw2"));
    EXPECT_FALSE(auth.verify_credentials("bos", "pw"));
    EXPECT_FALSE(auth.verify_credentials("boss", ""));
    EXPECT_TRUE(auth.verify_credentials("boss", "pw"));
    // The session to end is picked by the cookie in the request headers, so the caller passes
    // headers and not a bare token.
    auth.end_session(headers_of({{"Cookie", "AuthSession=" + token}}));
    EXPECT_EQ(auth.session_count(), 0u);
}

TEST(AuthSessions, TokensNameTheAdministratorTheTimeAndARandomUuid) {
    AuthState auth({"boss", "pw"}, {});
    const std::string first = auth.create_session().value();
    // The decoded token has the form `name:time:uuid`. Splitting at the first two colons works
    // here because the name `boss` contains none.
    const auto text = common::base64url_decode(first).value();
    const auto colon = text.find(':');
    const auto second_colon = text.find(':', colon + 1);
    EXPECT_EQ(text.substr(0, colon), "boss");
    const std::string seconds = text.substr(colon + 1, second_colon - colon - 1);
    // The time is written in upper-case hexadecimal digits, whereas the UUID further down is in
    // lower case.
    EXPECT_EQ(seconds.find_first_not_of("0123456789ABCDEF"), std::string::npos);
    // Read in base 16, the number must lie beyond 1.7 billion, which a counter starting at zero
    // would not reach. No clock is passed to this AuthState, so the default one supplies the time.
    EXPECT_GT(std::stoull(seconds, nullptr, 16), 1'700'000'000u);
    const std::string uuid = text.substr(second_colon + 1);
    EXPECT_EQ(uuid.size(), 32u);
    EXPECT_EQ(uuid.find_first_not_of("0123456789abcdef"), std::string::npos);
    // The UUID is written without hyphens, which puts the version digit at index 12; 4 marks a
    // random UUID.
    EXPECT_EQ(uuid[12], '4');
    // Two logins by the same administrator, even within one second, must not share a token.
    EXPECT_NE(auth.create_session().value(), first);
}

TEST(AuthSessions, CookieMaxAgeRoundsUpAndSecureFollowsTheTrustedProtocol) {
    // Only the first entry of the list counts, with its blanks trimmed and letter case ignored.
    // The second header has the same two protocols the other way round and must therefore give no
    // Secure attribute.
    const Headers https = headers_of({{"X-Forwarded-Proto", " HTTPS , http"}});
    const Headers http_first = headers_of({{"X-Forwarded-Proto", "http, https"}});
    // 600500 ms is 600.5 seconds and Max-Age takes whole seconds, so it becomes 601. Rounded down,
    // the browser would drop the cookie while the session was still alive.
    AuthState trusting({"boss", "pw"}, {.timeout = 600500ms, .trust_forwarded_proto = true});
    EXPECT_EQ(trusting.session_cookie_header("T", https),
              "AuthSession=T; Version=1; Max-Age=601; Path=/; HttpOnly; SameSite=Strict; Secure");
    EXPECT_EQ(trusting.session_cookie_header("T", http_first),
              "AuthSession=T; Version=1; Max-Age=601; Path=/; HttpOnly; SameSite=Strict");
    // With default options the forwarded protocol is ignored, so the same `https` headers give no
    // Secure, and the lifetime is 600 seconds.
    AuthState plain({"boss", "pw"}, {});
    EXPECT_EQ(plain.session_cookie_header("T", https), "AuthSession=T" + std::string(COOKIE_ATTRIBUTES));
}

TEST(AuthPaths, AnonymousPathsByMethod) {
    // Method and path decide together: `/_utils` is open to GET and HEAD but not to POST, and
    // `/_active_tasks` to DELETE but not to GET. `/_session` has to match exactly, so a trailing
    // slash closes it, while `/_utils` also covers the paths below it.
    struct Case {
        const char* method;
        const char* path;
        bool anonymous;
    } cases[] = {
        {"GET", "/", true},
        {"PUT", "", true},
        {"DELETE", "/_session", true},
        {"GET", "/_session/", false},
        {"POST", "/_uuids", true},
        {"GET", "/_utils/", true},
        {"HEAD", "/_utils", true},
        {"POST", "/_utils", false},
        {"GET", "/_utils/x/y", true},
        {"DELETE", "/_active_tasks", true},
        {"GET", "/_active_tasks", false},
        {"GET", "/alldata", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_anonymous_path(c.method, c.path), c.anonymous) << c.method << c.path;
}

TEST(AuthLayer, DecisionOrderCookieShapeThenBasicThenSession) {
    TestApp t(with_admin());
    const std::string good = basic("boss", "s3cret:x");
    const std::string malformed = "bad_request: Malformed AuthSession cookie. Please clear your cookies.";
    // The shape check runs first, on every path, even beside good Basic credentials.
    EXPECT_EQ(error_of(t.call("GET", "/_session", "", {{"Cookie", "AuthSession=YQ"}})), malformed);
    EXPECT_EQ(t.call("GET", "/", "", {{"Cookie", "AuthSession=YWI6"}}).status, 400);  // "ab:" has one colon
    // `YTpiOmM=` would decode to `a:b:c` with its two colons, but the `=` padding alone makes it
    // malformed. The good Basic header does not rescue the request.
    EXPECT_EQ(error_of(t.call("GET", "/alldata", "", {{"Cookie", "AuthSession=YTpiOmM="}, {"Authorization", good}})),
              malformed);
    // Wrong Basic credentials are never downgraded to anonymous.
    EXPECT_EQ(error_of(t.call("GET", "/_session", "", {{"Authorization", basic("boss", "no")}})),
              "unauthorized: Name or password is incorrect.");
    // The two refusals differ by path: a database route speaks of access to the db, a server-wide
    // one of the server admin.
    EXPECT_EQ(error_of(t.call("GET", "/alldata")), "unauthorized: You are not authorized to access this db.");
    EXPECT_EQ(error_of(t.call("GET", "/_all_dbs")), "unauthorized: You are not a server admin.");
    EXPECT_EQ(t.call("GET", "/").status, 200);
    // Good Basic credentials beside an unknown cookie: accepted, and no refresh cookie.
    const Reply basic_call =
        t.call("GET", "/alldata", "", {{"Authorization", good}, {"Cookie", "AuthSession=YTpiOmM"}});
    // `YTpiOmM` is `a:b:c` without padding. It passes the shape check but belongs to no session,
    // which makes it the well-formed unknown cookie for the rest of this test.
    EXPECT_EQ(basic_call.status, 200);
    // A refresh cookie goes with a request that a session authenticated; this one was
    // authenticated by its password.
    EXPECT_FALSE(basic_call.headers.contains("set-cookie"));
    // An unknown cookie counts as none: anonymous where the path allows it.
    EXPECT_EQ(t.call("GET", "/_session", "", {{"Cookie", "AuthSession=YTpiOmM"}}).body,
              R"({"info":{"authentication_handlers":["cookie","default"]},"ok":true,)"
              R"("userCtx":{"name":null,"roles":[]}})");
    // The same cookie that was tolerated on `/_session` gives 401 here, because this path needs an
    // authenticated caller.
    EXPECT_EQ(t.call("GET", "/alldata", "", {{"Cookie", "AuthSession=YTpiOmM"}}).status, 401);
}

TEST(SessionRoutes, LoginUseRefreshAndLogout) {
    TestApp t(with_admin());
    const Reply login = t.call("POST", "/_session", R"({"name":"boss","password":"s3cret:x"})",
                               {{"Content-Type", "application/json; charset=utf-8"}});
    // Everything after this needs the token of a successful login, so a failure ends the test
    // here.
    ASSERT_EQ(login.status, 200) << login.body;
    EXPECT_EQ(login.body,
              R"({"name":"boss","ok":true,"roles":["_admin"],"userCtx":{"name":"boss","roles":["_admin"]}})");
    const std::string token = token_of(login);
    EXPECT_EQ(login.headers.get("set-cookie"), "AuthSession=" + token + std::string(COOKIE_ATTRIBUTES));

    const std::string cookie = "AuthSession=" + token;
    const Reply used = t.call("GET", "/alldata", "", {{"Cookie", cookie}});
    EXPECT_EQ(used.status, 200);
    // Use of the cookie sends the same token back with a full Max-Age. The token is not replaced,
    // so a client that misses one refresh can keep using the cookie it has.
    EXPECT_EQ(used.headers.get("set-cookie"), cookie + std::string(COOKIE_ATTRIBUTES));

    // A Bearer header is not read as Basic credentials, so the cookie still authenticates. The
    // reply nevertheless reports `default` when an Authorization header is present; the same
    // request without it, below, reports `cookie`.
    const Reply who = t.call("GET", "/_session", "", {{"Cookie", cookie}, {"Authorization", "Bearer x"}});
    EXPECT_EQ(who.body,
              R"({"info":{"authenticated":"default","authentication_handlers":["cookie","default"]},"ok":true,)"
              R"("userCtx":{"name":"boss","roles":["_admin"]}})");
    EXPECT_TRUE(who.headers.contains("set-cookie"));
    EXPECT_NE(t.call("GET", "/_session", "", {{"Cookie", cookie}}).body.find(R"("authenticated":"cookie")"),
              std::string::npos);

    // Logout sets only its clearing cookie; the session is gone afterwards.
    const Reply logout = t.call("DELETE", "/_session", "", {{"Cookie", cookie}});
    EXPECT_EQ(logout.body, R"({"ok":true})");
    // Compares every Set-Cookie value and not just one, since a refresh cookie sent along with the
    // clearing one could bring the old token back in the browser.
    EXPECT_EQ(logout.headers.all("set-cookie"), (std::vector<std::string_view>{CLEARING_SESSION_COOKIE}));
    EXPECT_EQ(t.call("GET", "/alldata", "", {{"Cookie", cookie}}).status, 401);
    // Logging out with a cookie that belongs to no session still succeeds.
    EXPECT_EQ(t.call("DELETE", "/_session", "", {{"Cookie", "AuthSession=YTpiOmM"}}).status, 200);
}

TEST(SessionRoutes, LoginBodiesAndTheirRefusals) {
    TestApp t(with_admin());
    // With a repeated form field the last value wins, so the first row logs in and the second does
    // not. Broken JSON, trailing text and a password that is not a string all get the same 401 as
    // a wrong password. The content type is compared with letter case, hence the 415 for the
    // upper-case spelling.
    struct Case {
        const char* type;
        const char* body;
        uint16_t status;
    } cases[] = {
        {"application/x-www-form-urlencoded", "name=x&name=boss&password=s3cret%3Ax", 200},
        {"application/x-www-form-urlencoded", "name=boss&password=s3cret%3Ax&name=x", 401},
        {"application/json", R"({"name":"boss","password":5})", 401},
        {"application/json", R"({"name":"boss","password":"s3cret:x"} x)", 401},
        {"application/json", "not json", 401},
        {"APPLICATION/JSON", R"({"name":"boss","password":"s3cret:x"})", 415},
        {"text/plain", "name=boss", 415},
        {"", "name=boss", 415},
    };
    for (const auto& c : cases) {
        // An empty type in the table means that no Content-Type header is sent at all, not that an
        // empty one is.
        const Reply reply = c.type[0] != '\0' ? t.call("POST", "/_session", c.body, {{"Content-Type", c.type}})
                                              : t.call("POST", "/_session", c.body);
        EXPECT_EQ(reply.status, c.status) << c.type << " " << c.body;
        if (c.status == 401) {
            EXPECT_EQ(error_of(reply), "unauthorized: Name or password is incorrect.");
            // A failed login also clears whatever session cookie the browser held, whereas the 415
            // below leaves cookies alone.
            EXPECT_EQ(reply.headers.get("set-cookie"), CLEARING_SESSION_COOKIE);
        }
        if (c.status == 415) {
            EXPECT_EQ(error_of(reply),
                      "bad_content_type: Content-Type must be "
                      "'application/x-www-form-urlencoded' or 'application/json'");
            EXPECT_FALSE(reply.headers.contains("set-cookie"));
        }
    }
}

TEST(SessionRoutes, WithoutAnAdministratorEveryoneGetsTheFixedSession) {
    TestApp t;
    const std::string fixed_body =
        R"({"info":{"authenticated":"cookie","authentication_handlers":["cookie","default"]},"ok":true,)"
        R"("userCtx":{"name":"admin","roles":["_admin"]}})";
    const std::string fixed_cookie =
        "AuthSession=" + std::string(FIXED_SESSION_TOKEN) + "; Version=1; Path=/; HttpOnly";
    // Without an administrator neither request is examined: the cookie `YQ` would be a 400 with
    // one, and the login's type and body would be a 415. Both get the fixed session instead.
    for (const Reply& reply : {t.call("GET", "/_session", "", {{"Cookie", "AuthSession=YQ"}}),
                               t.call("POST", "/_session", "whatever", {{"Content-Type", "text/plain"}})}) {
        EXPECT_EQ(reply.status, 200);
        EXPECT_EQ(reply.body, fixed_body);
        EXPECT_EQ(reply.headers.get("set-cookie"), fixed_cookie);
    }
    EXPECT_EQ(FIXED_SESSION_TOKEN.size(), 47u);
    const Reply logout = t.call("DELETE", "/_session");
    EXPECT_EQ(logout.body, R"({"ok":true})");
    // Logout still sends the clearing cookie, though the next `/_session` request would hand out
    // the fixed token again.
    EXPECT_EQ(logout.headers.get("set-cookie"), CLEARING_SESSION_COOKIE);
}

}  // namespace auth_test
}  // namespace dorvikdb::server
