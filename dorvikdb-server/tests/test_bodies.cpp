// Request bodies: content types, nesting up to the document limit, broken JSON, and the URLs of written
// resources.
#include "support.hpp"

#include <common/json_deep.hpp>
#include "extract/extract.hpp"

#include <boost/asio/detached.hpp>

#include <gtest/gtest.h>

namespace dorvikdb::server {
namespace {

// Checks how request bodies are admitted and decoded: which content types pass, how nesting is
// measured, where the depth limit falls, and which error wins when a body is both too deep and
// broken. The helper builds the input for that: `nested(2)` is `[[1]]`, and an inner text such as
// `1,` breaks the JSON without changing its depth. Decoding is a coroutine, which the tests either
// run to its end one at a time or start many times on one io_context. The last test covers how
// Location URLs are built from request headers.
std::string nested(std::size_t depth, std::string_view inner = "1") {
    return std::string(depth, '[') + std::string(inner) + std::string(depth, ']');
}

Headers with_type(std::string type) {
    Headers headers;
    headers.add("Content-Type", std::move(type));
    return headers;
}

TEST(ContentType, GeneralAndStrictTests) {
    struct Case {
        const char* type;
        bool json;
        bool strict;
    };
    // The general test accepts parameters, any letter case and a `+json` suffix, while the strict
    // one refuses the suffix. Types that merely begin with `application/json` pass neither.
    const std::vector<Case> cases = {
        {"application/json", true, true},
        {"Application/JSON; charset=utf-8", true, true},
        {"application/vnd.couch+json", true, false},
        {"application/json5", false, false},
        {"application / json", false, false},
        {"text/json", false, false},
        {"application/jsonx", false, false},
        {"application/json\x01", false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_json_content_type(with_type(c.type)), c.json) << c.type;
        // The strict check returns an error or nothing, so an empty result means accepted and is
        // negated here.
        EXPECT_EQ(!require_json_content_type(with_type(c.type)).has_value(), c.strict) << c.type;
    }
    EXPECT_FALSE(is_json_content_type(Headers{}));
    EXPECT_TRUE(require_json_content_type(Headers{}).has_value());
}

TEST(NestingDepth, CountsOutsideStringsOnly) {
    // In the fifth row the brackets stand inside strings: `\"` does not end a string, but the
    // quote after `\\` does. In the sixth, closing brackets with nothing open do not push the
    // count below zero, so the `{` after them still gives 1.
    const std::vector<std::pair<std::string, std::size_t>> cases = {
        {"", 0},
        {"5", 0},
        {"[]", 1},
        {R"({"a":[1]})", 2},
        {R"(["[[[[", "\"[[", "\\"])", 1},
        {"]]]]{", 1},
        {nested(1500), 1500},
    };
    for (const auto& [text, depth] : cases) EXPECT_EQ(common::json::measure_depth(text), depth) << text.substr(0, 40);
}

TEST(DeepBodies, DecodeUpToTheDocumentLimit) {
    const ServerState state(nullptr, "alldata", nullptr);
    auto decode = [&](const std::string& body) {
        return dorvikdb::testing::run(decode_deep_json_body(state, body, REQUEST_ENVELOPE_ALLOWANCE));
    };
    // The limit is 1000 levels for a document, and the envelope allowance adds two, so 1002 passes
    // and 1003 is refused. The message names the document limit, not the sum.
    for (std::size_t depth : {1u, 127u, 128u, 1002u}) {
        auto decoded = decode(nested(depth));
        ASSERT_TRUE(decoded) << depth << ": " << decoded.error().message();
        EXPECT_EQ(common::json::to_string(*decoded), nested(depth));
    }
    const std::string too_deep = "bad request: Document nesting exceeds the maximum depth of 1000";
    EXPECT_EQ(decode(nested(1003)).error().message(), too_deep);
    // This body is broken as well as too deep, and the depth is what gets reported. At 200 levels
    // the same defect is reported as invalid JSON.
    EXPECT_EQ(decode(nested(1500, "1,")).error().message(), too_deep);
    EXPECT_EQ(decode(nested(200, "1,")).error().message(), "bad request: invalid UTF-8 JSON");
    EXPECT_EQ(decode(nested(200) + "x").error().message(), "bad request: invalid UTF-8 JSON");
    EXPECT_EQ(decode("{\"a\":1} x").error().message(), "bad request: invalid UTF-8 JSON");
    // Brackets within a string value do not count, so 5000 of them pass.
    EXPECT_TRUE(decode(R"({"a":")" + std::string(5000, '[') + R"("})"));
}

TEST(DeepBodies, ManyAtOnceAllFinish) {
    const ServerState state(nullptr, "alldata", nullptr);
    boost::asio::io_context io;
    int done = 0;
    for (int i = 0; i < 20; ++i) {
        boost::asio::co_spawn(
            io,
            [&]() -> boost::asio::awaitable<void> {
                auto decoded = co_await decode_deep_json_body(state, nested(900), REQUEST_ENVELOPE_ALLOWANCE);
                if (decoded) ++done;
            },
            boost::asio::detached);
    }
    // All coroutines resume on the thread that calls run, so `done` needs no lock. Once run
    // returns, no work is left and the count is final.
    io.run();
    EXPECT_EQ(done, 20);
}

TEST(DeepBodies, RemoteRepliesHaveTheirOwnMaximum) {
    const ServerState state(nullptr, "alldata", nullptr);
    auto decode = [&](const std::string& text) {
        return dorvikdb::testing::run(decode_deep_json_value(state, text, REMOTE_REPLY_NESTING_LIMIT));
    };
    EXPECT_TRUE(decode(nested(1008)));
    // This limit is passed in by the caller without any envelope allowance, and the message gives
    // the measured depth.
    EXPECT_EQ(decode(nested(1009)).error(), "JSON nested 1009 levels deep exceeds the maximum of 1008");
}

TEST(ResourceUrl, SchemeHostAndEncodedSegments) {
    struct Case {
        std::vector<std::pair<std::string, std::string>> headers;
        std::optional<std::string> location;
    };
    // A usable forwarded host wins over Host and is trimmed; one with a control character is
    // ignored in favour of Host. If no host remains, the location is only a path. The forwarded
    // protocol is compared as a whole here, so the list `HTTPS, http` leaves the scheme at http.
    const std::vector<Case> cases = {
        {{{"host", "10.0.0.5:5984"}}, "http://10.0.0.5:5984/alldata/a%2Fb"},
        {{{"host", "10.0.0.5:5984"}, {"x-forwarded-proto", "HTTPS"}}, "https://10.0.0.5:5984/alldata/a%2Fb"},
        {{{"host", "10.0.0.5:5984"}, {"x-forwarded-proto", "HTTPS, http"}}, "http://10.0.0.5:5984/alldata/a%2Fb"},
        {{{"host", "10.0.0.5:5984"}, {"x-forwarded-host", " 10.0.0.9 "}}, "http://10.0.0.9/alldata/a%2Fb"},
        {{{"host", "  "}}, "/alldata/a%2Fb"},
        {{}, "/alldata/a%2Fb"},
        {{{"x-forwarded-host", "a\x7f"}, {"host", "h"}}, "http://h/alldata/a%2Fb"},
    };
    for (const auto& c : cases) {
        Headers headers;
        for (const auto& [name, value] : c.headers) headers.add(name, value);
        Reply reply;
        // The id `a/b` is a single segment, so its slash becomes `%2F` and does not split the
        // path.
        resource_url(reply, headers, {"alldata", "a/b"});
        EXPECT_EQ(reply.headers.get("location"), c.location);
    }
    // Encoding works on bytes, which makes é two escapes. The tilde is escaped too, while the
    // colon below stays as it is.
    EXPECT_EQ(percent_encode_segment("my doc~1\xC3\xA9"), "my%20doc%7E1%C3%A9");
    EXPECT_EQ(percent_encode_segment("a:b"), "a:b");
    EXPECT_EQ(encode_path({}), "");
}

}  // namespace
}  // namespace dorvikdb::server
