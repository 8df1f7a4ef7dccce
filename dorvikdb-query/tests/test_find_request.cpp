// The find request as the route reads it, the bookmark, and the find and explain replies.
#include "dorvikdb/query/find_request.hpp"

#include "helpers.hpp"

#include <common/base64.hpp>

#include <gtest/gtest.h>

namespace dorvikdb {
namespace {

using testing::J;

// The effective options as "skip/limit had_bookmark", or the refusal: "400 <reason>" or "bookmark <reason>".
std::string intake(std::string_view body) {
    // The error side is a variant, so a refusal keeps its type until here: a bad bookmark and a
    // plain database error print with different prefixes, and a case can tell which one it met.
    auto request = read_find_request(J(body));
    if (request) {
        // Both optionals are dereferenced unchecked, which relies on read_find_request filling in
        // the defaults: a body with nothing but a selector must come out as "0/25".
        return std::to_string(*request->options.skip) + "/" + std::to_string(*request->options.limit) +
            (request->had_bookmark ? " bookmark" : "");
    }
    if (const auto* bad = std::get_if<InvalidBookmark>(&request.error())) return "bookmark " + bad->reason();
    return "400 " + std::get<DbError>(request.error()).detail();
}

// A bookmark offset is added to the body's skip, so offset 10 with skip 5 gives 15. Null counts as
// absent for the selector and the options, and unknown members such as "r" are passed over. An
// array body is refused for its missing selector even when an element has one.
TEST(FindRequest, Intake) {
    const std::string ten = encode_bookmark(10);
    const std::string padded = common::base64url_encode(R"({"skip":1})") + "=";
    // Other members of the decoded object are ignored, so this one still yields offset 7.
    const std::string extra = common::base64url_encode(R"({"a":[1],"skip":7})");
    const std::string negative = common::base64url_encode(R"({"skip":-1})");
    // The largest 64-bit offset: one more skip would wrap to 0 and restart at the first document,
    // so the sum is refused instead.
    const std::string max = encode_bookmark(18446744073709551615ULL);
    const std::pair<std::string, std::string> cases[] = {
        {R"({"selector":{}})", "0/25"},
        {R"({"selector":null})", "0/25"},
        {R"({"selector":{},"limit":0})", "0/0"},
        {R"({"selector":{},"skip":5,"bookmark":")" + ten + R"("})", "15/25 bookmark"},
        {R"({"selector":{},"bookmark":null})", "0/25"},
        {R"({"selector":{},"bookmark":")" + extra + R"("})", "7/25 bookmark"},
        {R"({"selector":{},"use_index":"x","r":1})", "0/25"},
        {R"({"selector":{},"limit":null,"skip":null,"fields":null,"sort":null})", "0/25"},
        {R"({"fields":[]})", "400 Missing required key: selector"},
        {R"([{"selector":{}}])", "400 Missing required key: selector"},
        {R"({"selector":{},"bookmark":"nil"})", R"(bookmark Invalid bookmark value: "nil")"},
        {R"({"selector":{},"bookmark":5})", "bookmark Invalid bookmark value: 5"},
        {R"({"selector":{},"bookmark":")" + padded + R"("})", "bookmark Invalid bookmark value: \"" + padded + "\""},
        {R"({"selector":{},"bookmark":")" + negative + R"("})",
         "bookmark Invalid bookmark value: \"" + negative + "\""},
        {R"({"selector":{},"bookmark":")" + max + R"(","skip":1})",
         "400 bookmark offset plus skip exceeds 18446744073709551615"},
        {R"({"selector":{},"sort":[5]})", "400 Invalid sort field: 5"},
        {R"({"selector":{},"sort":[{"a":"up"}]})", R"(400 Invalid sort field: {"a":"up"})"},
        {R"({"selector":{},"sort":"a"})", "400 invalid query: invalid type: string \"a\", expected a sequence"},
        {R"({"selector":{},"fields":[1]})", "400 invalid query: invalid type: integer `1`, expected a string"},
    };
    for (const auto& [body, expected] : cases) EXPECT_EQ(intake(body), expected) << body;
    // Just the prefix is compared for these, which leaves the wording of the number errors free to
    // change.
    for (const auto* bad :
         {R"({"selector":{},"limit":-1})", R"({"selector":{},"limit":2.5})", R"({"selector":{},"skip":"1"})"}) {
        EXPECT_TRUE(intake(bad).starts_with("400 invalid query: ")) << intake(bad);
    }
}

// The reply's error follows the kind the sort entry's reader gave, not what the message begins with.
TEST(FindRequest, SortRefusalIsChosenByItsKindNotItsText) {
    auto sort_refusal = read_find_request(J(R"({"selector":{},"sort":[{"a":"up"}]})"));
    ASSERT_FALSE(sort_refusal);
    // The reference points into the error held by sort_refusal, which has to outlive it.
    const DbError& refused = std::get<DbError>(sort_refusal.error());
    EXPECT_EQ(refused.code(), DbErrorKind::InvalidSortField);
    EXPECT_EQ(refused.detail(), R"(Invalid sort field: {"a":"up"})");

    // Built by hand with the same opening words but without the sort reader's kind. It must end as
    // a bad request, with the general prefix in front and the position behind.
    const common::json::ReadError lookalike{"Invalid sort field: 5", 1, 9};
    const DbError plain = find_options_error(lookalike);
    EXPECT_EQ(plain.code(), DbErrorKind::BadRequest);
    EXPECT_EQ(plain.detail(), "invalid query: Invalid sort field: 5 at line 1 column 9");
}

TEST(FindRequest, BookmarkIsStrictBase64UrlOfTheSkip) {
    EXPECT_EQ(encode_bookmark(25), "eyJza2lwIjoyNX0");
    EXPECT_EQ(decode_bookmark(J(R"("eyJza2lwIjoyNX0")")), 25u);
    // The first text differs from the good one in its last character alone. Fifteen characters
    // carry 90 bits and the 11 bytes need 88, so two bits are spare, and strict decoding refuses
    // them when they are not zero. Padding, a trailing space and the empty text are refused too.
    for (const auto* bad :
         {R"("eyJza2lwIjoyNX1")", R"("eyJza2lwIjoyNX0=")", R"("eyJza2lwIjoyNX0 ")", R"("")", R"("bmls")", R"(null)"}) {
        EXPECT_FALSE(decode_bookmark(J(bad))) << bad;
    }
    // "{"skip":2.0}" and "{"skip":"2"}" are not counts.
    EXPECT_FALSE(decode_bookmark(boost::json::value(common::base64url_encode(R"({"skip":2.0})"))));
    EXPECT_FALSE(decode_bookmark(boost::json::value(common::base64url_encode(R"({"skip":"2"})"))));
}

TEST(FindRequest, ReplyCarriesTheNextBookmark) {
    auto request = *read_find_request(J(R"({"selector":{},"skip":3})"));
    // An empty page for a request without a bookmark answers "nil", as there is no position to
    // hand on.
    EXPECT_EQ(compact_json(*find_reply({}, request)), R"({"bookmark":"nil","docs":[]})");
    // The next bookmark is the effective skip plus the documents returned: 3 + 2 = 5.
    EXPECT_EQ(compact_json(*find_reply({J("{}"), J("{}")}, request)),
              R"({"bookmark":")" + encode_bookmark(5) + R"(","docs":[{},{}]})");
    // Once the client came with a bookmark, an empty page repeats its position (3 + 0) instead of
    // falling back to "nil".
    request.had_bookmark = true;
    EXPECT_EQ(compact_json(*find_reply({}, request)), R"({"bookmark":")" + encode_bookmark(3) + R"(","docs":[]})");
    // The reply adds the page size to the skip and can overflow as well, so find_reply returns an
    // error the caller has to check.
    request.options.skip = 18446744073709551615ULL;
    EXPECT_EQ(find_reply({J("{}")}, request).error().detail(),
              "bookmark offset plus skip exceeds 18446744073709551615");
}

TEST(ExplainReply, NamesTheIndexAFindStartsFrom) {
    IndexMap indexes;
    RegisteredIndex index;
    index.name = "by-a";
    index.ddoc = "_design/q";
    index.fields = {J(R"({"a":"desc"})"), J(R"("b")")};
    indexes.emplace(IndexKey{index.ddoc, index.name}, index);
    FindOptions options;
    // The top-level member "a" is the first field of the index, which makes the index usable. In
    // the expected text "$and" comes before "a": members print in name order, not as written.
    options.selector = J(R"({"a":{"$gt":1},"$and":[{"b":1}]})");
    EXPECT_EQ(compact_json(explain_reply("db", explain_index(indexes, options.selector), options)),
              R"({"dbname":"db","fields":null,"index":{"ddoc":"_design/q","def":{"fields":[{"a":"desc"},"b"]},)"
              R"("name":"by-a","type":"json"},"selector":{"$and":[{"b":1}],"a":{"$gt":1}}})");
    // With "a" inside "$and" no top-level member names the index's first field, so the answer
    // falls back to "_all_docs" with a null design document and no fields.
    options.selector = J(R"({"$and":[{"a":1}]})");
    options.fields = SortFields{J(R"("a")")};
    EXPECT_EQ(compact_json(explain_reply("", explain_index(indexes, options.selector), options)),
              R"({"dbname":"","fields":["a"],"index":{"ddoc":null,"def":{"fields":[]},"name":"_all_docs",)"
              R"("type":"special"},"selector":{"$and":[{"a":1}]}})");
}

TEST(FindRequest, TextBodyReportsPositions) {
    // Decoding straight from text keeps what a parsed value has lost, such as a repeated member
    // and its place. The second "limit" fills columns 26 to 32, and the error points just behind
    // it, at 33.
    auto record = common::json::decode<FindOptionsBody>(R"({"selector":{},"limit":1,"limit":2})");
    ASSERT_FALSE(record);
    EXPECT_EQ(record.error().text(), "duplicate field `limit` at line 1 column 33");
    EXPECT_FALSE(common::json::decode<FindOptionsBody>(R"({"fields":[]})"));
}

}  // namespace
}  // namespace dorvikdb
