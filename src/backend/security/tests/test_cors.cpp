// The CORS headers: the web view's origins only, byte for byte, replacing or removing what inner layers wrote.
#include "backend/security/cors.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

using namespace tezgaro::backend::security;
using dorvikdb::server::Headers;

// Each row gives the Origin values in the order they are added and the result expected from
// allowed_origin. The match is on the whole string and case-sensitive: a trailing slash, an
// upper-case scheme, an explicit :443 or a leading space gives nullopt. When a request has two
// Origin fields the first decides, so an allowed value in second place does not help.
TEST(SecurityCors, OnlyTheWebViewOriginsByteForByteAreAllowed) {
    const struct {
        std::vector<std::string> origins;
        std::optional<std::string> allowed;
    } cases[] = {
        {{"tezgaro://localhost"}, "tezgaro://localhost"},
        {{"http://tezgaro.localhost"}, "http://tezgaro.localhost"},
        {{"https://tezgaro.localhost"}, "https://tezgaro.localhost"},
        {{"https://tezgaro.localhost/"}, std::nullopt},
        {{"HTTPS://tezgaro.localhost"}, std::nullopt},
        {{"https://tezgaro.localhost:443"}, std::nullopt},
        {{" tezgaro://localhost"}, std::nullopt},
        {{"http://localhost"}, std::nullopt},
        {{"null"}, std::nullopt},
        {{"https://evil.example", "tezgaro://localhost"}, std::nullopt},
        {{"tezgaro://localhost", "https://evil.example"}, "tezgaro://localhost"},
        {{}, std::nullopt},
    };
    for (const auto& c : cases) {
        Headers headers;
        for (const auto& origin : c.origins) headers.add("Origin", origin);
        const auto got = allowed_origin(headers);
        // The result is copied into an optional string so both sides compare by value, and an
        // absent origin stays distinct from an empty one.
        EXPECT_EQ(got ? std::optional<std::string>(*got) : std::nullopt, c.allowed)
            << (c.origins.empty() ? "" : c.origins[0]);
    }
}

// Holds a different value for each of the five headers apply_cors_headers writes, plus two fields
// it must leave alone.
Headers inner_reply_headers() {
    Headers headers;
    headers.add("Content-Type", "application/json");
    // Lower case on purpose: the replacement has to find the name whatever its case, or the
    // wildcard would survive beside the new value.
    headers.add("access-control-allow-origin", "*");
    headers.add("Access-Control-Allow-Credentials", "false");
    headers.add("Access-Control-Allow-Methods", "PATCH");
    headers.add("Access-Control-Allow-Headers", "X-Other");
    headers.add("Access-Control-Expose-Headers", "ETag");
    headers.add("Vary", "Accept-Encoding");
    return headers;
}

// The fields are compared as an ordered list, so untouched ones must keep their place and the five
// new ones follow. Vary is replaced, not merged: Accept-Encoding is gone.
TEST(SecurityCors, AllowedOriginGetsTheFiveHeadersInOrderReplacingInnerValues) {
    Headers headers = inner_reply_headers();
    apply_cors_headers(headers, "tezgaro://localhost");
    using Fields = std::vector<std::pair<std::string, std::string>>;
    EXPECT_EQ(headers.fields(),
              (Fields{{"Content-Type", "application/json"},
                      {"Access-Control-Expose-Headers", "ETag"},
                      {"Access-Control-Allow-Origin", "tezgaro://localhost"},
                      {"Vary", "Origin"},
                      {"Access-Control-Allow-Credentials", "true"},
                      {"Access-Control-Allow-Methods", "GET, POST, PUT, DELETE, OPTIONS, HEAD"},
                      {"Access-Control-Allow-Headers",
                       "Content-Type, Authorization, X-Requested-With, Accept, Origin, X-Pairing-Key"}}));
}

// Without an allowed origin nothing is added and the four Allow headers go, so an inner wildcard
// cannot open the reply to a foreign page.
TEST(SecurityCors, ForeignOriginLosesTheInnerAllowHeadersButKeepsVary) {
    Headers headers = inner_reply_headers();
    apply_cors_headers(headers, std::nullopt);
    using Fields = std::vector<std::pair<std::string, std::string>>;
    EXPECT_EQ(headers.fields(),
              (Fields{{"Content-Type", "application/json"},
                      {"Access-Control-Expose-Headers", "ETag"},
                      {"Vary", "Accept-Encoding"}}));
}

}  // namespace
