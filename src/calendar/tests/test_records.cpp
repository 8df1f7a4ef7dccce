// Replies of Google OAuth and Calendar, and the service account read from the command argument.
#include "calendar/records.hpp"
#include "calendar/service_account.hpp"
#include "testing/record_cases.hpp"
#include "testing/value_cases.hpp"

#include <gtest/gtest.h>

namespace {

using namespace tezgaro;
using tezgaro::testing::check_cases;
using tezgaro::testing::check_value_cases;
using namespace tezgaro::calendar;

TEST(GoogleTokenResponse, AccessTokenRequired) {
    check_cases<GoogleTokenResponse>({
        {R"({"access_token":"ya29","expires_in":3599,"token_type":"Bearer","scope":"s"})",
         R"({"access_token":"ya29"})"},
        {R"(["ya29"])", R"({"access_token":"ya29"})"},
        {R"({"access_token":null})", "error: invalid type: null, expected a string at line 1 column 20"},
        {R"({"accessToken":"x"})", "error: missing field `access_token` at line 1 column 19"},
        {"[]", "error: invalid length 0, expected struct GoogleTokenResponse with 1 element at line 1 column 2"},
        {R"(["a","b"])",
         "error: invalid length 2, expected struct GoogleTokenResponse with 1 element at line 1 column 9"},
        {R"({"access_token":"a","access_token":"a"})", "error: duplicate field `access_token` at line 1 column 35"},
    });
}

TEST(CalendarEvents, ListingEventsAndTimes) {
    check_cases<RawEventsListResponse>({
        {"{}", R"({"items":[]})"},
        {"[]", R"({"items":[]})"},
        {R"({"kind":"calendar#events","nextPageToken":"p","items":[{"id":"e1"}]})",
         R"({"items":[{"id":"e1","status":null,"summary":null,"description":null,"location":null,"start":null,"end":null}]})"},
        {R"({"items":[{"id":"e1","status":null,"start":{"date":"2026-12-31"},"end":{"date":"2027-01-01"}}]})",
         R"({"items":[{"id":"e1","status":null,"summary":null,"description":null,"location":null,)"
         R"("start":{"dateTime":null,"date":"2026-12-31"},"end":{"dateTime":null,"date":"2027-01-01"}}]})"},
        {R"({"items":[{"id":"e1","start":{"dateTime":"2026-12-31T20:00:00+03:00","timeZone":"Europe/Istanbul",)"
         R"("date":"2026-12-31"},"end":null}]})",
         R"({"items":[{"id":"e1","status":null,"summary":null,"description":null,"location":null,)"
         R"("start":{"dateTime":"2026-12-31T20:00:00+03:00","date":"2026-12-31"},"end":null}]})"},
        {R"({"items":[{"id":"e1","start":{}}]})",
         R"({"items":[{"id":"e1","status":null,"summary":null,"description":null,"location":null,)"
         R"("start":{"dateTime":null,"date":null},"end":null}]})"},
        {R"({"items":null})", "error: invalid type: null, expected a sequence at line 1 column 13"},
        {R"({"items":[{"id":"e1"},{"summary":"Doğum günü"}]})", "error: missing field `id` at line 1 column 49"},
        {R"({"items":[{"id":"e1","summary":5}]})",
         "error: invalid type: integer `5`, expected a string at line 1 column 32"},
        {R"({"items":[{"id":"e1","start":"2026-12-31"}]})",
         "error: invalid type: string \"2026-12-31\", expected struct RawEventDateTime at line 1 column 41"},
        {R"({"items":[],"items":[]})", "error: duplicate field `items` at line 1 column 20"},
        {R"([[],null])",
         "error: invalid length 2, expected struct RawEventsListResponse with 1 element at line 1 column 9"},
    });
    check_cases<RawEvent>({
        {R"(["e1"])",
         R"({"id":"e1","status":null,"summary":null,"description":null,"location":null,"start":null,"end":null})"},
        {R"(["e1","confirmed","s","d","l",["x",null],null])",
         R"({"id":"e1","status":"confirmed","summary":"s","description":"d","location":"l",)"
         R"("start":{"dateTime":"x","date":null},"end":null})"},
        {"[]", "error: invalid length 0, expected struct RawEvent with 7 elements at line 1 column 2"},
        {R"(["e1",null,null,null,null,null,null,null])",
         "error: invalid length 8, expected struct RawEvent with 7 elements at line 1 column 41"},
        {R"({"id":"e1","id":"e2"})", "error: duplicate field `id` at line 1 column 16"},
    });
    check_cases<RawEventDateTime>({
        {"[null,null]", R"({"dateTime":null,"date":null})"},
        {R"(["2026-12-31T20:00:00Z"])",
         "error: invalid length 1, expected struct RawEventDateTime with 2 elements at line 1 column 24"},
        {R"([null,null,null])",
         "error: invalid length 3, expected struct RawEventDateTime with 2 elements at line 1 column 16"},
        {R"({"date":"d","date":"d"})", "error: duplicate field `date` at line 1 column 19"},
        {R"({"date":20261231})", "error: invalid type: integer `20261231`, expected a string at line 1 column 16"},
    });
}

TEST(CommandArgumentRecords, ServiceAccount) {
    check_value_cases<calendar::GoogleServiceAccountInput>({
        {R"({"clientEmail":"a@b","privateKey":"k","tokenUri":"https://oauth2.googleapis.com/token","type":"x"})",
         R"({"clientEmail":"a@b","privateKey":"k","tokenUri":"https://oauth2.googleapis.com/token"})"},
        {R"({"clientEmail":"a@b","privateKey":"k"})", "error: missing field `tokenUri`"},
        {R"(["a","k"])", "error: invalid length 2, expected struct GoogleServiceAccountInput with 3 elements"},
    });
}

}  // namespace
