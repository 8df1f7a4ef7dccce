// Query-string records: names, defaults, the form decoding and the refusal texts.
#include "extract/query.hpp"

#include <gtest/gtest.h>

namespace dorvikdb::server {
namespace {

TEST(QueryRecords, DefaultsAndValues) {
    // An empty query is valid and leaves every field at its default: optional ones unset, flags
    // false, and one UUID for a missing `count`.
    const auto none = from_query<DocGetParams>("");
    ASSERT_TRUE(none);
    EXPECT_FALSE(none->rev);
    EXPECT_FALSE(none->revs);
    EXPECT_EQ(from_query<UuidsParams>("")->count, 1u);

    // "since=" gives an empty string, which is distinct from an absent field. "%2B5" decodes to
    // "+5" and parses as 5. An unknown name is skipped before its value matters, so the broken
    // escapes in `foo` do no harm.
    const auto changes = from_query<ChangesParams>("since=&limit=%2B5&descending=true&heartbeat=abc&foo=%%bad");
    ASSERT_TRUE(changes) << changes.error();
    EXPECT_EQ(changes->since, "");
    EXPECT_EQ(changes->limit, 5u);
    EXPECT_EQ(changes->descending, true);
    EXPECT_EQ(changes->heartbeat, "abc");
    EXPECT_FALSE(changes->include_docs);

    // In this record `descending` is kept as text, so "1" is accepted where ChangesParams refuses
    // it. A plus decodes to a space, a name without "=" has an empty value, and the invalid UTF-8
    // byte FF becomes U+FFFD, three bytes long.
    const auto docs = from_query<AllDocsParams>("descending=1&startkey=%22a+b%22&start_key&key=%FF");
    ASSERT_TRUE(docs);
    EXPECT_EQ(docs->descending, "1");
    EXPECT_EQ(docs->startkey, "\"a b\"");
    EXPECT_EQ(docs->start_key, "");
    EXPECT_EQ(docs->key, "\xEF\xBF\xBD");

    const auto view = from_query<ViewParams>("update_seq=junk&group_level=2");
    ASSERT_TRUE(view);
    EXPECT_EQ(view->group_level, 2u);
}

TEST(QueryRecords, Refusals) {
    const std::string prefix = "Failed to deserialize query string: ";
    EXPECT_EQ(from_query<ChangesParams>("limit=10&limit=20").error(), prefix + "duplicate field `limit`");
    EXPECT_EQ(from_query<ChangesParams>("descending=1").error(),
              prefix + "descending: provided string was not `true` or `false`");
    EXPECT_EQ(from_query<ChangesParams>("limit=-1").error(), prefix + "limit: invalid digit found in string");
    EXPECT_EQ(from_query<ChangesParams>("limit=").error(), prefix + "limit: cannot parse integer from empty string");
    // An unescaped plus decodes to a space, so the number parser sees " 5" and refuses it, while
    // "%2B5" passes above.
    EXPECT_EQ(from_query<ChangesParams>("limit=+5").error(), prefix + "limit: invalid digit found in string");
    EXPECT_EQ(from_query<ViewParams>("limit=abc").error(), prefix + "limit: invalid digit found in string");
    EXPECT_EQ(from_query<DocGetParams>("revs=TRUE").error(),
              prefix + "revs: provided string was not `true` or `false`");
    // The repeated name is reported before its value is parsed, so "junk" never gets its own
    // message.
    EXPECT_EQ(from_query<BulkGetParams>("revs=true&revs=junk").error(), prefix + "duplicate field `revs`");
}

}  // namespace
}  // namespace dorvikdb::server
