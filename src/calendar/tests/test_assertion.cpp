// The token URI check, the signed assertion and the mapping of events to reservations.
#include "calendar/assertion.hpp"
#include "calendar/reservations.hpp"
#include "calendar/tests/assertion_check.hpp"
#include "common/record.hpp"

#include <gtest/gtest.h>

namespace {

using namespace tezgaro::calendar;
using tezgaro::calendar::testing::file_text;
using tezgaro::calendar::testing::open_assertion;

constexpr std::string_view TAIL_C =
    "yalnızca https://oauth2.googleapis.com veya https://accounts.google.com kullanılabilir.";

std::chrono::system_clock::time_point at_seconds(int64_t seconds) {
    return std::chrono::system_clock::time_point(std::chrono::seconds(seconds));
}

TEST(CalendarTokenUri, TheTokenUriTable) {
    const std::string rejected = "calendar_token_uri_rejected: Google token_uri ";
    const struct {
        std::string uri, expected;
    } cases[] = {
        {" https://oauth2.googleapis.com/token\n", "ok https://oauth2.googleapis.com/token"},
        {"https://ACCOUNTS.google.com/o/oauth2/token/", "ok https://ACCOUNTS.google.com/o/oauth2/token/"},
        {"https://oauth2.googleapis.com:443/token", "ok https://oauth2.googleapis.com:443/token"},
        {"http://oauth2.googleapis.com/token", rejected + "https olmalı: " + std::string(TAIL_C)},
        {"https://oauth2.googleapis.com:8443/token", rejected + "standart dışı port taşıyamaz: " + std::string(TAIL_C)},
        {"https://u@oauth2.googleapis.com/token", rejected + "kimlik bilgisi taşıyamaz: " + std::string(TAIL_C)},
        {"https://www.googleapis.com/token", rejected + "izin verilen sunucu listesinde değil: " + std::string(TAIL_C)},
        {"https://oauth2.googleapis.com.evil.example/",
         rejected + "izin verilen sunucu listesinde değil: " + std::string(TAIL_C)},
        {"token", rejected + "geçersiz: " + std::string(TAIL_C)},
    };
    for (const auto& c : cases) {
        auto checked = validate_google_token_uri(c.uri);
        EXPECT_EQ(checked ? "ok " + *checked : checked.error().code + ": " + checked.error().detail, c.expected);
    }
}

TEST(CalendarAssertion, SignedWithEitherKeyFormAndVerifiedByOpenssl) {
    for (const bool pkcs1 : {false, true}) {
        const GoogleServiceAccountInput account{"sa@p.iam.gserviceaccount.com",
                                                file_text(tezgaro::testing::test_signer_key(pkcs1)),
                                                " https://oauth2.googleapis.com/token"};
        auto jwt = build_service_account_assertion(account, at_seconds(1'700'000'000));
        ASSERT_TRUE(jwt) << jwt.error().detail;
        EXPECT_EQ(jwt->find('='), std::string::npos);
        const auto opened = open_assertion(*jwt);
        EXPECT_EQ(opened.header, R"({"typ":"JWT","alg":"RS256"})");
        EXPECT_EQ(
            opened.claims,
            R"({"iss":"sa@p.iam.gserviceaccount.com","scope":"https://www.googleapis.com/auth/calendar.readonly",)"
            R"("aud":" https://oauth2.googleapis.com/token","iat":1700000000,"exp":1700003600})");
        EXPECT_TRUE(opened.verified) << (pkcs1 ? "PKCS#1" : "PKCS#8");
    }
}

TEST(CalendarAssertion, FailuresNameTheirStepAndNotTheKey) {
    const std::string garbage = "-----BEGIN PRIVATE KEY-----\nc2VjcmV0LWtleS1ieXRlcw==\n-----END PRIVATE KEY-----\n";
    auto bad_key =
        build_service_account_assertion({"sa@x", garbage, "https://oauth2.googleapis.com/token"}, at_seconds(1));
    ASSERT_FALSE(bad_key);
    EXPECT_EQ(bad_key.error().code, "calendar_assertion");
    EXPECT_TRUE(bad_key.error().detail.starts_with("Google servis hesabı özel anahtarı okunamadı: "));
    EXPECT_EQ(bad_key.error().detail.find("c2VjcmV0"), std::string::npos);

    const std::string not_rsa =
        "-----BEGIN PRIVATE KEY-----\nMC4CAQAwBQYDK2VwBCIEIJ+DYvh6SEqVTm50DFtMDoQikTmiCqirVv9mWG9qfSnF\n"
        "-----END PRIVATE KEY-----\n";
    auto ed25519 =
        build_service_account_assertion({"sa@x", not_rsa, "https://oauth2.googleapis.com/token"}, at_seconds(1));
    EXPECT_EQ(ed25519.error().detail, "Google servis hesabı özel anahtarı okunamadı: the key is not an RSA key");

    auto early = build_service_account_assertion({"sa@x", garbage, "u"}, at_seconds(-1));
    EXPECT_EQ(early.error().code, "calendar_assertion");
    EXPECT_TRUE(early.error().detail.starts_with("Sistem saati okunamadı: "));
}

TEST(CalendarEvents, TheEventMappingTable) {
    const std::pair<std::string_view, std::string_view> cases[] = {
        {R"({"id":"e","status":"confirmed","summary":"Ali 4 kişi","description":"d","location":"Bahçe",)"
         R"("start":{"dateTime":"2026-12-19T20:00:00+03:00"},"end":{"dateTime":"2026-12-19T22:00:00+03:00"}})",
         R"({"id":"e","summary":"Ali 4 kişi","description":"d","location":"Bahçe","start":"2026-12-19T20:00:00+03:00",)"
         R"("end":"2026-12-19T22:00:00+03:00","allDay":false,"status":"confirmed"})"},
        {R"({"id":"e","start":{"date":"2026-12-31"},"end":{"date":"2027-01-01"}})",
         R"({"id":"e","summary":null,"description":null,"location":null,"start":"2026-12-31","end":"2027-01-01",)"
         R"("allDay":true,"status":null})"},
        {R"({"id":"e","status":"cancelled","start":{"dateTime":"s","date":"d"},"end":{"date":"e"}})",
         R"({"id":"e","summary":null,"description":null,"location":null,"start":"s","end":"e","allDay":true,)"
         R"("status":"cancelled"})"},
        {R"({"id":"e","start":{"dateTime":"s"}})", "dropped"},
        {R"({"id":"e","start":{},"end":{"date":"e"}})", "dropped"},
        {R"({"id":"e","end":{"date":"e"}})", "dropped"},
        {R"({"id":"e","start":{"date":"s"},"end":{}})", "dropped"},
    };
    for (const auto& [event, expected] : cases) {
        auto raw = common::json::decode<RawEvent>(event);
        ASSERT_TRUE(raw) << event;
        const auto reservation = reservation_from_raw_event(*raw);
        EXPECT_EQ(reservation ? common::json::encode(*reservation) : "dropped", expected) << event;
    }
}

TEST(CalendarEvents, TheEventsUrlEncodesEveryValue) {
    EXPECT_EQ(
        events_url("a@b#c", "2026-12-19T00:00:00+03:00", "x y"),
        "https://www.googleapis.com/calendar/v3/calendars/a%40b%23c/events?timeMin=2026-12-19T00%3A00%3A00%2B03%3A00"
        "&timeMax=x%20y&singleEvents=true&orderBy=startTime");
}

}  // namespace
