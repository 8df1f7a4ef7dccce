/*
 * Pins the error kinds and the conversions around them: message texts, wire names, statuses,
 * default reasons, and the ways between DbError, DocResult and an HTTP reply. A DbError has a
 * broad kind() to decide by and a code() that keeps the refined name. to_doc_error turns an error
 * into the result of one document, and into_put_result turns such a result back into a value or an
 * error. The bulk test joins refusals made before a write with the answers the store gives for the
 * accepted documents.
 */
#include "dorvikdb/document.hpp"
#include "dorvikdb/error.hpp"

#include <common/json.hpp>

#include <gtest/gtest.h>

using namespace dorvikdb;
namespace json = boost::json;

TEST(DbError, MessageTexts) {
    // An empty text still leaves the colon and the space after it.
    EXPECT_EQ(DbError::not_found("").message(), "not found: ");
    EXPECT_EQ(DbError::conflict().message(), "conflict: document update conflict");
    EXPECT_EQ(DbError::bad_request("x").message(), "bad request: x");
    EXPECT_EQ(DbError::unauthorized().message(), "unauthorized");
    EXPECT_EQ(DbError::forbidden("x").message(), "forbidden: x");
    EXPECT_EQ(DbError::invalid_rev("1-").message(), "invalid revision format: 1-");
    EXPECT_EQ(DbError::missing_id().message(), "missing document id");
    EXPECT_EQ(DbError::database_exists("db").message(), "database already exists: db");
    EXPECT_EQ(DbError::database("x").message(), "database error: x");
    EXPECT_EQ(DbError::io("x").message(), "io error: x");
    EXPECT_EQ(DbError::json("x").message(), "json error: x");
}

// A refined bad request keeps its own name but is a bad request to every caller that decides by kind.
TEST(DbError, RefinedBadRequestsReadAsBadRequest) {
    const DbError refined(DbErrorKind::IllegalDocId, "Document id must not be empty");
    EXPECT_EQ(refined.kind(), DbErrorKind::BadRequest);
    EXPECT_EQ(refined.code(), DbErrorKind::IllegalDocId);
    EXPECT_EQ(refined.message(), "bad request: Document id must not be empty");
    // Kind and message are the same on both sides, so equality has to look at the code as well.
    EXPECT_NE(refined, DbError::bad_request("Document id must not be empty"));
    EXPECT_EQ(DbError::bad_request("x").code(), DbErrorKind::BadRequest);
}

// A peer's per-document error names read back as kinds; names of the server's own failures do not.
TEST(DocResult, PeerErrorNamesReadAsKinds) {
    // Letter case is ignored, as Forbidden shows. A name that does not read back falls to
    // BadRequest, whether it is a known wire name such as file_exists or an unknown one such as
    // whatever.
    const std::pair<std::string_view, DbErrorKind> cases[] = {
        {"conflict", DbErrorKind::Conflict},
        {"Forbidden", DbErrorKind::Forbidden},
        {"unauthorized", DbErrorKind::Unauthorized},
        {"missing_stub", DbErrorKind::MissingStub},
        {"illegal_docid", DbErrorKind::IllegalDocId},
        {"file_exists", DbErrorKind::BadRequest},
        {"internal_server_error", DbErrorKind::BadRequest},
        {"whatever", DbErrorKind::BadRequest},
    };
    for (const auto& [name, kind] : cases) EXPECT_EQ(doc_error_from_name(name), kind) << name;
    EXPECT_EQ(DocResult::conflict("a").error_name(), "conflict");
    EXPECT_EQ(DocResult::success("a", "1-x").error_name(), std::nullopt);
}

// What the server answers for each kind; a row out of place would change every error reply.
TEST(DbError, WireNamesStatusesAndReasons) {
    // The expected answer for one kind; an empty reason means the kind has no default text.
    struct Row {
        DbErrorKind kind;
        std::string_view name;
        uint16_t status;
        std::string_view reason;
    };
    // Names are not unique: InvalidRev and MissingId answer as bad_request just like BadRequest,
    // and four kinds share internal_server_error. A name alone therefore cannot always lead back
    // to its kind.
    const Row rows[] = {
        {DbErrorKind::NotFound, "not_found", 404, ""},
        {DbErrorKind::Conflict, "conflict", 409, "Document update conflict."},
        {DbErrorKind::BadRequest, "bad_request", 400, ""},
        {DbErrorKind::Unauthorized, "unauthorized", 401, "You are not authorized"},
        {DbErrorKind::Forbidden, "forbidden", 403, ""},
        {DbErrorKind::InvalidRev, "bad_request", 400, "Invalid rev format"},
        {DbErrorKind::MissingId, "bad_request", 400, "Missing document id"},
        {DbErrorKind::DatabaseExists, "file_exists", 412, ""},
        {DbErrorKind::Database, "internal_server_error", 500, ""},
        {DbErrorKind::NeedsUpgrade, "internal_server_error", 500, ""},
        {DbErrorKind::Io, "internal_server_error", 500, ""},
        {DbErrorKind::Json, "internal_server_error", 500, ""},
        {DbErrorKind::IllegalDocId, "illegal_docid", 400, ""},
        {DbErrorKind::DocValidation, "doc_validation", 400, ""},
        {DbErrorKind::InvalidOperator, "invalid_operator", 400, ""},
        {DbErrorKind::BadArg, "bad_arg", 400, ""},
        {DbErrorKind::InvalidSelector, "invalid_selector", 400, ""},
        {DbErrorKind::InvalidFieldName, "invalid_field_name", 400, ""},
        {DbErrorKind::InvalidSortField, "invalid_sort_field", 400, ""},
        {DbErrorKind::InvalidSelectorJson, "invalid_selector_json", 400, ""},
        {DbErrorKind::MissingRequiredKey, "missing_required_key", 400, ""},
        {DbErrorKind::QueryParseError, "query_parse_error", 400, ""},
        {DbErrorKind::MissingStub, "missing_stub", 400, ""},
    };
    // A kind added to DB_ERRORS without a row here stops the test at this point. The comparison is
    // by count, so a repeated row could hide a forgotten one.
    ASSERT_EQ(std::size(rows), std::size(DB_ERRORS));
    for (const auto& row : rows) {
        // Adds the wire name to a failure of the three checks below, which otherwise would not say
        // which row it was.
        SCOPED_TRACE(row.name);
        EXPECT_EQ(error_name(row.kind), row.name);
        EXPECT_EQ(http_status(row.kind), row.status);
        EXPECT_EQ(default_reason(row.kind), row.reason);
    }
    // Only the five kinds a name or status identifies read back; the rest are the server's own failures or
    // share a name.
    EXPECT_EQ(kind_from_name("bad_request"), DbErrorKind::BadRequest);
    EXPECT_EQ(kind_from_name("not_found"), DbErrorKind::NotFound);
    // The table gives DatabaseExists the name file_exists and the status 412, but neither of them
    // leads back to it.
    EXPECT_EQ(kind_from_name("file_exists"), std::nullopt);
    EXPECT_EQ(kind_from_name("internal_server_error"), std::nullopt);
    EXPECT_EQ(kind_from_status(412), std::nullopt);
    // The fallback to BadRequest carries through to the final error, which keeps the peer's
    // reason.
    EXPECT_EQ(DocResult::failure("a", doc_error_from_name("file_exists"), "r").into_put_result().error(),
              DbError::bad_request("r"));
}

TEST(DbError, NeedsUpgradeQuotesThePathForAShell) {
    // A path of plain characters stands unquoted in the suggested command; the full stop in the
    // search text below would no longer match if quotes were added. A space or a backslash brings
    // single quotes.
    const auto plain = DbError::needs_upgrade("/data/alldata.tlvd").message();
    EXPECT_TRUE(plain.starts_with("/data/alldata.tlvd was written by dorvikdb 0.4 or earlier"));
    EXPECT_NE(plain.find("dorvikdb migrate /data/alldata.tlvd. Each writes"), std::string::npos);
    EXPECT_TRUE(plain.ends_with("After the upgrade dorvikdb 0.4 can no longer open the file"));
    EXPECT_NE(DbError::needs_upgrade("/my data/x").message().find("migrate '/my data/x'."), std::string::npos);
    EXPECT_NE(DbError::needs_upgrade("C:\\x\\y").message().find("migrate 'C:\\x\\y'."), std::string::npos);
    // A POSIX shell has no escape inside single quotes, so the quoted text is closed, an escaped
    // quote is put in, and the text is opened again.
    EXPECT_EQ(shell_quote("it's"), "'it'\\''s'");
    // Without the quotes an empty argument would disappear from the command line.
    EXPECT_EQ(shell_quote(""), "''");
}

TEST(DbError, FromHttp) {
    // Shared by several statuses: 404, 400 and 403 carry its reason into the error, while 401 and
    // 409 give fixed errors that ignore it.
    auto missing = json::object{{"reason", "missing"}};
    EXPECT_EQ(DbError::from_http(404, missing), DbError::not_found("missing"));
    // A reason that is not a string, or a body that is not an object, gives an empty text instead
    // of a failure of its own.
    EXPECT_EQ(DbError::from_http(404, json::object{{"reason", 5}}), DbError::not_found(""));
    EXPECT_EQ(DbError::from_http(404, json::array{}), DbError::not_found(""));
    EXPECT_EQ(DbError::from_http(400, missing), DbError::bad_request("missing"));
    EXPECT_EQ(DbError::from_http(401, missing), DbError::unauthorized());
    EXPECT_EQ(DbError::from_http(403, missing), DbError::forbidden("missing"));
    EXPECT_EQ(DbError::from_http(409, missing), DbError::conflict());
    // A status without a matching kind becomes a database error that quotes the status and the
    // whole body. 402 goes the same way although it is a 4xx status.
    EXPECT_EQ(DbError::from_http(500, json::object{{"error", "x"}}), DbError::database("HTTP 500: {\"error\":\"x\"}"));
    EXPECT_EQ(DbError::from_http(402, missing).kind(), DbErrorKind::Database);
}

TEST(DocResult, ToDocErrorConcernsOneDocumentOnly) {
    Document doc;
    doc.id = "d";
    doc.rev = Revision{2, "x"};
    // The flag says whether the document's revision goes into the result: false leaves it out, and
    // true gives 2-x below.
    EXPECT_EQ(to_doc_error(doc, false, DbError::conflict()),
              DocResult::failure("d", DbErrorKind::Conflict, "Document update conflict."));
    // For a single document a bad request is reported as Forbidden, with its text kept as the
    // reason.
    EXPECT_EQ(to_doc_error(doc, false, DbError::bad_request("t")),
              DocResult::failure("d", DbErrorKind::Forbidden, "t"));
    auto with_rev = to_doc_error(doc, true, DbError::forbidden("t"));
    EXPECT_EQ(with_rev->rev, "2-x");
    // The reason is the message text, not the default reason "You are not authorized"; a conflict
    // does use its default reason.
    EXPECT_EQ(to_doc_error(doc, false, DbError::unauthorized()),
              DocResult::failure("d", DbErrorKind::Unauthorized, "unauthorized"));
    // No result comes back for these kinds, so the caller still has the error itself to deal with.
    for (const auto& other : {DbError::not_found("x"), DbError::invalid_rev("x"), DbError::database("x")}) {
        EXPECT_FALSE(to_doc_error(doc, false, other));
    }
}

TEST(DocResult, IntoPutResult) {
    auto ok = DocResult::success("a", "1-x");
    EXPECT_EQ(ok.into_put_result().value(), ok);
    // For NotFound the error carries the document's id, and the reason "deleted" is dropped.
    EXPECT_EQ(DocResult::failure("a", DbErrorKind::NotFound, "deleted").into_put_result().error(),
              DbError::not_found("a"));
    // Filled in member by member so that the reason can be left out. The kind's wire name then
    // serves as the text; with the kind missing too, as in the next result, a fixed text does.
    DocResult no_reason{"a", std::nullopt, DbErrorKind::BadRequest, std::nullopt, false};
    EXPECT_EQ(no_reason.into_put_result().error(), DbError::bad_request("bad_request"));
    DocResult bare{"a", std::nullopt, std::nullopt, std::nullopt, false};
    EXPECT_EQ(bare.into_put_result().error(), DbError::bad_request("document write failed"));
    EXPECT_EQ(DocResult::failure("a", doc_error_from_name("Conflict"), "r").into_put_result().error(),
              DbError::conflict());
    // Conflict and Unauthorized lose the reason r on the way, while Forbidden keeps it.
    EXPECT_EQ(DocResult::failure("a", DbErrorKind::Conflict, "r").into_put_result().error(), DbError::conflict());
    EXPECT_EQ(DocResult::failure("a", DbErrorKind::Forbidden, "r").into_put_result().error(), DbError::forbidden("r"));
    EXPECT_EQ(DocResult::failure("a", DbErrorKind::Unauthorized, "r").into_put_result().error(),
              DbError::unauthorized());
    // An empty list is answered with an error, so there is no access to a first element that does
    // not exist.
    EXPECT_EQ(first_doc_result({}).error(), DbError::database("bulk_docs returned no result for the written document"));
}

TEST(BulkResults, MergesRefusalsAndStoreResults) {
    const auto refusal = DocResult::failure("b", DbErrorKind::Forbidden, "no");
    {  // by position
        // The store answers for accepted documents only. Two accepted entries and two results
        // match in number, so they are paired in order, and the refusal keeps its place between
        // them. It appears in merged but not in written.
        std::vector<PreparedResult> prepared{PreparedResult::accept("a", std::nullopt), PreparedResult::refuse(refusal),
                                             PreparedResult::accept("c", std::nullopt)};
        auto out = bulk_results_to_doc_results(prepared,
                                               {DocResult::success("a", "1-x"), DocResult::success("c", "1-y")}, true);
        EXPECT_EQ(out.merged,
                  (std::vector<DocResult>{DocResult::success("a", "1-x"), refusal, DocResult::success("c", "1-y")}));
        EXPECT_EQ(out.written,
                  (std::vector<DocResult>{DocResult::success("a", "1-x"), DocResult::success("c", "1-y")}));
    }
    {  // same count in another order: still paired by position
        std::vector<PreparedResult> prepared{PreparedResult::accept("a", std::nullopt),
                                             PreparedResult::accept("b", std::nullopt)};
        // Because the counts agree, the ids are not compared, and merged begins with b although a
        // was prepared first.
        auto out = bulk_results_to_doc_results(prepared,
                                               {DocResult::success("b", "1-y"), DocResult::success("a", "1-x")}, true);
        EXPECT_EQ(out.merged.front().id, "b");
    }
    std::vector<PreparedResult> two{PreparedResult::accept("a", "3-r"), PreparedResult::accept("b", std::nullopt)};
    {  // fewer results: by id; new edits drop the unanswered document
        // One result for two accepted entries: position no longer says whose it is, so the id
        // decides. The last argument, true for new edits, makes a drop out.
        auto out = bulk_results_to_doc_results(two, {DocResult::success("b", "1-y")}, true);
        EXPECT_EQ(out.merged, (std::vector<DocResult>{DocResult::success("b", "1-y")}));
        EXPECT_EQ(out.written, out.merged);
    }
    {  // replicated edits report the unanswered document as written with its own revision
        // With false, silence counts as success: a is reported with the 3-r it was prepared with,
        // at its prepared place before b.
        auto out = bulk_results_to_doc_results(two, {DocResult::success("b", "1-y")}, false);
        EXPECT_EQ(out.merged, (std::vector<DocResult>{DocResult::success("a", "3-r"), DocResult::success("b", "1-y")}));
        EXPECT_EQ(out.written, out.merged);
    }
    {  // a second result for one id goes to the end
        std::vector<PreparedResult> one{PreparedResult::accept("a", std::nullopt), PreparedResult::refuse(refusal)};
        // Three results face one accepted entry, so pairing is by id. The first a fills the
        // accepted place and the refusal follows; 2-x and the unmatched z make up the total of
        // four. written holds the three store results without the refusal.
        auto out = bulk_results_to_doc_results(
            one, {DocResult::success("a", "1-x"), DocResult::success("a", "2-x"), DocResult::success("z", "1-z")},
            true);
        ASSERT_EQ(out.merged.size(), 4u);
        EXPECT_EQ(out.merged[0].rev, "1-x");
        EXPECT_EQ(out.merged[1], refusal);
        EXPECT_EQ(out.written.size(), 3u);
    }
}
