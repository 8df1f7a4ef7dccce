// calendar_list_reservations against tzg-fake-https standing in for Google's token and calendar hosts.
#include "calendar/assertion.hpp"
#include "calendar/reservations.hpp"
#include "calendar/tests/assertion_check.hpp"
#include "common/json.hpp"
#include "inpos/tests/captured_log.hpp"
#include "testing/fake_https/isolated_network.hpp"

#include <common/testing/coroutines.hpp>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace tezgaro::calendar;
using tezgaro::testing::FakeHttps;
using tezgaro::testing::FakeReply;

constexpr std::string_view EVENTS_PATH = "/calendar/v3/calendars/a%40b%23c/events";

using Log = tezgaro::inpos::testing::CapturedLog;

CalendarOptions options_for(const FakeHttps& fake, Log& log) {
    CalendarOptions options;
    options.service.client = fake.client_options({GOOGLE_TOKEN_HOSTS[0], GOOGLE_TOKEN_HOSTS[1], GOOGLE_API_HOST});
    log.attach(options.service.log);
    options.now = [] { return std::chrono::system_clock::time_point(std::chrono::seconds(1'766'000'000)); };
    return options;
}

GoogleServiceAccountInput account(std::string token_uri = "https://oauth2.googleapis.com/token") {
    return {"sa@p.iam.gserviceaccount.com", tezgaro::calendar::testing::file_text(tezgaro::testing::test_signer_key()),
            std::move(token_uri)};
}

FakeReply reply(std::string method, std::string path, uint16_t status, std::string body) {
    return FakeReply{.method = std::move(method), .path = std::move(path), .status = status, .body = std::move(body)};
}

FakeReply token_reply() { return reply("POST", "/token", 200, R"({"access_token":"ya29.secret","expires_in":3599})"); }

std::string shown(const tezgaro::commands::CommandResult& result) {
    if (result) return common::json::to_string(*result, common::json::MemberOrder::as_stored);
    return result.error().code + ": " + result.error().detail;
}

tezgaro::commands::CommandResult list(const CalendarOptions& options, GoogleServiceAccountInput sa) {
    return common::testing::run(calendar_list_reservations(options, "a@b#c", std::move(sa), "2026-12-19T00:00:00+03:00",
                                                           "2026-12-20T00:00:00Z"));
}

TEST(CalendarReservations, SignsInListsAndMaps) {
    FakeHttps fake({token_reply(),
                    reply("GET", std::string(EVENTS_PATH), 200,
                          R"({"nextPageToken":"p2","items":[{"id":"1","summary":"Ayşe","start":{"dateTime":"s1"},)"
                          R"("end":{"dateTime":"e1"}},{"id":"2","start":{"date":"d"}},)"
                          R"({"id":"3","status":"cancelled","start":{"date":"d3"},"end":{"date":"d4"}}]})")});
    Log log;
    const auto result = list(options_for(fake, log), account());
    EXPECT_EQ(
        shown(result),
        R"([{"id":"1","summary":"Ayşe","description":null,"location":null,"start":"s1","end":"e1","allDay":false,)"
        R"("status":null},{"id":"3","summary":null,"description":null,"location":null,"start":"d3","end":"d4",)"
        R"("allDay":true,"status":"cancelled"}])");
    const auto requests = fake.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].target, "/token");
    EXPECT_EQ(requests[0].header("Content-Type"), "application/x-www-form-urlencoded");
    const std::string form_head = "grant_type=urn%3Aietf%3Aparams%3Aoauth%3Agrant-type%3Ajwt-bearer&assertion=";
    ASSERT_TRUE(requests[0].body.starts_with(form_head)) << requests[0].body;
    const auto opened = tezgaro::calendar::testing::open_assertion(requests[0].body.substr(form_head.size()));
    EXPECT_TRUE(opened.verified);
    EXPECT_EQ(opened.claims,
              R"({"iss":"sa@p.iam.gserviceaccount.com","scope":"https://www.googleapis.com/auth/calendar.readonly",)"
              R"("aud":"https://oauth2.googleapis.com/token","iat":1766000000,"exp":1766003600})");
    EXPECT_EQ(requests[1].target,
              std::string(EVENTS_PATH) +
                  "?timeMin=2026-12-19T00%3A00%3A00%2B03%3A00&timeMax=2026-12-20T00%3A00%3A00Z"
                  "&singleEvents=true&orderBy=startTime");
    EXPECT_EQ(requests[1].header("Authorization"), "Bearer ya29.secret");
    EXPECT_EQ(log.out,
              (std::vector<std::string>{
                  "[Calendar] rezervasyonlar isteniyor — calendarId=a@b#c, clientEmail=sa@p.iam.gserviceaccount.com, "
                  "timeMin=2026-12-19T00:00:00+03:00, timeMax=2026-12-20T00:00:00Z",
                  "[Calendar] events.list BAŞARILI (2 rezervasyon)"}));
    EXPECT_EQ(log.all().find("ya29"), std::string::npos);
    EXPECT_EQ(log.all().find("PRIVATE"), std::string::npos);
}

TEST(CalendarReservations, ARejectedTokenUriIsRefusedBeforeTheKeyIsRead) {
    FakeHttps fake({token_reply()});
    Log log;
    GoogleServiceAccountInput sa{"sa@x", "not a key", "http://oauth2.googleapis.com/token"};
    const auto result = list(options_for(fake, log), sa);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().code, "calendar_token_uri_rejected");
    EXPECT_TRUE(fake.requests().empty());
    EXPECT_EQ(log.err, std::vector<std::string>{"[Calendar] access token alınamadı: " + result.error().detail});
}

TEST(CalendarReservations, FailedRepliesByStep) {
    const struct {
        std::vector<FakeReply> replies;
        std::string expected, err;
    } cases[] = {
        {{reply("POST", "/token", 400, R"({"error":"invalid_grant"})")},
         R"(calendar_token: Google token isteği başarısız (HTTP 400): {"error":"invalid_grant"})",
         R"([Calendar] access token alınamadı: Google token isteği başarısız (HTTP 400): {"error":"invalid_grant"})"},
        {{reply("POST", "/token", 200, R"({"token":"x"})")},
         "calendar_token: Google token yanıtı ayrıştırılamadı: missing field `access_token` at line 1 column 13",
         "[Calendar] access token alınamadı: Google token yanıtı ayrıştırılamadı: missing field `access_token` at "
         "line 1 column 13"},
        {{token_reply(), reply("GET", std::string(EVENTS_PATH), 403, "Forbidden: calendar not shared\n")},
         "calendar_events: Google Takvim isteği başarısız (HTTP 403): Forbidden: calendar not shared\n",
         "[Calendar] events.list BAŞARISIZ: Google Takvim isteği başarısız (HTTP 403): Forbidden: calendar not "
         "shared\n"},
        {{token_reply(), reply("GET", std::string(EVENTS_PATH), 200, R"({"items":{}})")},
         "calendar_events: Google Takvim yanıtı ayrıştırılamadı: invalid type: map, expected a sequence at line 1 "
         "column 10",
         ""},
        {{token_reply(), reply("GET", std::string(EVENTS_PATH), 200, R"({"kind":"calendar#events"})")}, "[]", ""},
    };
    for (const auto& c : cases) {
        FakeHttps fake(c.replies);
        Log log;
        EXPECT_EQ(shown(list(options_for(fake, log), account())), c.expected);
        EXPECT_EQ(log.err, c.err.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.err});
    }
}

}  // namespace
