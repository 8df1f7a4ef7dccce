// Error replies: the database error table, the names of bad requests, the normalising of framework replies.
#include <dorvikdb/server/errors.hpp>

#include <boost/json/parse.hpp>

#include <gtest/gtest.h>

namespace dorvikdb::server {
namespace {

std::string body_text(const Reply& reply) { return reply.body; }

TEST(ErrorReplies, DbErrorsMapToStatusNameAndReason) {
    struct Case {
        DbError error;
        uint16_t status;
        std::string body;
    };
    const std::vector<Case> cases = {
        {DbError::not_found("missing"), 404, R"({"error":"not_found","reason":"missing"})"},
        {DbError::conflict(), 409, R"({"error":"conflict","reason":"Document update conflict."})"},
        {DbError::bad_request("Document id must not be empty"), 400,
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
        SCOPED_TRACE(c.body);
        const Reply reply = db_error_response(c.error);
        EXPECT_EQ(reply.status, c.status);
        EXPECT_EQ(body_text(reply), c.body);
        EXPECT_EQ(reply.headers.get("content-type"), "application/json");
    }
}

TEST(ErrorReplies, BadRequestNamesComeFromTheReasonsBeginning) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"Invalid value for positive integer: x", "query_parse_error"},
        {"invalid operator: x", "bad_request"},
        {"Invalid operator: $foo", "invalid_operator"},
        {" Invalid operator: $foo", "bad_request"},
        {"Document id must not be empty", "illegal_docid"},
        {"Bad special document member: _x", "doc_validation"},
        {"Selector must be a JSON object, not: 1", "invalid_selector_json"},
        {"anything else", "bad_request"},
    };
    for (const auto& [reason, name] : cases) EXPECT_EQ(bad_request_error_name(reason), name) << reason;
}

TEST(ErrorReplies, NormalisingTurnsPlainFailuresIntoJson) {
    struct Case {
        Reply inner;
        uint16_t status;
        std::string body;
        std::optional<std::string> allow;
    };
    auto with_allow = [](std::string allow) {
        Reply reply = text_reply(405, "");
        reply.headers.set("Allow", std::move(allow));
        return reply;
    };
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
        EXPECT_EQ(out.headers.get("allow"), c.allow);
    }
}

}  // namespace
}  // namespace dorvikdb::server
