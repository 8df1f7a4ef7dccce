// POST /{db}/_bulk_docs: a malformed document fails the whole request before anything is written; the write
// path's refusals come back as rows; replicated writes answer only their failures.
#include "bulk_support.hpp"

#include "extract/extract.hpp"
#include "routes/rows.hpp"

#include <common/json.hpp>

#include <gtest/gtest.h>

namespace dorvikdb::server {
namespace {

using testing::body_of;
using testing::error_of;
using testing::GuardedApp;

// Tests bulk writes from the request text to the stored documents. A fault in the request's shape
// fails it as a whole with nothing stored, whereas a refusal by the validator or the store becomes
// a row in a 201 reply. With `new_edits` false only failures get rows. Most tests start from a
// fresh GuardedApp and compare both the reply and the store, since either alone could hide a
// partial write. The helper's depth includes the document object itself: `nested_doc(3)` is an
// object holding `[[]]`.
std::string nested_doc(std::size_t depth) {
    std::string value = std::string(depth - 1, '[') + std::string(depth - 1, ']');
    return R"({"_id":"deep","v":)" + value + "}";
}

TEST(BulkDocs, MalformedRequestsWriteNothing) {
    struct Case {
        const char* name;
        std::string target;
        std::string body;
        uint16_t status;
        std::string error;  // "name: reason", or its beginning
    };
    // These two valid documents stand in front of the faulty one in many rows. If the route wrote
    // documents as it read them, they would be stored before the fault was met and the count below
    // would not be 0.
    const std::string good = R"({"_id":"a","n":1},{"_id":"b","n":2})";
    // The faults fall into two groups. The first rows break the envelope: `docs` missing or of the
    // wrong type, `new_edits` repeated or null, an array form of the wrong length. The later ones
    // break a single document, and one of those puts valid documents after the fault as well.
    const std::vector<Case> cases = {
        {"no docs", "/alldata/_bulk_docs", R"({"new_edits":true})", 400, "bad_request: missing field `docs`"},
        {"new_edits twice", "/alldata/_bulk_docs", R"({"docs":[],"new_edits":true,"new_edits":false})", 400,
         "bad_request: duplicate field `new_edits`"},
        {"new_edits null", "/alldata/_bulk_docs", R"({"docs":[],"new_edits":null})", 400,
         "bad_request: invalid type: null"},
        {"docs not a list", "/alldata/_bulk_docs", R"({"docs":5})", 400, "bad_request: invalid type: integer `5`"},
        {"broken JSON", "/alldata/_bulk_docs", R"({"docs":[)", 400, "bad_request: invalid UTF-8 JSON"},
        {"empty array form", "/alldata/_bulk_docs", "[]", 400, "bad_request: invalid length 0"},
        {"long array form", "/alldata/_bulk_docs", "[[],true,1]", 400, "bad_request: invalid length 3"},
        {"other database", "/other/_bulk_docs", "{\"docs\":[" + good + "]}", 404,
         "not_found: Database does not exist."},
        {"not an object", "/alldata/_bulk_docs", "{\"docs\":[" + good + ",7]}", 400,
         "bad_request: document must be a JSON object"},
        {"id a number", "/alldata/_bulk_docs", "{\"docs\":[" + good + R"(,{"_id":7}]})", 400,
         "illegal_docid: Document id must be a string"},
        {"id empty", "/alldata/_bulk_docs", "{\"docs\":[" + good + R"(,{"_id":""}]})", 400,
         "illegal_docid: Document id must not be empty"},
        {"rev malformed", "/alldata/_bulk_docs", "{\"docs\":[" + good + R"(,{"_id":"c","_rev":"x"}]})", 400,
         "bad_request: Invalid rev format"},
        {"rev null", "/alldata/_bulk_docs", "{\"docs\":[" + good + R"(,{"_id":"c","_rev":null}]})", 400,
         "bad_request: Invalid rev format"},
        {"deleted not a flag", "/alldata/_bulk_docs", "{\"docs\":[" + good + R"(,{"_id":"c","_deleted":1}]})", 400,
         "doc_validation: Bad special document member: _deleted"},
        {"unknown special member", "/alldata/_bulk_docs",
         "{\"docs\":[" + good + R"(,{"_id":"c","_zap":1},{"_id":"d"},{"_id":"e"}]})", 400,
         "doc_validation: Bad special document member: _zap"},
        {"reserved id", "/alldata/_bulk_docs", "{\"docs\":[" + good + R"(,{"_id":"_zap"}]})", 400,
         "illegal_docid: Only reserved document ids may start with underscore."},
        {"too deep", "/alldata/_bulk_docs", "{\"docs\":[" + good + "," + nested_doc(1001) + "]}", 400,
         "bad_request: Document nesting exceeds the maximum depth of 1000"},
        {"attachment name with underscore", "/alldata/_bulk_docs",
         "{\"docs\":[" + good + R"(,{"_id":"c","_attachments":{"_x":{"data":"aGk="}}}]})", 400,
         "bad_request: Attachment name '_x' starts with prohibited character '_'"},
        {"replicated attachment name with underscore", "/alldata/_bulk_docs",
         R"({"new_edits":false,"docs":[{"_id":"c","_rev":"1-a","_attachments":{"_x":{"data":"aGk="}}}]})", 400,
         "bad_request: Attachment name '_x' starts with prohibited character '_'"},
        {"replica without revision", "/alldata/_bulk_docs",
         R"({"new_edits":false,"docs":[{"_id":"a","_rev":"1-a"},{"_id":"b"}]})", 400,
         "bad_request: When `new_edits: false`, the document needs `_rev` or `_revisions` specified"},
        // A revision "3-" could never be read, replaced or deleted again.
        {"empty first revision id", "/alldata/_bulk_docs",
         R"({"new_edits":false,"docs":[{"_id":"a","_rev":"1-a"},{"_id":"b","_revisions":{"start":3,"ids":["","x"]}}]})",
         400, "bad_request: Invalid rev format"},
    };
    for (const auto& c : cases) {
        GuardedApp t;
        const Reply reply = t.send("POST", c.target, c.body);
        EXPECT_EQ(reply.status, c.status) << c.name << ": " << reply.body;
        // Only the beginning is compared, because some messages go on with details that the table
        // leaves out.
        EXPECT_TRUE(error_of(reply).starts_with(c.error)) << c.name << ": " << reply.body;
        // Holds for the 404 row too: a request aimed at another database must not land in this
        // one.
        EXPECT_EQ(t.doc_count(), 0u) << c.name;
    }
}

// A layer in front (the hub's checks) reads the body once and the routes take its value: every body, whether
// the record reader would refuse its text or not, is answered and stored as the route's own reading gives.
TEST(BulkDocs, ABodyReadInFrontIsAnsweredAsTheRoutesOwnReading) {
    // Each body is sent to two fresh apps that differ only in the layer in front. Bodies that are
    // refused belong in the table as much as accepted ones, because the layer must not change the
    // error either.
    struct Case {
        std::string method;
        std::string target;
        std::string body;
    };
    // Every document sent to `_bulk_docs` in this table carries its own id. A generated id would
    // differ between the two apps and make equal replies impossible.
    const std::string good = R"({"_id":"a","n":1},{"_id":"b"})";
    const std::vector<Case> cases = {
        {"POST", "/alldata/_bulk_docs", "{\"docs\":[" + good + "]}"},
        {"POST", "/alldata/_bulk_docs", R"({"docs":[{"_id":"named","docs":"docs"}]})"},
        {"POST", "/alldata/_bulk_docs", "{\"new_edits\":true,\"docs\":[" + good + "]}"},
        {"POST", "/alldata/_bulk_docs", R"({"docs":[],"docs":[{"_id":"twice"}]})"},
        {"POST", "/alldata/_bulk_docs", R"({"docs":[],"new_edits":true,"new_edits":false})"},
        {"POST", "/alldata/_bulk_docs", R"({"docs":[{"_id":"spelt"}],"do\u0063s":[]})"},
        {"POST", "/alldata/_bulk_docs", R"({"docs":[{"_id":"c\u00e7"}]})"},
        {"POST", "/alldata/_bulk_docs", R"({"docs":[],"new_edits":null})"},
        {"POST", "/alldata/_bulk_docs", R"({"docs":5})"},
        {"POST", "/alldata/_bulk_docs", R"([[{"_id":"array form"}]])"},
        {"POST", "/alldata/_bulk_docs", R"({"new_edits":false,"docs":[{"_id":"r","_rev":"1-a"}]})"},
        {"POST", "/alldata/_bulk_docs", "{\"docs\":[" + good + "," + nested_doc(1000) + "]}"},
        {"POST", "/alldata/_bulk_docs", "{\"docs\":[" + nested_doc(1001) + "]}"},
        {"PUT", "/alldata/one", R"({"n":1,"n":2})"},
        {"PUT", "/alldata/one", "[1]"},
        {"PUT", "/alldata/_local/checkpoint", R"({"last_seq":"5-x"})"},
        {"PUT", "/alldata/_local/checkpoint", "7"},
    };
    for (const auto& c : cases) {
        GuardedApp plain;
        GuardedApp read_in_front;
        // Only this app gets the layer; `plain` reads the text itself and supplies the expected
        // answer.
        read_in_front.app->add_outer_layer(
            [](Request& request, Context& context, Next next) -> boost::asio::awaitable<Reply> {
                bool names_once = false;
                // The two extra levels are the envelope object and its `docs` array. A document of
                // 1000 levels makes a body of 1002 and is parsed here; one of 1001 makes 1003 and
                // fails.
                auto value = common::json::parse_noting_repeats(request.body, DOCUMENT_NESTING_LIMIT + 2, names_once);
                // If parsing fails, the value stays unset and the route reads the text itself, so
                // the error the client sees is still the route's own.
                if (value) context.body_value = std::move(*value);
                // Must be false for a failed parse too, since the flag vouches for a value that
                // would not be there.
                context.body_names_once = value && names_once;
                co_return co_await next(request, context);
            });
        const Reply expected = plain.send(c.method, c.target, c.body);
        const Reply reply = read_in_front.send(c.method, c.target, c.body);
        EXPECT_EQ(reply.status, expected.status) << c.body;
        // The replies are compared as bytes, including the revisions, so both apps have to derive
        // the same revision from the same document.
        EXPECT_EQ(reply.body, expected.body) << c.body;
        EXPECT_EQ(read_in_front.doc_count(), plain.doc_count()) << c.body;
    }
}

// The route takes its batch from the value read in front whenever the text named each member of the envelope
// once, whatever the text spells (escapes, a member named like the envelope's), and reads the text only where it
// did not: the value here differs from its text so that the batch shows which was read.
TEST(BulkDocs, TheBatchComesFromTheValueReadInFrontWhenTheEnvelopeNamedEachMemberOnce) {
    struct Case {
        std::string body;
        bool names_once;
        const char* stored;  // the id that is then stored
    };
    // The first two rows set the flag and must store the id from the value, even though the text
    // names another. The last one has the same text as the first with the flag cleared, so the
    // text is read and its escape decodes to `çorba`.
    const std::vector<Case> cases = {
        {R"({"docs":[{"_id":"\u00e7orba"}]})", true, "from-value"},
        {R"({"docs":[{"_id":"named","docs":"docs"}],"new_edits":true})", true, "from-value"},
        {R"({"docs":[{"_id":"\u00e7orba"}]})", false, "çorba"},
    };
    for (const auto& c : cases) {
        GuardedApp t;
        t.app->add_outer_layer([names_once = c.names_once](Request& request, Context& context,
                                                           Next next) -> boost::asio::awaitable<Reply> {
            // The value is deliberately not the parsed form of the request body. With equal
            // contents the stored id could not tell which of the two the route had used.
            context.body_value = common::json::parse(R"({"docs":[{"_id":"from-value"}]})").value();
            context.body_names_once = names_once;
            co_return co_await next(request, context);
        });
        const Reply reply = t.send("POST", "/alldata/_bulk_docs", c.body);
        // The row is read from the reply only after a 201, as an error reply is an object and not
        // an array.
        ASSERT_EQ(reply.status, 201) << c.body << ": " << reply.body;
        EXPECT_EQ(body_of(reply).as_array().at(0).at("id"), c.stored) << c.body;
    }
}

TEST(BulkDocs, ContentTypeIsCheckedBeforeTheDatabaseName) {
    GuardedApp t;
    // The request has two faults, a wrong content type and an unknown database. Getting 415 and
    // not 404 shows which check comes first.
    const Reply reply = t.call("POST", "/other/_bulk_docs", R"({"docs":[]})", true, {{"Content-Type", "text/plain"}});
    EXPECT_EQ(reply.status, 415);
    EXPECT_EQ(error_of(reply), "bad_content_type: Content-Type must be application/json");
}

TEST(BulkDocs, NewEditsAnswerARowPerDocument) {
    GuardedApp t;
    // An empty list is a valid request and answers with an empty array, unlike the empty array
    // form `[]`, which is refused.
    EXPECT_EQ(t.send("POST", "/alldata/_bulk_docs", R"({"docs":[]})").body, "[]");

    // This is the array form of the envelope: the outer array holds the fields in order, here only
    // the list of documents, with `new_edits` left out. The second document has no id and is given
    // one.
    const Reply reply = t.send("POST", "/alldata/_bulk_docs", R"([[{"_id":"a","n":1},{"n":2}]])");
    ASSERT_EQ(reply.status, 201) << reply.body;
    const auto rows = body_of(reply).as_array();
    ASSERT_EQ(rows.size(), 2u);
    const std::string a_rev(rows[0].at("rev").as_string());
    // Compares the first row as text up to its closing brace, which also fixes the order of its
    // members. The row has no nested object, so the first `}` is its end.
    EXPECT_EQ(reply.body.substr(0, reply.body.find('}') + 1), R"([{"id":"a","ok":true,"rev":")" + a_rev + "\"}");
    EXPECT_TRUE(a_rev.starts_with("1-"));
    const std::string generated(rows[1].at("id").as_string());
    // A generated id is 32 lower-case hexadecimal digits without hyphens.
    EXPECT_EQ(generated.size(), 32u);
    EXPECT_EQ(generated.find_first_not_of("0123456789abcdef"), std::string::npos);

    const Reply stale = t.send("POST", "/alldata/_bulk_docs", R"({"docs":[{"_id":"a","_rev":"1-abc","n":3}]})");
    // The conflict is reported in the row only; the request as a whole still answers 201, so a
    // client has to look at each row.
    EXPECT_EQ(stale.status, 201);
    EXPECT_EQ(stale.body, R"([{"error":"conflict","id":"a","reason":"Document update conflict."}])");

    // Documents nested 1000 levels inside the envelope are accepted.
    EXPECT_EQ(t.send("POST", "/alldata/_bulk_docs", "{\"docs\":[" + nested_doc(1000) + "]}").status, 201);
    // The three are `a`, the document with the generated id and the deep one. The stale edit added
    // nothing.
    EXPECT_EQ(t.doc_count(), 3u);
}

// Written rows, refusals between them and ids that need escaping: the reply is what the JSON writer writes.
TEST(BulkDocs, ReplyRowsAreTheJsonWritersBytes) {
    GuardedApp t;
    // Stored first so that the batch below meets a conflict between two documents that do get
    // written.
    ASSERT_EQ(t.send("POST", "/alldata/_bulk_docs", R"({"docs":[{"_id":"taken"}]})").status, 201);
    // This is a raw string, so the backslashes are JSON escapes that the server decodes. The id
    // then holds a quote, a backslash, a slash, a non-ASCII letter and a control character, which
    // the reply has to escape again.
    const std::string body = R"({"docs":[{"_id":"q\"u\\o/te çorba\u0001"},{"_id":"taken"},{"_id":"b"},)"
                             R"({"_id":"taken","_rev":"1-abc"}]})";
    const Reply reply = t.send("POST", "/alldata/_bulk_docs", body);
    ASSERT_EQ(reply.status, 201) << reply.body;
    const auto rows = body_of(reply);
    ASSERT_EQ(rows.as_array().size(), 4u);
    EXPECT_EQ(rows.as_array()[0].at("id"), "q\"u\\o/te çorba\x01");
    // One `taken` is sent without a revision and the other with one the document does not have.
    // Both are conflicts, and `b` between them is still written.
    EXPECT_EQ(rows.as_array()[1].at("error"), "conflict");
    EXPECT_EQ(rows.as_array()[2].at("ok"), true);
    EXPECT_EQ(rows.as_array()[3].at("error"), "conflict");
    // Parsing the reply and writing it again must give the same bytes. That catches a row whose
    // escaping or spacing is valid JSON but differs from what the writer produces.
    EXPECT_EQ(reply.body, common::json::to_string(rows));
}

TEST(BulkDocs, RefusalsOfTheWritePathAreRows) {
    GuardedApp t;
    // Verdicts are looked up by document id, so the ids missing from this map are judged
    // acceptable.
    t.validator->verdicts.emplace("closed", DbError::forbidden("Kapalı iş gününe yazılamaz."));
    t.validator->verdicts.emplace("asked", DbError::bad_request("Geçersiz olay."));
    const std::string body =
        R"({"docs":[{"_id":"a"},{"_id":"closed"},{"_id":"asked"},{"_id":"_design/x"},{"_id":"b"}]})";
    // The final `false` sends the request as a caller without admin rights, which is why the
    // design document is refused below.
    const Reply reply = t.send("POST", "/alldata/_bulk_docs", body, false);
    ASSERT_EQ(reply.status, 201) << reply.body;
    const auto rows = body_of(reply).as_array();
    ASSERT_EQ(rows.size(), 5u);
    EXPECT_EQ(rows[0].at("ok"), true);
    EXPECT_EQ(common::json::to_string(rows[1]),
              R"({"error":"forbidden","id":"closed","reason":"Kapalı iş gününe yazılamaz."})");
    // The validator answered with a bad request, but the row says `forbidden`; only the reason is
    // passed on unchanged.
    EXPECT_EQ(common::json::to_string(rows[2]), R"({"error":"forbidden","id":"asked","reason":"Geçersiz olay."})");
    EXPECT_EQ(common::json::to_string(rows[3]),
              R"({"error":"unauthorized","id":"_design/x","reason":"You are not a db or server admin."})");
    EXPECT_EQ(rows[4].at("ok"), true);
    // Just `a` and `b` are stored. A refused document affects neither the ones before it nor the
    // ones after it.
    EXPECT_EQ(t.doc_count(), 2u);
}

TEST(BulkDocs, ReplicatedWritesAnswerOnlyFailures) {
    GuardedApp t;
    const std::string hash_a(32, 'a');
    // `x` carries both `_rev` and a matching `_revisions`. `y` has only `_revisions`, where the
    // start and the first id together give the revision: 3 and `abc` make `3-abc`.
    const std::string body = R"({"new_edits":false,"docs":[{"_id":"x","_rev":"2-)" + hash_a +
        R"(","_revisions":{"start":2,"ids":[")" + hash_a +
        R"(","b"]}},{"_id":"y","_revisions":{"start":3,"ids":["abc","def"]}}]})";
    const Reply reply = t.send("POST", "/alldata/_bulk_docs", body);
    ASSERT_EQ(reply.status, 201);
    // Both documents were written, and with `new_edits` false a success leaves no row.
    EXPECT_EQ(reply.body, "[]");
    // The revision came from `_revisions`, taken as sent.
    GetOptions options;
    const auto y = dorvikdb::testing::run(t.adapter->get("y", options));
    // The empty reply would look the same if a document had been dropped silently, so the store is
    // asked directly.
    ASSERT_TRUE(y);
    EXPECT_EQ(y->rev->to_string(), "3-abc");

    // A refused replicated document names the revision it carried; for a shared id the later one's.
    t.validator->verdicts.emplace("z", DbError::forbidden("hayır"));
    const Reply refused =
        t.send("POST", "/alldata/_bulk_docs",
               R"({"new_edits":false,"docs":[{"_id":"z","_rev":"1-a"},{"_id":"z","_rev":"1-b"}]})", false);
    ASSERT_EQ(refused.status, 201);
    const auto rows = body_of(refused).as_array();
    // Two documents with the same id are refused separately and get a row each, not one merged
    // row.
    ASSERT_EQ(rows.size(), 2u) << refused.body;
    for (const auto& row : rows) {
        EXPECT_EQ(row.at("error"), "forbidden");
        EXPECT_TRUE(row.as_object().contains("rev"));
    }
}

// A client whose history repeats a hash (1-a, then 2-a) sends 2-a with the history of 1-a. Refusing it made the
// client abort its whole replication; the history names the revision, as the client's own store reads it.
TEST(BulkDocs, ReplicatedHistoryStartingBelowItsRevisionIsWritten) {
    GuardedApp t;
    const std::string body = R"({"new_edits":false,"docs":[{"_id":"x","_rev":"2-a","v":1,)"
                             R"("_revisions":{"start":1,"ids":["a"]}}]})";
    // `_rev` says `2-a`, while the history starts at 1 with the single id `a`. The two disagree,
    // and the request must still succeed.
    const Reply reply = t.send("POST", "/alldata/_bulk_docs", body);
    ASSERT_EQ(reply.status, 201);
    EXPECT_EQ(reply.body, "[]");
    const auto x = dorvikdb::testing::run(t.adapter->get("x", GetOptions{}));
    ASSERT_TRUE(x);
    // Start 1 and first id `a` make `1-a`; the history wins over the `_rev` that was sent.
    EXPECT_EQ(x->rev->to_string(), "1-a");
    // The stored body holds only the ordinary members; `_id`, `_rev` and `_revisions` are kept
    // apart from it.
    EXPECT_EQ(x->body, boost::json::parse(R"({"v":1})"));
    // Sent again, it is already held.
    EXPECT_EQ(t.send("POST", "/alldata/_bulk_docs", body).body, "[]");
    // The repeated request neither failed nor created a second document, so a client may send the
    // same batch again after a lost reply.
    EXPECT_EQ(t.doc_count(), 1u);
}

// The validator used to judge an edit of a revision the document does not have, so the client got the
// validator's 403 where the store's 409 was the answer.
TEST(BulkDocs, EditOfAnUnknownRevisionIsAConflictWhereAValidatorWouldRefuse) {
    GuardedApp t;
    // The document has to be written before the verdict for its id is registered, otherwise the
    // validator would have a say in this write too.
    ASSERT_EQ(t.send("POST", "/alldata/_bulk_docs", R"({"docs":[{"_id":"closed"}]})").status, 201);
    t.validator->verdicts.emplace("closed", DbError::forbidden("Kapalı iş gününe yazılamaz."));
    const Reply rows = t.send("POST", "/alldata/_bulk_docs", R"({"docs":[{"_id":"closed","_rev":"1-abc"}]})", false);
    // The document exists, but not in revision `1-abc`, so the conflict is found before the
    // validator's verdict counts.
    EXPECT_EQ(rows.body, R"([{"error":"conflict","id":"closed","reason":"Document update conflict."}])");
    // A single PUT takes the same decision but shows it as the status 409, where the batch reports
    // it in a row.
    const Reply put = t.send("PUT", "/alldata/closed?rev=1-abc", "{}", false);
    EXPECT_EQ(put.status, 409);
    EXPECT_EQ(error_of(put), "conflict: Document update conflict.");
    // An id that was never stored gives the same conflict when the request names a revision to
    // replace.
    EXPECT_EQ(error_of(t.send("PUT", "/alldata/never?rev=1-abc", "{}", false)), "conflict: Document update conflict.");
}

TEST(BulkDocsRows, ResultRowsTable) {
    // Maps a document id to the revision the client sent for it. It is the fallback when a failed
    // result carries no revision of its own.
    SubmittedRevs submitted{{"s", "4-abc"}};
    struct Case {
        DocResult result;
        bool new_edits;
        const char* row;  // nullptr: dropped
    };
    // With `new_edits` true each result yields a row: a success without a revision shows null, and
    // a failure has no `rev` at all. With it false, successes are dropped and a failure's `rev` is
    // the result's own if set (`2-r`), then the submitted one (`4-abc` for `s`), and null when
    // neither exists, as for `t`.
    const std::vector<Case> cases = {
        {DocResult::success("a", std::string("1-x")), true, R"({"id":"a","ok":true,"rev":"1-x"})"},
        {DocResult{"a", std::nullopt, std::nullopt, std::nullopt, true}, true, R"({"id":"a","ok":true,"rev":null})"},
        {DocResult::success("a", std::string("1-x")), false, nullptr},
        {DocResult::failure("a", DbErrorKind::Conflict, "Document update conflict."), true,
         R"({"error":"conflict","id":"a","reason":"Document update conflict."})"},
        {DocResult{"a", std::nullopt, std::nullopt, std::nullopt, false}, true,
         R"({"error":null,"id":"a","reason":null})"},
        {DocResult{"a", std::string("2-r"), DbErrorKind::Forbidden, std::string("no"), false}, false,
         R"({"error":"forbidden","id":"a","reason":"no","rev":"2-r"})"},
        {DocResult::failure("s", DbErrorKind::Forbidden, "no"), false,
         R"({"error":"forbidden","id":"s","reason":"no","rev":"4-abc"})"},
        {DocResult::failure("t", DbErrorKind::Forbidden, "no"), false,
         R"({"error":"forbidden","id":"t","reason":"no","rev":null})"},
    };
    for (const auto& c : cases) {
        const auto row = bulk_docs_result_row(c.result, c.new_edits, submitted);
        if (c.row == nullptr) {
            EXPECT_FALSE(row);
            // Leaves the loop body before the assertion below, which demands a row.
            continue;
        }
        ASSERT_TRUE(row) << c.row;
        EXPECT_EQ(common::json::to_string(*row), c.row);
    }
}

}  // namespace
}  // namespace dorvikdb::server
