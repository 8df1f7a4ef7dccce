// Replies of the cloud platform, the wristband gateway and Google OAuth and Calendar.
#include "band/records.hpp"
#include "calendar/records.hpp"
#include "primary_workers/cloud/records.hpp"
#include "record_cases.hpp"

#include <gtest/gtest.h>

namespace {

using tezgaro::testing::check_cases;
using namespace tezgaro::primary_workers::cloud;
using tezgaro::band::BandCallResult;
using namespace tezgaro::calendar;

// Required here means present and a string: an empty expiresAt passes, while null or a number is
// refused. Unknown members such as token2 and ttlSeconds are dropped from the written form. The
// record also reads from an array by position, in the order token, expiresAt, dbName, url, and
// then needs exactly four elements.
TEST(CouchTokenGrant, FourRequiredTexts) {
    // The expected columns show how far the reader got. The number 7 ends at column 10, a missing
    // field is known only at the closing brace, column 36, and a repeated name is reported at its
    // colon, column 17. That last text also lacks token, but the duplicate is met before the
    // object ends, so it is the error given.
    check_cases<CouchTokenGrant>({
        {R"({"token":"t","expiresAt":"","dbName":"site","url":"https://c","token2":"x","ttlSeconds":3600})",
         R"({"token":"t","expiresAt":"","dbName":"site","url":"https://c"})"},
        {R"(["t","e","d","u"])", R"({"token":"t","expiresAt":"e","dbName":"d","url":"u"})"},
        {R"({"token":"t","dbName":"d","url":"u"})", "error: missing field `expiresAt` at line 1 column 36"},
        {R"({"token":7,"expiresAt":"e","dbName":"d","url":"u"})",
         "error: invalid type: integer `7`, expected a string at line 1 column 10"},
        {R"({"token":"t","expiresAt":null,"dbName":"d","url":"u"})",
         "error: invalid type: null, expected a string at line 1 column 29"},
        {R"(["t","e","d"])",
         "error: invalid length 3, expected struct CouchTokenGrant with 4 elements at line 1 column 13"},
        {R"(["t","e","d","u","x"])",
         "error: invalid length 5, expected struct CouchTokenGrant with 4 elements at line 1 column 21"},
        {R"({"url":"u","url":"u"})", "error: duplicate field `url` at line 1 column 17"},
        {R"("t")", "error: invalid type: string \"t\", expected struct CouchTokenGrant at line 1 column 3"},
    });
}

// A missing or null satellites is written as null and an empty list stays an empty list, so a
// caller can tell "nothing said" from "no satellites". Merging the two in the reader or the writer
// breaks the first four rows.
TEST(HeartbeatResponse, NoListAndEmptyListDiffer) {
    // One bad element fails the whole reply: the second satellite lacks tokenHash, and the error
    // points at its closing brace, column 86, with nothing kept of the first. A map in place of
    // the list is refused at its opening brace, column 15. In the array form a surplus element
    // counts towards the length, whatever its type.
    check_cases<HeartbeatResponse>({
        {"{}", R"({"satellites":null})"},
        {"[]", R"({"satellites":null})"},
        {R"({"satellites":null,"reportedAt":"2026-12-17T10:00:00Z"})", R"({"satellites":null})"},
        {R"({"satellites":[]})", R"({"satellites":[]})"},
        {R"({"satellites":[{"deviceId":"d","name":"n","tokenHash":"t"}]})",
         R"({"satellites":[{"deviceId":"d","name":"n","tokenHash":"t"}]})"},
        {R"({"satellites":[{"deviceId":"d","name":"n","tokenHash":"t"},{"deviceId":"d","name":"n"}]})",
         "error: missing field `tokenHash` at line 1 column 86"},
        {R"({"satellites":{}})", "error: invalid type: map, expected a sequence at line 1 column 15"},
        {R"({"satellites":[],"satellites":[]})", "error: duplicate field `satellites` at line 1 column 30"},
        {"[[],1]", "error: invalid length 2, expected struct HeartbeatResponse with 1 element at line 1 column 6"},
        {"[1]", "error: invalid type: integer `1`, expected a sequence at line 1 column 2"},
    });
}

// The object form may leave type out, but the array form may not: {} reads as null while [] fails
// with length 0, unlike HeartbeatResponse, where [] is accepted. A bare null is refused too and
// does not stand for a record with nothing set.
TEST(ProblemBody, TypeIsOptional) {
    check_cases<ProblemBody>({
        {"{}", R"({"type":null})"},
        {R"({"type":null})", R"({"type":null})"},
        {R"({"type":"https://p/problems/device-revoked","title":"Revoked","status":401})",
         R"({"type":"https://p/problems/device-revoked"})"},
        {"[null]", R"({"type":null})"},
        {R"({"type":5})", "error: invalid type: integer `5`, expected a string at line 1 column 9"},
        {"[]", "error: invalid length 0, expected struct ProblemBody with 1 element at line 1 column 2"},
        {"[null,null]", "error: invalid length 2, expected struct ProblemBody with 1 element at line 1 column 11"},
        {"null", "error: invalid type: null, expected struct ProblemBody at line 1 column 4"},
        {R"({"type":"a","type":"a"})", "error: duplicate field `type` at line 1 column 19"},
    });
}

// Only ok must be given, and it is never converted: the text "true" and null both fail. The array
// form may stop early, so [false,"timeout"] fills ok and result and leaves the other two null. It
// accepts one to four elements, though the message for [] still names all four.
TEST(BandCallResult, OkRequiredTheRestOptional) {
    check_cases<BandCallResult>({
        {R"({"ok":true,"result":"accepted","accepted_by":"band-1"})",
         R"({"ok":true,"result":"accepted","accepted_by":"band-1","error":null})"},
        {R"({"ok":false,"result":null,"accepted_by":null,"error":"bağlantı yok"})",
         R"({"ok":false,"result":null,"accepted_by":null,"error":"bağlantı yok"})"},
        {"[true]", R"({"ok":true,"result":null,"accepted_by":null,"error":null})"},
        {R"([false,"timeout"])", R"({"ok":false,"result":"timeout","accepted_by":null,"error":null})"},
        {R"({"result":"timeout"})", "error: missing field `ok` at line 1 column 20"},
        {R"({"ok":"true"})", "error: invalid type: string \"true\", expected a boolean at line 1 column 12"},
        {R"({"ok":null})", "error: invalid type: null, expected a boolean at line 1 column 10"},
        {R"({"ok":true,"error":1})", "error: invalid type: integer `1`, expected a string at line 1 column 20"},
        {"[]", "error: invalid length 0, expected struct BandCallResult with 4 elements at line 1 column 2"},
        {"[true,null,null,null,null]",
         "error: invalid length 5, expected struct BandCallResult with 4 elements at line 1 column 26"},
        {R"({"ok":true,"ok":true})", "error: duplicate field `ok` at line 1 column 16"},
    });
}

// Member names must match exactly: accessToken counts as an unknown member, so the error is the
// missing access_token at the closing brace, column 19. The lifetime, type and scope of the token
// are read past and not kept in the record.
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

// Three levels are checked here: the listing, one event and one time. A missing items becomes an
// empty list, but an explicit null is an error, the opposite of how satellites behaves in
// HeartbeatResponse. Within an event only id is required.
TEST(CalendarEvents, ListingEventsAndTimes) {
    // Columns count bytes, not characters. The text with "Doğum günü" has 46 characters up to the
    // brace that closes the second event, but ğ and both ü take two bytes each in UTF-8, which
    // gives column 49. An empty start object stays an object with two nulls, distinct from a null
    // start, and when both dateTime and date are given both are kept.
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
    // Positions run id, status, summary, description, location, start, end, and everything after
    // id may be cut off. Arrays nest, so ["x",null] in sixth place becomes a start with dateTime
    // "x", which also shows that times are kept as text without being parsed. Two different ids
    // are an error; neither the first nor the last wins.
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
    // Both members may be absent from an object, yet the array form needs exactly two elements, so
    // a lone dateTime fails with length 1. RawEvent differs in this, as it accepts a shortened
    // array.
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

}  // namespace
