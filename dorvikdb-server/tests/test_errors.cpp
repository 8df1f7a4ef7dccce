// Error replies: the database error table, the names of bad requests, the normalising of framework replies.
#include <dorvikdb/server/errors.hpp>

#include <boost/json/parse.hpp>

#include <gtest/gtest.h>

namespace dorvikdb::server {
namespace {

// Checks the three functions that build error replies by calling them directly, without an
// application. db_error_response turns a DbError into a reply, error_response does so for a
// ServerError with an optional reason, and normalized_error rewrites a plain reply as JSON with
// "error" and "reason". Literal tables fix the expected statuses and texts, and one loop over
// DB_ERRORS checks that each kind finds its own row.
std::string body_text(const Reply& reply) { return reply.body; }

TEST(ErrorReplies, DbErrorsMapToStatusNameAndReason) {
    struct Case {
        DbError error;
        uint16_t status;
        std::string body;
    };
    // Some factories shape the reason: invalid_rev drops the text it is given, while database and
    // io put a prefix before theirs, so "disk" becomes "io error: disk".
    const std::vector<Case> cases = {
        {DbError::not_found("missing"), 404, R"({"error":"not_found","reason":"missing"})"},
        {DbError::conflict(), 409, R"({"error":"conflict","reason":"Document update conflict."})"},
        {DbError(DbErrorKind::IllegalDocId, "Document id must not be empty"), 400,
         R"({"error":"illegal_docid","reason":"Document id must not be empty"})"},
        {DbError::unauthorized(), 401, R"({"error":"unauthorized","reason":"You are not authorized"})"},
        {DbError::forbidden("no"), 403, R"({"error":"forbidden","reason":"no"})"},
        {DbError::invalid_rev("x"), 400, R"({"error":"bad_request","reason":"Invalid rev format"})"},
        {DbError::missing_id(), 400, R"({"error":"bad_request","reason":"Missing document id"})"},
        {DbError::database_exists("The database could not be created, the file already exists."), 412,
         R"({"error":"file_exists","reason":"The database could not be created, the file already exists."})"},
        {DbError::database("T"), 500, R"({"error":"internal_server_error","reason":"database error: T"})"},
        {DbError::io("disk"), 500, R"({"error":"internal_server_error","reason":"io error: disk"})"},
    };
    for (const auto& c : cases) {
        // Names the failing case, since the assertions are shared by the whole loop.
        SCOPED_TRACE(c.body);
        const Reply reply = db_error_response(c.error);
        EXPECT_EQ(reply.status, c.status);
        EXPECT_EQ(body_text(reply), c.body);
        EXPECT_EQ(reply.headers.get("content-type"), "application/json");
    }
}

// Every row of both tables answers with its own status and name; a row out of place would change a reply.
TEST(ErrorReplies, EveryTableRowAnswersWithItsStatusAndName) {
    // Expected values come from the table itself, so this catches a kind that lands on another row
    // but not a wrong value within a row; the literal cases above cover those.
    for (const auto& row : DB_ERRORS) {
        SCOPED_TRACE(row.name);
        const Reply reply = db_error_response(DbError(row.kind, "r"));
        EXPECT_EQ(reply.status, row.http_status);
        EXPECT_EQ(boost::json::parse(reply.body).at("error").as_string(), row.name);
    }
    // The last field is the default reason, often empty. MissingRev pairs status 409 with the name
    // "not_found", so the name cannot be derived from the status.
    const std::vector<std::tuple<ServerError, uint16_t, std::string, std::string>> server = {
        {ServerError::BadRequest, 400, "bad_request", ""},
        {ServerError::Unauthorized, 401, "unauthorized", ""},
        {ServerError::Forbidden, 403, "forbidden", ""},
        {ServerError::NotFound, 404, "not_found", ""},
        {ServerError::MethodNotAllowed, 405, "method_not_allowed", ""},
        {ServerError::NotAcceptable, 406, "not_acceptable", ""},
        {ServerError::Conflict, 409, "conflict", ""},
        {ServerError::PreconditionFailed, 412, "precondition_failed", ""},
        {ServerError::TooLarge, 413, "too_large", ""},
        {ServerError::BadContentType, 415, "bad_content_type", "Content-Type must be application/json"},
        {ServerError::Unknown, 500, "unknown_error", "Internal Server Error"},
        {ServerError::MissingRev, 409, "not_found", "missing_rev"},
        {ServerError::InvalidBookmark, 400, "invalid_bookmark", ""},
    };
    // A row added to SERVER_ERRORS fails here until it is listed above too.
    ASSERT_EQ(server.size(), std::size(SERVER_ERRORS));
    for (const auto& [kind, status, name, reason] : server) {
        SCOPED_TRACE(name);
        const Reply reply = error_response(kind);
        EXPECT_EQ(reply.status, status);
        EXPECT_EQ(reply.body, R"({"error":")" + name + R"(","reason":")" + reason + R"("})");
        // A given reason replaces the default, also where the default is not empty.
        EXPECT_EQ(boost::json::parse(error_response(kind, "given").body).at("reason").as_string(), "given");
    }
}

TEST(ErrorReplies, NormalisingTurnsPlainFailuresIntoJson) {
    struct Case {
        Reply inner;
        uint16_t status;
        std::string body;
        std::optional<std::string> allow;
    };
    // Builds a 405 reply with an Allow header as a router might leave it, unsorted and with
    // repeats.
    auto with_allow = [](std::string allow) {
        Reply reply = text_reply(405, "");
        reply.headers.set("Allow", std::move(allow));
        return reply;
    };
    // 422 becomes 400 and its text loses the line break. "PUT, GET,GET" is sorted and freed of
    // repeats, in the header and in the reason. 413 and 415 ignore their own text. Empty text
    // gives the standard phrase of the status, or "error" for 499, which has none; the
    // 70000-character text also gives way to the phrase. Other statuses keep their number but take
    // a general name: "bad_request" for 499 and "unknown_error" for 502.
    const std::vector<Case> cases = {
        {text_reply(422, "bad line\n"), 400, R"({"error":"bad_request","reason":"bad line"})", {}},
        {with_allow("PUT, GET,GET"), 405, R"({"error":"method_not_allowed","reason":"Only GET,PUT allowed"})",
         "GET,PUT"},
        {text_reply(405, ""), 405, R"({"error":"method_not_allowed","reason":"method not allowed"})", {}},
        {text_reply(404, ""), 404, R"({"error":"not_found","reason":"Not Found"})", {}},
        {text_reply(413, "too big"), 413, R"({"error":"too_large","reason":"the request entity is too large"})", {}},
        {text_reply(415, "x"),
         415,
         R"({"error":"bad_content_type","reason":"Content-Type must be application/json"})",
         {}},
        {text_reply(502, ""), 502, R"({"error":"unknown_error","reason":"Bad Gateway"})", {}},
        {text_reply(499, ""), 499, R"({"error":"bad_request","reason":"error"})", {}},
        {text_reply(400, std::string(70000, 'x')), 400, R"({"error":"bad_request","reason":"Bad Request"})", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        const Reply out = normalized_error(c.inner);
        EXPECT_EQ(out.status, c.status);
        EXPECT_EQ(out.body, c.body);
        // An empty optional means that the reply must have no Allow header at all.
        EXPECT_EQ(out.headers.get("allow"), c.allow);
    }
}

}  // namespace
}  // namespace dorvikdb::server
