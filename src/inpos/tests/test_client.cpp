// The pieces every inPOS request shares: query values and the order query, the error text of a failed reply,
// the Authorization value and the decoding of a reply's text.
#include "inpos/client.hpp"
#include "inpos/commands.hpp"

#include "common/record.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>

namespace {

using namespace tezgaro::inpos;

TEST(InposQuery, ValuesAreEncodedBytewise) {
    EXPECT_EQ(percent_encode("ç ı:+/"), "%C3%A7%20%C4%B1%3A%2B%2F");
    EXPECT_EQ(percent_encode("aZ09-._~"), "aZ09-._~");
    EXPECT_EQ(percent_encode("%&=?#"), "%25%26%3D%3F%23");
}

TEST(InposQuery, OrderQueryKeepsItsOrderAndDefaults) {
    const struct {
        OrderFilter filter;
        std::string expected;
    } cases[] = {
        {{}, "pageNumber=1&pageSize=50"},
        {{.status = "Açık çıkış", .pageSize = 20},
         "status=A%C3%A7%C4%B1k%20%C3%A7%C4%B1k%C4%B1%C5%9F&pageNumber=1&pageSize=20"},
        {{.csn = "PAX 1", .status = "s", .no = -3, .matchId = "m+1", .pageNumber = 0, .pageSize = -5},
         "csn=PAX%201&status=s&no=-3&matchId=m%2B1&pageNumber=0&pageSize=-5"},
        {{.no = 9223372036854775807}, "no=9223372036854775807&pageNumber=1&pageSize=50"},
    };
    for (const auto& c : cases) EXPECT_EQ(order_query(c.filter), c.expected);
}

TEST(InposNumbers, TheOrderBodyWritesEveryNumberAsADouble) {
    const std::pair<double, std::string_view> cases[] = {
        {10, "10.0"},
        {12.5, "12.5"},
        {0, "0.0"},
        {-0.0, "-0.0"},
        {1e16, "1e16"},
        {1.5e-7, "1.5e-7"},
        {std::numeric_limits<double>::quiet_NaN(), "null"},
        {std::numeric_limits<double>::infinity(), "null"},
    };
    for (const auto& [number, written] : cases) {
        InposAddOrderRequest body{.matchId = "m", .totalAmount = number, .items = {{.name = "x", .quantity = number}}};
        const std::string json = common::json::encode(body);
        EXPECT_NE(json.find("\"totalAmount\":" + std::string(written) + ","), std::string::npos) << json;
        EXPECT_NE(json.find("\"quantity\":" + std::string(written) + ","), std::string::npos) << json;
    }
}

TEST(InposErrorText, MessageThenDetailThenFallback) {
    const struct {
        uint16_t status;
        std::string_view body, expected;
    } cases[] = {
        {401, R"({"message":"Yetkisiz","detail":"d"})", "Yetkisiz (HTTP 401)"},
        {500, R"({"message":5,"detail":"x"})", "x (HTTP 500)"},
        {500, R"({"detail":"x"})", "x (HTTP 500)"},
        {400, R"({"message":null,"detail":["x"]})", "yedek (HTTP 400)"},
        {500, "", "yedek (HTTP 500)"},
        {502, "<html>Bad Gateway</html>", "yedek (HTTP 502)"},
        {400, R"(["message"])", "yedek (HTTP 400)"},
        {302, R"({"message":""})", " (HTTP 302)"},
    };
    for (const auto& c : cases) EXPECT_EQ(inpos_error_message(c.status, c.body, "yedek"), c.expected) << c.body;
}

TEST(InposAuthorization, BearerIsAddedUnlessPresentExactly) {
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"Bearer abc", "Bearer abc"},
        {"bearer abc", "Bearer bearer abc"},
        {"", "Bearer "},
        {"Bearerabc", "Bearer Bearerabc"},
        {"abc", "Bearer abc"},
    };
    for (const auto& [token, expected] : cases) EXPECT_EQ(bearer_header_value(token), expected);
}

TEST(InposReplyText, DecodedByTheDeclaredCharset) {
    const auto text_of = [](std::string content_type, std::string body) {
        common::http::Response response{.status = 200, .headers = {{"Content-Type", content_type}}, .body = body};
        auto text = reply_text(response);
        return text ? *text : "error: " + text.error();
    };
    EXPECT_EQ(text_of("application/json", "\"\xC3\xA7\""), "\"ç\"");
    EXPECT_EQ(text_of("application/json",
                      "a\xFF"
                      "b"),
              "a\uFFFDb");
    EXPECT_EQ(text_of("text/plain; charset=ISO-8859-9", "\xE7\xFD\xFE"), "çış");
    EXPECT_EQ(text_of("text/plain;Charset=\"windows-1254\"", "\xD0\x81x"), "Ğ\uFFFDx");
    EXPECT_EQ(text_of("text/plain; charset=UTF-8", "\xE2\x82"), "\uFFFD");
    EXPECT_EQ(text_of("text/plain; charset=x-none", "a"), "error: unknown character set x-none");
}

}  // namespace
