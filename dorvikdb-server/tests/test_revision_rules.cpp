// Which revision a request names (body, query, If-Match), entity tags, and the `_revisions` of replicated bodies.
#include "routes/revision.hpp"

#include <boost/json/parse.hpp>

#include <gtest/gtest.h>

namespace dorvikdb::server {
namespace {

// No value means no header at all, which differs from an empty value: the empty one is added and
// read as an empty revision.
Headers if_match(std::optional<std::string> value) {
    Headers headers;
    if (value) headers.add("If-Match", *value);
    return headers;
}

TEST(CheckRevConsistency, BodyAndQueryFirstThenIfMatch) {
    using Rev = std::optional<std::string>;
    struct Case {
        Rev query, body, header;
        std::expected<Rev, std::string> expected;
    };
    const auto differ = [](std::string_view text) { return std::unexpected(std::string(text)); };
    // Body and query are compared first, so the row with 1-a, 1-b and 2-c reports their difference
    // and never gets to the tag. The comparison is exact, capitals included: 1-ABC and 1-abc
    // differ. A "*" gets no special meaning and comes back as the revision text.
    const std::vector<Case> cases = {
        {{}, {}, {}, Rev{}},
        {"1-a", "1-a", {}, Rev{"1-a"}},
        {{}, "1-a", {}, Rev{"1-a"}},
        {"1-b", {}, {}, Rev{"1-b"}},
        {"1-a", "1-b", "2-c", differ(BODY_AND_QUERY_REVS_DIFFER)},
        {{}, {}, "W/\"2-x\"", Rev{"2-x"}},
        {"2-x", {}, "\"2-x\"", Rev{"2-x"}},
        {"2-x", {}, "\"2-y\"", differ(REV_AND_ETAG_DIFFER)},
        {"1-a", {}, "", differ(REV_AND_ETAG_DIFFER)},  // an empty tag is a present, empty revision
        {"1-a", {}, "\"\"", differ(REV_AND_ETAG_DIFFER)},
        {{}, {}, "*", Rev{"*"}},
        {"1-a", {}, "\"1-b\xC3\xA9\"", Rev{"1-a"}},  // a byte above 126: the header is not read
        {"1-ABC", "1-abc", {}, differ(BODY_AND_QUERY_REVS_DIFFER)},
    };
    for (const auto& c : cases) {
        const auto got = check_rev_consistency(c.query, c.body, if_match(c.header));
        // This asks whether success is expected, not whether a revision is. The first row expects
        // success with no revision: Rev{} is an empty optional inside a filled expected.
        if (c.expected) {
            ASSERT_TRUE(got) << c.header.value_or("-");
            EXPECT_EQ(*got, *c.expected);
        } else {
            ASSERT_FALSE(got);
            EXPECT_EQ(got.error(), DbError::bad_request(c.expected.error()));
        }
    }
}

TEST(EtagHeaders, ReadAndWritten) {
    Headers headers;
    // Outer spaces, the weak mark W/ and both pairs of quotes are taken off, leaving 3-abc. The
    // lookup below uses a lower-case name, so header names match in any case.
    headers.add("If-None-Match", " W/\"\"3-abc\"\" ");
    headers.add("If-None-Match", "\"9-z\"");  // only the first field counts
    EXPECT_EQ(etag_header_rev(headers, "if-none-match"), "3-abc");
    EXPECT_EQ(etag_header_rev(headers, "If-Match"), std::nullopt);
    // Quotes are stripped from the ends only; the one between a and b belongs to the value and
    // stays.
    headers.set("If-Match", "\"a\"b\"");
    EXPECT_EQ(etag_header_rev(headers, "If-Match"), "a\"b");

    EXPECT_EQ(etag_header_value("3-abc"), "\"3-abc\"");
    // A tab and bytes above 127 may stand in a tag. A newline or DEL may not, and then there is no
    // value at all: a newline would end the header line early.
    EXPECT_EQ(etag_header_value("3-a\tb\xC3\xA9"), "\"3-a\tb\xC3\xA9\"");
    EXPECT_EQ(etag_header_value("3-a\nb"), std::nullopt);
    EXPECT_EQ(etag_header_value("3-a\x7f"), std::nullopt);
    // No revision is acceptable; one that is present must have the right form, and "abc" lacks the
    // generation and dash.
    EXPECT_TRUE(check_optional_rev(std::nullopt));
    EXPECT_EQ(check_optional_rev("abc").error().kind(), DbErrorKind::InvalidRev);
}

TEST(BulkDocRevisions, StartAndFirstIdAsSent) {
    struct Case {
        std::string doc;
        std::optional<Revision> expected;
    };
    // A start of 0 is accepted, but 3.0 is not, because JSON reads it as a double and not an
    // integer. The first id alone decides: with [7,"abc"] the search does not move on to "abc".
    // "ABC" keeps its capitals.
    const std::vector<Case> cases = {
        {R"({"_revisions":{"start":3,"ids":["ABC","def"]}})", Revision{3, "ABC"}},
        {R"({"_revisions":{"start":0,"ids":["x"]}})", Revision{0, "x"}},
        {R"({"_revisions":{"start":-1,"ids":["abc"]}})", std::nullopt},
        {R"({"_revisions":{"start":2.5,"ids":["abc"]}})", std::nullopt},
        {R"({"_revisions":{"start":3.0,"ids":["abc"]}})", std::nullopt},
        {R"({"_revisions":{"ids":["abc"]}})", std::nullopt},
        {R"({"_revisions":{"start":3,"ids":[]}})", std::nullopt},
        {R"({"_revisions":{"start":3,"ids":[7,"abc"]}})", std::nullopt},
        {R"({"_revisions":null})", std::nullopt},
        {R"({"a":1})", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto got = bulk_doc_revisions(boost::json::parse(c.doc));
        // Two layers again: the call succeeds even for unusable _revisions, and the optional
        // inside is then empty.
        ASSERT_TRUE(got) << c.doc;
        EXPECT_EQ(*got, c.expected) << c.doc;
    }
    // "3-" could never be asked for again: the document is refused instead.
    for (const char* doc :
         {R"({"_revisions":{"start":3,"ids":["","abc"]}})", R"({"_revisions":{"start":3,"ids":["a\u0000b"]}})"}) {
        const auto refused = bulk_doc_revisions(boost::json::parse(doc));
        ASSERT_FALSE(refused) << doc;
        EXPECT_EQ(refused.error(), DbError::bad_request("Invalid rev format"));
    }
}

}  // namespace
}  // namespace dorvikdb::server
