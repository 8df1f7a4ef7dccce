// GET and POST /{db}/_all_docs: parameter checks in their order, the three plans (range, key list, known
// empty) and the rows of a key list.
#include "routes/listing_reply.hpp"
#include "support.hpp"

#include <common/json.hpp>

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace dorvikdb::server {
namespace {

using testing::body_of;
using testing::error_of;
using testing::read_whole;
using testing::TestApp;

// Documents a, b (with a conflict), c, m, z; d is deleted.
struct Listing : ::testing::Test {
    // Builds the data through the routes themselves. Document d has to be written and looked up
    // while still live, because its deletion must name the revision the server gave it.
    void SetUp() override {
        ASSERT_EQ(
            t.send("POST", "/alldata/_bulk_docs",
                   R"({"docs":[{"_id":"a","n":1},{"_id":"b","n":2},{"_id":"c"},{"_id":"d"},{"_id":"m"},{"_id":"z"}]})")
                .status,
            201);
        // A single-key lookup returns at most one row, and that row's value carries the current
        // revision.
        const auto d = body_of(t.call("GET", "/alldata/_all_docs?key=%22d%22"));
        const std::string d_rev(d.at("rows").at(0).at("value").at("rev").as_string());
        ASSERT_EQ(
            t.send("POST", "/alldata/_bulk_docs", R"({"docs":[{"_id":"d","_rev":")" + d_rev + R"(","_deleted":true}]})")
                .status,
            201);
        // With new_edits false the revision is stored as given, so b gets a second branch of
        // generation 1 beside its own. A hash of 32 zeros sorts below the server-made one, so the
        // branch with n 2 stays the winner and n 3 is the conflict. The empty array in the reply
        // means that no write was refused.
        const std::string conflict(32, '0');
        ASSERT_EQ(t.send("POST", "/alldata/_bulk_docs",
                         R"({"new_edits":false,"docs":[{"_id":"b","_rev":"1-)" + conflict + R"(","n":3}]})")
                      .body,
                  "[]");
    }
    // Fits range listings, where the rows have an id; an error row of a key list has none and
    // would make at() throw. A status other than 200 is recorded with the reply body, so the cause
    // shows even if the parsing below then fails. The parsed body is kept in a local because the
    // loop refers into it.
    std::vector<std::string> ids(std::string_view target) const {
        const Reply reply = t.call("GET", target);
        EXPECT_EQ(reply.status, 200) << reply.body;
        std::vector<std::string> out;
        const auto body = body_of(reply);
        for (const auto& row : body.at("rows").as_array()) out.emplace_back(row.at("id").as_string());
        return out;
    }
    TestApp t;
};

using Ids = std::vector<std::string>;

// The deleted d is absent from the rows and from total_rows, which is why six written documents
// give 5.
TEST_F(Listing, RangesInByteOrder) {
    const auto all = body_of(t.call("GET", "/alldata/_all_docs"));
    EXPECT_EQ(all.at("total_rows"), 5);
    EXPECT_EQ(all.at("offset"), 0);
    EXPECT_FALSE(all.as_object().contains("update_seq"));
    EXPECT_FALSE(all.at("rows").at(0).as_object().contains("doc"));
    EXPECT_EQ(ids("/alldata/_all_docs"), (Ids{"a", "b", "c", "m", "z"}));
    // %2B2 decodes to +2, so an explicit plus sign is accepted in a count.
    EXPECT_EQ(ids("/alldata/_all_docs?limit=%2B2"), (Ids{"a", "b"}));
    // Minus zero is not negative: it passes the sign check that refuses -1 and then lists nothing.
    EXPECT_EQ(ids("/alldata/_all_docs?limit=-0"), Ids{});
    // Both bounds exist as documents, so inclusive_end=false has something to drop: m falls away
    // at the end while b stays at the start.
    EXPECT_EQ(ids("/alldata/_all_docs?startkey=%22b%22&endkey=%22m%22&inclusive_end=false"), (Ids{"b", "c"}));
    // Bounds that lie the wrong way round for the direction give an empty listing, not an error.
    EXPECT_EQ(ids("/alldata/_all_docs?startkey=%22b%22&endkey=%22a%22"), Ids{});
    // When descending, startkey is the upper bound, so the same pair of keys changes places.
    EXPECT_EQ(ids("/alldata/_all_docs?startkey=%22m%22&endkey=%22b%22&descending=true"), (Ids{"m", "c", "b"}));
    // The bound that is left out is still endkey, here the lower one: z and m are in the range and
    // m is dropped.
    EXPECT_EQ(ids("/alldata/_all_docs?startkey=%22z%22&endkey=%22m%22&descending=true&inclusive_end=false"), Ids{"z"});
    // The first name of an alias pair wins; the other is not read.
    EXPECT_EQ(ids("/alldata/_all_docs?startkey=%22m%22&start_key=nonsense"), (Ids{"m", "z"}));
    // A deleted document gives no row for key, whereas a key list gives it a row marked deleted.
    EXPECT_EQ(ids("/alldata/_all_docs?key=%22d%22"), Ids{});
    EXPECT_EQ(ids("/alldata/_all_docs?key=%22c%22"), Ids{"c"});
    // skip also counts the single row of a key lookup.
    EXPECT_EQ(ids("/alldata/_all_docs?key=%22c%22&skip=1"), Ids{});

    // The sequence is reported even when limit=0 leaves no rows.
    const auto seq = body_of(t.call("GET", "/alldata/_all_docs?update_seq=true&limit=0"));
    EXPECT_TRUE(seq.at("update_seq").is_number());
}

// Ids are strings, and a number or null sorts before them. Ascending to endkey 7 therefore ends
// before a, while descending to it passes all five rows. Descending from startkey 7 begins below
// a, so there are no rows and the offset is 5.
TEST_F(Listing, NonStringBoundsListNothing) {
    struct Case {
        const char* query;
        uint64_t offset;
        std::size_t rows;
    };
    const std::vector<Case> cases = {
        {"endkey=7", 0, 0},
        {"endkey=null&update_seq=true", 0, 0},
        {"endkey=7&descending=true", 0, 5},
        {"startkey=7&descending=true", 5, 0},
        {"key=7", 0, 0},
        {"key=%22a%22&endkey=7", 0, 0},
    };
    for (const auto& c : cases) {
        const auto reply = body_of(t.call("GET", std::string("/alldata/_all_docs?") + c.query));
        EXPECT_EQ(reply.at("total_rows"), 5) << c.query;
        EXPECT_EQ(reply.at("offset"), c.offset) << c.query;
        EXPECT_EQ(reply.at("rows").as_array().size(), c.rows) << c.query;
        // One of the cases asks for update_seq and still gets none: this plan leaves the member
        // out.
        EXPECT_FALSE(reply.as_object().contains("update_seq")) << c.query;
    }
}

TEST_F(Listing, ParameterRefusals) {
    struct Case {
        std::string target;
        uint16_t status;
        std::string error;
    };
    // The cases fix the order of the checks. A duplicate field is refused with 400 even for a
    // database that does not exist, but an unparsable limit there gives 404, so the database is
    // looked up between splitting the query and reading its values. An empty value is an error,
    // not a default, and 9223372036854775808 is one more than a signed 64-bit integer holds.
    const std::vector<Case> cases = {
        {"/alldata/_all_docs?descending=", 400, "query_parse_error: Invalid boolean parameter: "},
        {"/alldata/_all_docs?descending=1", 400, "query_parse_error: Invalid boolean parameter: 1"},
        {"/alldata/_all_docs?include_docs=True", 400, "query_parse_error: Invalid boolean parameter: True"},
        {"/alldata/_all_docs?limit=-1", 400, "query_parse_error: Invalid value for positive integer: -1"},
        {"/alldata/_all_docs?limit=", 400, "query_parse_error: Invalid value for integer: "},
        {"/alldata/_all_docs?limit=ten", 400, "query_parse_error: Invalid value for integer: ten"},
        {"/alldata/_all_docs?skip=9223372036854775808", 400,
         "query_parse_error: Invalid value for integer: 9223372036854775808"},
        // Flags are checked before counts.
        {"/alldata/_all_docs?limit=ten&conflicts=yes", 400, "query_parse_error: Invalid boolean parameter: yes"},
        {"/alldata/_all_docs?startkey=b", 400, "bad_request: invalid UTF-8 JSON"},
        {"/alldata/_all_docs?keys=%22a%22", 400, "bad_request: `keys` parameter must be an array."},
        {"/other/_all_docs?limit=ten", 404, "not_found: Database does not exist."},
        {"/other/_all_docs?limit=1&limit=2", 400,
         "bad_request: Failed to deserialize query string: duplicate field `limit`"},
    };
    // The error text is compared as well as the status, since most of these refusals share status
    // 400 and could otherwise stand in for one another.
    for (const auto& c : cases) {
        const Reply reply = t.call("GET", c.target);
        EXPECT_EQ(reply.status, c.status) << c.target;
        EXPECT_EQ(error_of(reply), c.error) << c.target;
    }
}

TEST_F(Listing, KeyListRowsKeepTheirPlaces) {
    // One key of each kind: a live id that has a conflict, a key that is not a string, a deleted
    // id and an id that was never written.
    const std::string keys = R"({"keys":["b",7,"d","zz"]})";
    const auto reply = body_of(t.send("POST", "/alldata/_all_docs", keys));
    // A key list has no position in the id order, so offset is null and not 0.
    EXPECT_TRUE(reply.at("offset").is_null());
    EXPECT_EQ(reply.at("total_rows"), 5);
    const auto& rows = reply.at("rows").as_array();
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[0].at("id"), "b");
    // Comparing the whole text also proves that an error row has no id or value, and that the key
    // keeps its JSON type.
    EXPECT_EQ(common::json::to_string(rows[1]), R"({"error":"not_found","key":7})");
    // A deleted document is found, not missing: its row has a value with the deleted mark.
    EXPECT_EQ(rows[2].at("value").at("deleted"), true);
    EXPECT_EQ(common::json::to_string(rows[3]), R"({"error":"not_found","key":"zz"})");

    // descending turns the requested order round without sorting: b, 7, d, zz becomes zz, d, 7, b.
    const auto reversed = body_of(t.send("POST", "/alldata/_all_docs?descending=true", keys)).at("rows").as_array();
    ASSERT_EQ(reversed.size(), 4u);
    EXPECT_EQ(reversed[0].at("key"), "zz");
    EXPECT_EQ(reversed[3].at("id"), "b");

    const auto with_docs = body_of(t.send("POST", "/alldata/_all_docs?include_docs=true", keys)).at("rows").as_array();
    // n is 2, so the body comes from the winning revision and not from the conflict, which has 3.
    EXPECT_EQ(with_docs[0].at("doc").at("n"), 2);
    // A deleted row has doc as null, while the two error rows have no doc member at all. Clients
    // can tell the cases apart by this.
    EXPECT_TRUE(with_docs[2].at("doc").is_null());
    EXPECT_FALSE(with_docs[1].as_object().contains("doc"));
    EXPECT_FALSE(with_docs[3].as_object().contains("doc"));

    // Error rows count towards skip and limit: leaving out b and taking two gives 7 and d.
    const auto window = body_of(t.send("POST", "/alldata/_all_docs?skip=1&limit=2", keys)).at("rows").as_array();
    ASSERT_EQ(window.size(), 2u);
    EXPECT_EQ(window[0].at("key"), 7);
    EXPECT_EQ(window[1].at("key"), "d");

    // A body key list wins over the query's, which is then not read.
    EXPECT_EQ(
        body_of(t.send("POST", "/alldata/_all_docs?keys=broken", R"({"keys":["a","a"]})")).at("rows").as_array().size(),
        2u);
    // The decoded value is an empty array, which is a key list with no keys and must not fall back
    // to the full range.
    EXPECT_EQ(body_of(t.call("GET", "/alldata/_all_docs?keys=%5B%5D")).at("rows").as_array().size(), 0u);
    EXPECT_EQ(error_of(t.send("POST", "/alldata/_all_docs", R"({"keys":"a"})")),
              "bad_request: `keys` body member must be an array.");
    // A null keys member, or a body that is not an object, counts as no key list, so the five live
    // documents are listed.
    EXPECT_EQ(body_of(t.send("POST", "/alldata/_all_docs", R"({"keys":null})")).at("rows").as_array().size(), 5u);
    EXPECT_EQ(body_of(t.send("POST", "/alldata/_all_docs", "[1]")).at("rows").as_array().size(), 5u);
}

TEST_F(Listing, BodiesCarryConflictsOnlyWhenAsked) {
    const auto rows =
        body_of(t.call("GET", "/alldata/_all_docs?include_docs=true&conflicts=true")).at("rows").as_array();
    for (const auto& row : rows) {
        const auto& doc = row.at("doc").as_object();
        // Comparing the two booleans checks both directions: b must have the member and the other
        // documents must not.
        EXPECT_EQ(doc.contains("_conflicts"), row.at("id") == "b") << row.at("id");
        EXPECT_EQ(doc.at("_id"), row.at("id"));
    }
    // conflicts has no effect without include_docs. Row 1 is b, the document that would have had
    // something to show.
    const auto plain = body_of(t.call("GET", "/alldata/_all_docs?conflicts=true")).at("rows").as_array();
    EXPECT_FALSE(plain[1].as_object().contains("doc"));
}

// Listed bodies name their attachments as stubs, as a read of the document does; `attachments` is not a
// parameter of either listing, so it brings no data.
TEST(ListedBodies, NameTheirAttachmentsAsStubs) {
    TestApp t;
    ASSERT_EQ(t.send("POST", "/alldata/_bulk_docs",
                     R"({"docs":[{"_id":"p","n":1,"_attachments":{"a.txt":{"content_type":"text/plain",)"
                     R"("data":"aGVsbG8="}}},{"_id":"q"}]})")
                  .status,
              201);
    // The single read supplies the expected value for the listings below. The check for stub keeps
    // the test from passing when both sides wrongly agree on full data.
    const auto stub = body_of(t.call("GET", "/alldata/p")).at("_attachments");
    ASSERT_EQ(stub.at("a.txt").at("stub"), true);
    // The rows sit under a different member in the two routes, hence the name parameter. The
    // objects are copied out because the parsed body ends with the call.
    const auto docs_of = [&](const Reply& reply, std::string_view rows) {
        EXPECT_EQ(reply.status, 200) << reply.body;
        const auto body = body_of(reply);
        std::vector<boost::json::object> out;
        for (const auto& row : body.at(rows).as_array()) out.push_back(row.at("doc").as_object());
        return out;
    };
    // p comes before q in every listing: by id, by the order of the keys and by the order of
    // writing.
    const std::vector<std::vector<boost::json::object>> listings = {
        docs_of(t.call("GET", "/alldata/_all_docs?include_docs=true"), "rows"),
        docs_of(t.call("GET", "/alldata/_all_docs?include_docs=true&attachments=true"), "rows"),
        docs_of(t.send("POST", "/alldata/_all_docs?include_docs=true", R"({"keys":["p","q"]})"), "rows"),
        docs_of(t.call("GET", "/alldata/_changes?include_docs=true"), "results"),
        docs_of(t.call("GET", "/alldata/_changes?include_docs=true&attachments=true"), "results"),
    };
    for (const auto& docs : listings) {
        ASSERT_EQ(docs.size(), 2u);
        EXPECT_EQ(docs[0].at("_id"), "p");
        EXPECT_EQ(docs[0].at("n"), 1);
        // if_contains gives a null pointer for an absent member, so the assertion can print the
        // document where at() would throw.
        const auto* listed = docs[0].if_contains("_attachments");
        ASSERT_NE(listed, nullptr) << common::json::to_string(docs[0]);
        EXPECT_EQ(*listed, stub);
        // A document without attachments has no such member, not an empty one.
        EXPECT_FALSE(docs[1].contains("_attachments"));
    }
}

// A range listing is written straight from the store's rows: byte for byte what the reply value gives.
TEST(AllDocsReplyText, SameBytesAsTheReplyValue) {
    // Members out of alphabetical order, a nested object, a fraction, a null and a non-ASCII
    // letter: places where two writers could differ in order, number format or escaping.
    const auto doc = common::json::parse(R"({"z":{"b":[1,2.5,"\u00e7"],"a":null},"_id":"a","_rev":"1-x"})");
    ASSERT_TRUE(doc);
    AllDocsResponse response;
    response.total_rows = 7;
    response.offset = 2;
    // The rows cover the optional parts: a row with a body, deleted set to true, deleted set to
    // false as opposed to unset, an id that needs escaping, and an error row without id or value.
    response.rows.push_back(AllDocsRow{"a", "a", AllDocsRowValue{"1-x", std::nullopt}, *doc, std::nullopt});
    response.rows.push_back(AllDocsRow{"d", "d", AllDocsRowValue{"2-y", true}, std::nullopt, std::nullopt});
    response.rows.push_back(AllDocsRow{"e\"\n", "e\"\n", AllDocsRowValue{"3-z", false}, std::nullopt, std::nullopt});
    response.rows.push_back(AllDocsRow{std::nullopt, "gone", std::nullopt, std::nullopt, std::string("not_found")});
    // The sequence can be absent, a number or a string, and each form is written differently.
    for (const std::optional<Seq>& update_seq :
         {std::optional<Seq>(), std::optional<Seq>(Seq(12)), std::optional<Seq>(Seq(std::string("12-abc")))}) {
        response.update_seq = update_seq;
        EXPECT_EQ(all_docs_reply_text(response), common::json::to_string(to_json(response)));
    }
    EXPECT_EQ(all_docs_reply_text(AllDocsResponse{}), common::json::to_string(to_json(AllDocsResponse{})));
}

// A listing longer than a page goes out a page at a time, in the bytes of the listing read whole.
TEST(LongListing, GoesOutPageByPageInTheSameBytes) {
    ServerConfig paged_config = testing::alldata_config();
    // Three rows a page makes 20 documents span several pages, while the other app answers the
    // same requests with its configured default.
    paged_config.reply_page_rows = 3;
    const TestApp whole;
    const TestApp paged(paged_config);
    std::string docs;
    // The number is padded to two digits so that byte order equals numeric order; unpadded, k10
    // would come before k2.
    for (int i = 0; i < 20; ++i) docs += fmt::format(R"({}{{"_id":"k{:02}","n":{}}})", i ? "," : "", i, i);
    // The replies are compared as bytes, revisions included, so both apps must receive the same
    // writes in the same order.
    for (const auto* app : {&whole, &paged}) {
        ASSERT_EQ(app->send("POST", "/alldata/_bulk_docs", "{\"docs\":[" + docs + "]}").status, 201);
        ASSERT_EQ(
            app->send("POST", "/alldata/_bulk_docs",
                      R"({"new_edits":false,"docs":[{"_id":"k03","_rev":"1-)" + std::string(32, 'a') + R"(","n":-3}]})")
                .status,
            201);
    }
    // The windows fall on and off the page edges: a limit of 7 ends inside a page, 9 and 3 are
    // whole pages, and startkey k18 leaves two rows, less than one page.
    for (std::string_view query :
         {"", "?include_docs=true&conflicts=true", "?descending=true", "?skip=2&limit=7", "?limit=9&update_seq=true",
          "?startkey=%22k04%22&endkey=%22k15%22&inclusive_end=false", "?descending=true&startkey=%22k12%22&skip=1",
          "?limit=3", "?startkey=%22k18%22", "?include_docs=true", "?include_docs=true&descending=true&skip=1"}) {
        SCOPED_TRACE(query);
        const std::string target = "/alldata/_all_docs" + std::string(query);
        // The stream is read on the context it was created on. Declared before the reply, the
        // context is also destroyed after it.
        boost::asio::io_context io;
        const Reply reply = paged.call_on(io, "GET", target);
        EXPECT_EQ(reply.status, 200);
        EXPECT_EQ(read_whole(io, reply), whole.call("GET", target).body);
    }
    // A key list is read a page of keys at a time: skip and limit run across the pages, non-string keys, missing,
    // deleted and repeated ids keep their places.
    for (const auto* app : {&whole, &paged}) {
        // The deletion gives the key list below an id that is known but deleted, on both apps
        // alike.
        const std::string rev(body_of(app->call("GET", "/alldata/k07")).at("_rev").as_string());
        ASSERT_EQ(app->call("DELETE", "/alldata/k07?rev=" + rev).status, 200);
    }
    // In pages of three, the repeated k01 falls in the first and the second page, and the last
    // page holds k03 alone.
    const std::string keys = R"({"keys":["k01",7,"k07","zz","k01",null,"k19","k00","k02","k11",{},"k05","k03"]})";
    // skip=4&limit=5 starts inside the second page and ends with the third; skip=40 runs past the
    // last key.
    for (std::string_view query : {"", "?include_docs=true", "?include_docs=true&conflicts=true", "?descending=true",
                                   "?skip=4&limit=5", "?skip=11", "?limit=4&update_seq=true", "?limit=0", "?skip=40"}) {
        SCOPED_TRACE(std::string("keys ") + std::string(query));
        const std::string target = "/alldata/_all_docs" + std::string(query);
        boost::asio::io_context io;
        const Reply reply = paged.call_on(io, "POST", target, keys);
        EXPECT_EQ(reply.status, 200);
        EXPECT_EQ(read_whole(io, reply), whole.send("POST", target, keys).body);
    }
    EXPECT_TRUE(paged.send("POST", "/alldata/_all_docs", keys).stream) << "13 keys in pages of 3";
    EXPECT_FALSE(paged.send("POST", "/alldata/_all_docs", R"({"keys":["k01","k02"]})").stream);
    // What decides is the rows to be given, not the number of keys sent.
    EXPECT_FALSE(paged.send("POST", "/alldata/_all_docs?limit=2", keys).stream)
        << "the limit ends it in the first page";

    EXPECT_TRUE(paged.call("GET", "/alldata/_all_docs").stream) << "a listing of 20 rows in pages of 3";
    // Exactly one full page still goes out as a plain body; a stream needs something left over
    // after the first page.
    EXPECT_FALSE(paged.call("GET", "/alldata/_all_docs?limit=3").stream);

    // A client that goes away ends the read: nothing more is read or given.
    boost::asio::io_context io;
    const Reply reply = paged.call_on(io, "GET", "/alldata/_all_docs?include_docs=true");
    ASSERT_TRUE(reply.stream);
    // One page is taken first, so that the end seen below comes from client_gone and not from a
    // listing that had nothing to give.
    ASSERT_TRUE(dorvikdb::testing::run(io, reply.stream->next()));
    reply.stream->client_gone();
    EXPECT_FALSE(dorvikdb::testing::run(io, reply.stream->next()));
}

}  // namespace
}  // namespace dorvikdb::server
