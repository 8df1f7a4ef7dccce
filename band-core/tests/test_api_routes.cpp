// The API's routes through the router as the server runs it: the token on the head, CORS on every reply,
// the frame's own refusals, and the routes that hand one action to one band.
#include "api_fixture.hpp"

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;
using band::testing::ApiBand;
using band::testing::ApiRun;

// An absent header gives "(none)", which keeps it apart from a header with an empty value.
std::string header(const band::testing::Reply& reply, std::string_view name) {
    return std::string(reply.headers.get(name).value_or("(none)"));
}

TEST(ApiRoutes, AccessCorsAndTheFramesRefusals) {
    // The bands are given out of order on purpose: /status must answer with b1 before b2.
    ApiRun api({{"b2"}, {"b1"}});
    api.connect_all();
    struct Case {
        band::testing::Request request;
        int status;
        std::string body;
        std::string allow_origin;
        const char* why;
    };
    // Takes the request by value and returns it, so calls can be nested to add several headers.
    auto with = [](band::testing::Request r, std::string name, std::string value) {
        r.headers.add(std::move(name), std::move(value));
        return r;
    };
    const std::string local = "http://localhost:5173";
    // The rows fix the order of the checks: an unknown path is 404 even without a token, the token
    // comes before the content type, and the content type before the body, whose "{" is never
    // parsed. The large body is one byte over 2 MiB. An admitted origin is named on refusals as
    // well, so a page can read the 401. Origins are compared as whole strings, so a trailing slash
    // is enough to miss. Asking for the events of an unknown band is not an error but an empty
    // list.
    Case cases[] = {
        {ApiRun::request("GET", "/health", "", false, ""), 200, "ok", "(none)", "health without a token"},
        {ApiRun::request("GET", "/status", "", false, ""), 401, "", "(none)", "no token"},
        {ApiRun::request("GET", "/status"), 200, R"({"b1":true,"b2":true})", "(none)", "status in id order"},
        {with(ApiRun::request("GET", "/status", "", false, ""), "Origin", local), 401, "", local,
         "a refusal to an admitted origin carries it"},
        {with(ApiRun::request("GET", "/status", "", false, ""), "Origin", "http://evil.test:1"), 401, "", "(none)",
         "other origins get none"},
        {with(ApiRun::request("GET", "/status"), "Origin", local + "/"), 200, R"({"b1":true,"b2":true})", "(none)",
         "a trailing slash is another origin"},
        {ApiRun::request("GET", "/nowhere", "", false, ""), 404, "", "(none)", "unknown path before the token"},
        {ApiRun::request("POST", "/notify", "{", true, "text/plain"), 415,
         "Expected request with `Content-Type: application/json`", "(none)", "text/plain before the body"},
        {ApiRun::request("POST", "/notify", "{", false, "text/plain"), 401, "", "(none)", "the token before the type"},
        {ApiRun::request("POST", "/call", std::string(2 * 1024 * 1024 + 1, ' ')), 413, "length limit exceeded",
         "(none)", "body over the limit"},
        {ApiRun::request("POST", "/debug/raw", R"({"id":"b1","uuid":"2a46","hex":""})"), 404, "", "(none)",
         "no debug route without BAND_DEBUG"},
        {ApiRun::request("GET", "/events/nobody"), 200, "[]", "(none)", "events of an unknown band"},
        {ApiRun::request("GET", "/events/b1"), 200, "[]", "(none)", "a band without events"},
    };
    for (auto& c : cases) {
        const auto reply = api.serve(c.request);
        ASSERT_TRUE(reply) << c.why;
        EXPECT_EQ(reply->status, c.status) << c.why;
        EXPECT_EQ(reply->body, c.body) << c.why;
        EXPECT_EQ(header(*reply, "access-control-allow-origin"), c.allow_origin) << c.why;
    }

    const auto health = api.serve(ApiRun::request("GET", "/health", "", false, ""));
    EXPECT_EQ(header(*health, "content-type"), "text/plain; charset=utf-8");
    // The method is checked before the token: a GET on a POST route gives 405 with the allowed
    // method, not 401.
    const auto other_method = api.serve(ApiRun::request("GET", "/notify", "", false, ""));
    EXPECT_EQ(other_method->status, 405);
    EXPECT_EQ(header(*other_method, "allow"), "POST");

    // A preflight carries no token and still gets 200, admitted or not; only the missing
    // allow-origin tells the browser to refuse. The scheme in capitals does not match, since the
    // comparison is exact. The allowed headers are a fixed list and not an echo: two are asked for
    // and three come back, in another order.
    for (const auto& [origin, admitted] : {std::pair{local, true}, std::pair{std::string("http://evil.test:1"), false},
                                           std::pair{std::string("HTTP://localhost:5173"), false}}) {
        auto preflight = with(with(ApiRun::request("OPTIONS", "/call", "", false, ""), "Origin", origin),
                              "Access-Control-Request-Method", "POST");
        const auto reply = api.serve(with(preflight, "Access-Control-Request-Headers", "x-band-token,content-type"));
        EXPECT_EQ(reply->status, 200) << origin;
        EXPECT_EQ(header(*reply, "access-control-allow-origin"), admitted ? origin : "(none)") << origin;
        EXPECT_EQ(header(*reply, "access-control-allow-headers"), "content-type,authorization,x-band-token");
        EXPECT_EQ(header(*reply, "access-control-allow-credentials"), "(none)");
    }
}

TEST(ApiRoutes, DebugRouteOnlyWhenTheVariableIsExactlyOne) {
    // The band "zz" does not exist, but an action that fails is still answered with 200. The
    // status therefore shows only whether the route was registered.
    for (const auto& [value, exists] : {std::pair{"1", true}, std::pair{"true", false}, std::pair{"1 ", false}}) {
        ApiRun api({{"b1"}}, {{"BAND_DEBUG", value}});
        const auto reply = api.serve(ApiRun::request("POST", "/debug/raw", R"({"id":"zz","uuid":"2a46","hex":""})"));
        EXPECT_EQ(reply->status, exists ? 200 : 404) << value;
    }
}

TEST(ApiRoutes, NotifyDismissAndRawWrites) {
    ApiRun api({{"b1"}, {"away", {}, false}}, {{"BAND_DEBUG", "1"}});
    api.connect_all();
    struct Case {
        std::string path;
        std::string body;
        std::string reply;
        // Stays empty for refused actions, which proves that nothing reached the band.
        std::vector<std::string> written;  // New Alert writes of b1 it adds
    };
    const std::string ok = R"({"ok":true,"error":null})";
    // A notify write is the category, a count of 01 and the text, "A" being 41; without a kind the
    // category is 05. The kind is matched by exact case, and the band id is checked before it, so
    // "nobody" with a bad kind gets the id error. For raw writes the uuid is judged by its value
    // and not its length: "+2A46" and "00002a46" pass, while 12345 does not fit in 16 bits. Empty
    // hex is a valid empty write, and an odd number of digits is refused.
    const Case cases[] = {
        {"/notify", R"({"id":"b1","message":"A"})", ok, {"050141"}},
        {"/notify", R"({"id":"b1","message":"A","kind":"missed"})", ok, {"040141"}},
        {"/notify", R"({"id":"b1","message":"A","kind":"call"})", ok, {"030141"}},
        {"/notify", R"({"id":"b1","message":"A","kind":"email"})", ok, {"010141"}},
        {"/notify",
         R"({"id":"b1","message":"A","kind":"Missed"})",
         R"({"ok":false,"error":"kind: sms | email | missed | call"})",
         {}},
        {"/notify",
         R"({"id":"nobody","message":"A","kind":"bad"})",
         R"({"ok":false,"error":"bilinmeyen band id: nobody"})",
         {}},
        {"/notify",
         R"({"id":"away","message":"A"})",
         R"j({"ok":false,"error":"band bağlı değil (yeniden bağlanıyor)"})j",
         {}},
        {"/dismiss", R"({"id":"b1"})", ok, {"0300"}},
        {"/dismiss", R"(["nobody"])", R"({"ok":false,"error":"bilinmeyen band id: nobody"})", {}},
        {"/debug/raw", R"({"id":"b1","uuid":"2a46","hex":"0a0b"})", ok, {"0a0b"}},
        {"/debug/raw", R"({"id":"b1","uuid":"+2A46","hex":""})", ok, {""}},
        {"/debug/raw", R"({"id":"b1","uuid":"00002a46","hex":"ff"})", ok, {"ff"}},
        {"/debug/raw", R"({"id":"b1","uuid":"12345","hex":"ff"})", R"({"ok":false,"error":"uuid: 4 haneli hex"})", {}},
        {"/debug/raw", R"({"id":"b1","uuid":"","hex":"ff"})", R"({"ok":false,"error":"uuid: 4 haneli hex"})", {}},
        {"/debug/raw", R"({"id":"b1","uuid":"+","hex":"ff"})", R"({"ok":false,"error":"uuid: 4 haneli hex"})", {}},
        {"/debug/raw", R"({"id":"b1","uuid":"xyz","hex":"ff"})", R"({"ok":false,"error":"uuid: 4 haneli hex"})", {}},
        {"/debug/raw", R"({"id":"b1","uuid":"2a46","hex":"abc"})", R"({"ok":false,"error":"hex geçersiz"})", {}},
    };
    for (const auto& c : cases) {
        // The writes add up over the cases, so the count taken before the request separates what
        // this one added.
        const auto before = api.alerts("b1").size();
        const auto reply = api.serve(ApiRun::request("POST", c.path, c.body));
        ASSERT_TRUE(reply) << c.body;
        EXPECT_EQ(reply->status, 200) << c.body;
        EXPECT_EQ(reply->body, c.reply) << c.body;
        const auto all = api.alerts("b1");
        EXPECT_EQ(std::vector<std::string>(all.begin() + static_cast<std::ptrdiff_t>(before), all.end()), c.written)
            << c.body;
    }
    // Four successful notifications and the one to "away" make five: the bad kind and the unknown
    // id are refused before this event is logged.
    EXPECT_EQ(api.run.events_of("bildirim gönderiliyor").size(), 5u);  // the one to "away" too
    const auto failed = api.run.events_of("bildirim başarısız");
    // Only a notification that was tried and failed is logged here; refused requests and failed
    // raw writes are not.
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(*failed[0].field("band"), "away");

    api.sims["b1"]->device_events(band::testing::hex("09"));
    // The event has to pass from the simulated band to the stored list before /events can show it.
    api.run.run_for(100ms);
    const auto events = api.serve(ApiRun::request("GET", "/events/b1"));
    // Looks for a part of the body only, so the other members of the entry are not fixed by this
    // test.
    EXPECT_NE(events->body.find(R"("code":9,"hex":"09","label":"call_mute")"), std::string::npos) << events->body;
}

}  // namespace
