// Reply decoding without a network: URL encodings, the status-to-error table, body charsets, the chain text,
// the depth-guarded decoder, the strict reply records and seq_from_value.
#include "records.hpp"
#include "replies.hpp"
#include "url.hpp"

#include <common/json.hpp>
#include <common/thread.hpp>

#include <gtest/gtest.h>

namespace dorvikdb {
namespace {

namespace http = common::http;

// Feeds literal inputs to the URL, reply and record functions and compares the results with
// expected values, mostly row by row from tables. Three small helpers serve the tests: one wraps a
// status and body into a response, one builds JSON of a given depth, and one reduces a decode to
// its error text. The tests share no state, so they can run in any order, and each failing table
// row prints its input.
TEST(HttpAdapterUrls, JoinAndEncodeByteForByte) {
    EXPECT_EQ(join_url("http://h/db", "_all_docs?limit=1"), "http://h/db/_all_docs?limit=1");
    EXPECT_EQ(join_url("http://h/db", "///x"), "http://h/db/x");
    EXPECT_EQ(join_url("http://h/db", "/_compact"), "http://h/db/_compact");
    EXPECT_EQ(join_url("http://h/db", ""), "http://h/db/");
    // The slash ending a leading _design/ or _local/ stays, while later ones are encoded:
    // _design/a/b becomes _design/a%2Fb. Without such a prefix a slash is always encoded, as in
    // a/b. Text outside ASCII is encoded byte by byte from its UTF-8 form.
    const std::pair<const char*, const char*> ids[] = {
        {"_design/a/b", "_design/a%2Fb"}, {"a b", "a%20b"},       {"_local/x y", "_local/x%20y"},
        {"_design", "_design"},           {"\xC3\xA9", "%C3%A9"}, {"a+b", "a%2Bb"},
        {"_localx", "_localx"},           {"a/b", "a%2Fb"},       {"-._~", "-._~"},
    };
    for (const auto& [id, encoded] : ids) EXPECT_EQ(encode_doc_id(id), encoded) << id;
    EXPECT_EQ(encode_json_key("abc"), "%22abc%22");
    // The key becomes a JSON string first and is percent-encoded second: a"b turns into "a\"b",
    // whose quotes give %22 and whose backslash gives %5C.
    EXPECT_EQ(encode_json_key("a\"b"), "%22a%5C%22b%22");
}

http::Response reply(uint16_t status, std::string body, std::string content_type = "application/json") {
    return {status, {{"Content-Type", std::move(content_type)}}, std::move(body)};
}

TEST(HttpAdapterReplies, StatusesMapToTheirErrors) {
    // The detail is the body's reason when the body is a readable error object, and otherwise a
    // fixed text or the body itself, depending on the status. 401 and 409 drop the reason. 400
    // becomes InvalidRev for the exact, case-sensitive reason. 412 means DatabaseExists when the
    // error is file_exists, and BadRequest otherwise. Statuses without a rule of their own keep
    // the whole body as raw text, even when it is JSON.
    const struct {
        uint16_t status;
        const char* body;
        DbErrorKind kind;
        const char* detail;
    } cases[] = {
        {404, R"({"error":"not_found","reason":"deleted"})", DbErrorKind::NotFound, "deleted"},
        {404, "", DbErrorKind::NotFound, "missing"},
        {404, "<html>gone</html>", DbErrorKind::NotFound, "missing"},
        {400, R"({"error":"bad_request","reason":"Invalid rev format"})", DbErrorKind::InvalidRev,
         "Invalid rev format"},
        {400, R"({"error":"bad_request","reason":"invalid rev format"})", DbErrorKind::BadRequest,
         "invalid rev format"},
        {400, "plain", DbErrorKind::BadRequest, "plain"},
        {401, R"({"error":"unauthorized","reason":"Name or password is incorrect."})", DbErrorKind::Unauthorized, ""},
        {403, "", DbErrorKind::Forbidden, "access denied"},
        {403, R"({"error":"forbidden","reason":"no"})", DbErrorKind::Forbidden, "no"},
        {409, R"({"error":"conflict","reason":"Document update conflict."})", DbErrorKind::Conflict, ""},
        {412, R"({"error":"file_exists","reason":"The database could not be created."})", DbErrorKind::DatabaseExists,
         "The database could not be created."},
        {412, R"({"error":"precondition_failed","reason":"x"})", DbErrorKind::BadRequest, "precondition_failed: x"},
        {412, "unreadable", DbErrorKind::BadRequest, "unreadable"},
        {413, R"({"error":"too_large","reason":"big"})", DbErrorKind::BadRequest, "big"},
        {415, "no json", DbErrorKind::BadRequest, "no json"},
        {500, "oops", DbErrorKind::Database, "HTTP 500 Internal Server Error: oops"},
        {500, "", DbErrorKind::Database, "HTTP 500 Internal Server Error: "},
        {302, "moved", DbErrorKind::Database, "HTTP 302 Found: moved"},
        {599, "x", DbErrorKind::Database, "HTTP 599 <unknown status code>: x"},
        {503, R"({"error":"e","reason":"r"})", DbErrorKind::Database,
         R"(HTTP 503 Service Unavailable: {"error":"e","reason":"r"})"},
        // Text after the object: no readable error body.
        {404, R"({"error":"not_found","reason":"deleted"} x)", DbErrorKind::NotFound, "missing"},
        // A reason alone is not an error body.
        {403, R"({"error":"forbidden"})", DbErrorKind::Forbidden, "access denied"},
    };
    for (const auto& c : cases) {
        auto mapped = decode_response(reply(c.status, c.body));
        // Must stop the test here, since the lines below read error(), which a successful result
        // does not have.
        ASSERT_FALSE(mapped) << c.status << " " << c.body;
        EXPECT_EQ(mapped.error().kind(), c.kind) << c.status << " " << c.body;
        EXPECT_EQ(mapped.error().detail(), c.detail) << c.status << " " << c.body;
    }
    // Success is decided by the status alone: the body is not JSON, yet nothing is refused.
    for (const uint16_t ok : {200, 201, 204, 299}) EXPECT_TRUE(decode_response(reply(ok, "not read"))) << ok;
}

TEST(HttpAdapterReplies, ErrorBodiesAreReadInTheirCharset) {
    // UTF-16LE with its mark: {"error":"x","reason":"\u00e7"} written out as two-byte units.
    std::string utf16le_bom = "\xFF\xFE";
    // Adding a zero byte after each character makes a little-endian UTF-16 unit, which holds for
    // values up to 0xFF: E7 becomes E7 00, that is U+00E7.
    for (const char c : std::string(R"({"error":"x","reason":")") + "\xE7" + "\"}") {
        utf16le_bom.push_back(c);
        utf16le_bom.push_back('\0');
    }
    // Read by the header's charset, the zero bytes would spoil the JSON and the detail would be
    // the fallback "missing" of the 404 rows.
    auto mapped = decode_response(reply(404, utf16le_bom, "application/json; charset=iso-8859-1"));
    ASSERT_FALSE(mapped);
    EXPECT_EQ(mapped.error().detail(), "\xC3\xA7");  // the mark wins over the header

    EXPECT_EQ(body_text(reply(500, "\xE7", "text/plain; charset=ISO-8859-1")), "\xC3\xA7");
    // Byte 80 is the euro sign in windows-1252, three bytes in UTF-8.
    EXPECT_EQ(body_text(reply(500, "\x80", "text/plain; charset=windows-1252")), "\xE2\x82\xAC");
    EXPECT_EQ(body_text(reply(500, "\xEF\xBB\xBFok")), "ok");
    // The length is given because the text begins with a zero byte, at which a plain C string
    // would end. The charset label may be quoted and in lower case.
    EXPECT_EQ(body_text(reply(500, std::string("\0o\0k", 4), "text/plain; charset=\"utf-16be\"")), "ok");
    // An unknown label falls back to UTF-8, where FF is invalid and becomes U+FFFD. The literal is
    // split because b would otherwise be read as another hex digit of the escape.
    EXPECT_EQ(body_text(reply(500,
                              "a\xFF"
                              "b",
                              "text/plain; charset=unknown-label")),
              "a\xEF\xBF\xBD"
              "b");
    // The control byte makes the charset unusable, so E7 is read as UTF-8 and replaced rather than
    // decoded as Latin-1.
    EXPECT_EQ(body_text(reply(500, "\xE7", "text/plain; charset=iso-8859-1\x01")), "\xEF\xBF\xBD");
}

TEST(HttpAdapterReplies, ChainTextAppendsCausesNotAlreadyAtItsEnd) {
    EXPECT_EQ(error_chain_text({http::ErrorKind::Transfer, "a", {"b"}}), "a: b");
    EXPECT_EQ(error_chain_text({http::ErrorKind::Transfer, "request failed: refused", {"refused"}}),
              "request failed: refused");
    // "refused" stands inside the message but not at its end, so it is still added; "deep" is then
    // compared with the text as extended so far.
    EXPECT_EQ(error_chain_text({http::ErrorKind::Transfer, "x refused y", {"refused", "deep"}}),
              "x refused y: refused: deep");
}

// Gives depth arrays inside one another, so nested(3) is [[[]]].
std::string nested(size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST(HttpAdapterReplies, DeepRepliesDecodeOnTheDecodeThreadUpToTheMaximum) {
    for (const size_t depth : {127, 128, 1008}) {
        EXPECT_TRUE(decode_deep_value<boost::json::value>(nested(depth))) << depth;
    }
    // One level past the deepest accepted value, which pins the limit from both sides.
    auto refused = decode_deep_value<boost::json::value>(nested(1009));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text(), "JSON nested 1009 levels deep exceeds the maximum of 1008");
    // Brackets inside strings do not count: the outer array and the object make 2.
    EXPECT_EQ(common::json::measure_depth(R"(["[[[[", {"a":"]]"}])"), 2u);

    // A 200 reply whose body has text after its value still fails, as a Database error.
    auto read = read_json_reply<boost::json::value>(http::Response{200, {}, "{\"a\":1} 2"});
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().kind(), DbErrorKind::Database);
}

// Returns the decoder's message, or an empty string when the text decodes; the decoded value
// itself is dropped.
template <class T>
std::string read_error(std::string_view text) {
    auto read = common::json::decode<T>(text);
    return read ? "" : read.error().message;
}

TEST(HttpAdapterRecords, ReadStrictly) {
    // Each row: the body, and the start of the reader's refusal ("" for a body that reads).
    const std::pair<const char*, const char*> put_replies[] = {
        {R"({"ok":null,"id":"a","rev":"1-x"})", ""},
        {R"({"ok":true,"rev":"1-x"})", "missing field `id`"},
        {R"({"id":"a","id":"a","rev":"1-x"})", "duplicate field `id`"},
        {R"({"id":"a","rev":"1-x","extra":[[{"a":[1]}]]})", ""},
        {R"(["a","1-x"])", "invalid type"},
        {R"({"id":"a","rev":"1-x"} {})", "trailing characters"},
        {"  ", "EOF while parsing a value"},
    };
    for (const auto& [body, error] : put_replies) {
        // Compares the start of the message alone, so whatever the decoder adds after it may
        // change freely.
        EXPECT_TRUE(read_error<CouchDbPutResponse>(body).starts_with(error))
            << body << ": " << read_error<CouchDbPutResponse>(body);
    }
    EXPECT_EQ(read_error<CouchDbError>(R"({"error":"x"})").substr(0, 19), "missing field `reas");

    // The count must be written as a plain unsigned integer: 1e2 and 1.0 are whole numbers but are
    // refused by type, as is -0, while -1 is an integer out of range and gets "invalid value".
    const std::pair<const char*, const char*> infos[] = {
        {R"({"db_name":"d","doc_count":1,"update_seq":1})", ""},
        {R"({"db_name":"d","doc_count":-0,"update_seq":1})", "invalid type"},
        {R"({"db_name":"d","doc_count":1e2,"update_seq":1})", "invalid type"},
        {R"({"db_name":"d","doc_count":1.0,"update_seq":1})", "invalid type"},
        {R"({"db_name":"d","doc_count":-1,"update_seq":1})", "invalid value"},
        {R"({"db_name":"d","doc_count":18446744073709551615,"update_seq":null})", ""},
        {R"({"db_name":"d","doc_count":1})", "missing field `update_seq`"},
    };
    for (const auto& [body, error] : infos) {
        EXPECT_TRUE(read_error<CouchDbInfo>(body).starts_with(error)) << body << ": " << read_error<CouchDbInfo>(body);
    }
    const auto info = common::json::decode<CouchDbInfo>(R"({"db_name":"d","doc_count":1,"update_seq":1})");
    ASSERT_TRUE(info);
    EXPECT_EQ(info->doc_del_count, 0u);
    // An absent purge_seq reads as sequence 0, so callers need no separate check for it.
    EXPECT_EQ(seq_from_value(info->purge_seq), Seq(0));

    EXPECT_EQ(read_error<CouchDbChangesResponse>(
                  R"({"results":[{"seq":1,"id":"a","changes":[],"deleted":null}],"last_seq":1})")
                  .substr(0, 12),
              "invalid type");
    // The first row has no `deleted` and passes, so the member may be absent though the case above
    // shows it may not be null. The refusal comes from the second row.
    EXPECT_EQ(read_error<CouchDbChangesResponse>(
                  R"({"results":[{"seq":1,"id":"a","changes":[]},{"seq":2,"changes":[]}],"last_seq":2})")
                  .substr(0, 18),
              "missing field `id`");
    EXPECT_EQ(read_error<CouchDbAllDocsResponse>(R"({"total_rows":1,"rows":[{"key":1}]})").substr(0, 12),
              "invalid type");
    EXPECT_EQ(read_error<CouchDbAllDocsResponse>(R"({"rows":[]})"), "missing field `total_rows`");
    EXPECT_EQ(read_error<CouchDbBulkGetResponse>(
                  R"({"results":[{"id":"a","docs":[{"error":{"id":"a","rev":"1-x","error":"e"}}]}]})")
                  .substr(0, 22),
              "missing field `reason`");
    EXPECT_EQ(
        read_error<CouchDbBulkGetResponse>(R"({"results":[{"id":"a","docs":[{"error":{"id":"a","error":"e"}}]}]})")
            .substr(0, 19),
        "missing field `rev`");
    EXPECT_EQ(read_error<CouchDbRevsDiffResult>(R"({"possible_ancestors":[]})").substr(0, 23),
              "missing field `missing`");
    EXPECT_EQ(read_error<CouchDbRevsDiffResult>(R"({"missing":null})").substr(0, 12), "invalid type");
    EXPECT_EQ(read_error<CouchDbPurgeResponse>(R"({"purge_seq":"1","purged":{}})").substr(0, 12), "invalid type");
    EXPECT_EQ(read_error<CouchDbPurgeResponse>(R"({"purge_seq":1})").substr(0, 22), "missing field `purged`");
    EXPECT_EQ(read_error<SecurityDocument>(R"({"admins":null})").substr(0, 12), "invalid type");

    // Skipped values do not count towards the nesting limit; kept ones do.
    const std::string deep = nested(500);
    EXPECT_EQ(read_error<CouchDbPutResponse>(R"({"id":"a","rev":"1","x":)" + deep + "}"), "");
    // The document under `ok` is kept as a value, and 500 levels are too many for this plain
    // decode, although decode_deep_value accepts 1008.
    EXPECT_NE(read_error<CouchDbBulkGetResponse>(R"({"results":[{"id":"a","docs":[{"ok":)" + deep + "}]}]}"), "");

    const auto diff = common::json::decode<std::map<std::string, CouchDbRevsDiffResult>>(
        R"({"a":{"missing":["1-x"]},"a":{"missing":["2-y"]}})");
    ASSERT_TRUE(diff);
    // A repeated key in a map replaces the earlier entry whole, leaving 2-y alone, whereas a
    // repeated field of a record is refused.
    EXPECT_EQ(diff->at("a").missing, std::vector<std::string>{"2-y"});
    EXPECT_TRUE(diff->at("a").possible_ancestors.empty());
}

TEST(HttpAdapterRecords, SecurityObjectKeepsItsOtherMembersAfterTheGroups) {
    auto security = common::json::decode<SecurityDocument>(
        R"({"zeta":{"b":1,"a":2},"members":{"names":["n"]},"alpha":true,"alpha":false})");
    ASSERT_TRUE(security);
    // Both groups come first, with absent lists written as empty ones. The other members follow
    // sorted by name, inside nested objects too, and of the two alpha values the last one stays.
    EXPECT_EQ(
        common::json::encode(*security),
        R"({"admins":{"names":[],"roles":[]},"members":{"names":["n"],"roles":[]},"alpha":false,"zeta":{"a":2,"b":1}})");
    auto empty = common::json::decode<SecurityDocument>("{}");
    ASSERT_TRUE(empty);
    EXPECT_EQ(common::json::encode(*empty), R"({"admins":{"names":[],"roles":[]},"members":{"names":[],"roles":[]}})");
}

TEST(HttpAdapterRecords, SequencesFromValues) {
    // Text made of digits, with an optional plus, becomes a number, so "007" gives 7. Other text
    // is kept as it is, including "-7" and the twenty nines, which exceed the 64-bit maximum
    // 18446744073709551615. Values that are neither text nor an unsigned integer give 0.
    const std::pair<const char*, Seq> cases[] = {
        {"42", Seq(42)},
        {R"("42")", Seq(42)},
        {R"("+7")", Seq(7)},
        {R"("007")", Seq(7)},
        {R"("-7")", Seq(std::string("-7"))},
        {R"("12-abc")", Seq(std::string("12-abc"))},
        {R"("")", Seq(std::string(""))},
        {R"("+")", Seq(std::string("+"))},
        {R"("99999999999999999999")", Seq(std::string("99999999999999999999"))},
        {"18446744073709551615", Seq(18446744073709551615ull)},
        {"-1", Seq(0)},
        {"-0", Seq(0)},
        {"1.5", Seq(0)},
        {"1e2", Seq(0)},
        {"null", Seq(0)},
        {"true", Seq(0)},
        {"[1]", Seq(0)},
        {R"({"a":1})", Seq(0)},
    };
    for (const auto& [text, seq] : cases) {
        auto value = common::json::parse(text);
        ASSERT_TRUE(value) << text;
        EXPECT_EQ(seq_from_value(*value), seq) << text;
    }
}

}  // namespace
}  // namespace dorvikdb
