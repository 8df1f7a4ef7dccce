// POST /_tezgaro/handover, in-process: every reply of the table.
#include "common/testing/coroutines.hpp"
#include "lan_hub/handover.hpp"
#include "lan_hub/hub_error.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

namespace server = dorvikdb::server;
using namespace tezgaro::lan_hub;

// Runs the handler to its end and returns the reply. With too_large set, a short body stands for
// one whose reading was broken off.
server::Reply post(HubIdentitySlot& slot, std::string body, bool too_large = false) {
    server::Request request = server::Request::make("POST", "/_tezgaro/handover", std::move(body));
    server::Context context;
    context.body_too_large = too_large;
    return common::testing::run(post_handover(slot, request, context));
}

// The generation is compared first and the device id second: against 5/kasa-b, 6/kasa-c wins,
// 5/kasa-b ties and is refused, and 4/kasa-z loses despite its higher id. An id may have 128
// characters but not 129, and a space, a slash or a letter outside ASCII is refused. The
// generation must be a whole number written as one, so 6.0 fails like -6.
TEST(Handover, RepliesByBodyAndKey) {
    const std::string key_129 = std::string(129, 'k');
    const struct {
        std::string body;
        uint16_t status;
        std::string reply;
    } cases[] = {
        {R"({"generation":6,"deviceId":"kasa-c"})", 200,
         R"({"deviceId":"kasa-b","generation":5,"platformDeviceId":null,)"
         R"("supersededBy":{"deviceId":"kasa-c","generation":6}})"},
        {R"({"generation":5,"deviceId":"kasa-b"})", 409,
         R"({"error":"not-newer","reason":"Bildirilen kasa bu kasadan yeni değil."})"},
        {R"({"generation":4,"deviceId":"kasa-z"})", 409,
         R"({"error":"not-newer","reason":"Bildirilen kasa bu kasadan yeni değil."})"},
        {R"({"generation":6,"deviceId":")" + std::string(128, 'k') + R"("})", 200, ""},
        {R"({"generation":6,"deviceId":"Az09-.:_"})", 200, ""},
        {R"({"generation":6,"deviceId":")" + key_129 + R"("})", 400, ""},
        {R"({"generation":6,"deviceId":""})", 400, ""},
        {R"({"generation":6,"deviceId":"kasa c"})", 400, ""},
        {R"({"generation":6,"deviceId":"kasa/c"})", 400, ""},
        {R"({"generation":6,"deviceId":"kasa-\u00e7"})", 400, ""},
        {R"({"generation":-6,"deviceId":"kasa-c"})", 400, ""},
        {R"({"generation":6.0,"deviceId":"kasa-c"})", 400, ""},
        {R"({"deviceId":"kasa-c"})", 400, ""},
        {R"([9,"Z"])", 400, ""},
        {"kasa", 400, ""},
        {"", 400, ""},
    };
    for (const auto& c : cases) {
        // A new slot for each case, as an accepted key would otherwise still be there for the next
        // one.
        HubIdentitySlot slot{.identity = HubIdentity(HubKey{5, "kasa-b"})};
        const server::Reply reply = post(slot, c.body);
        EXPECT_EQ(reply.status, c.status) << c.body.substr(0, 80);
        if (c.status == 200 || c.status == 409) {
            EXPECT_TRUE(reply.is_json()) << c.body.substr(0, 80);
            // An empty expected reply on a 200 row means that the exact body is not compared, only
            // that it is JSON.
            if (!c.reply.empty()) {
                EXPECT_EQ(reply.body, c.reply) << c.body;
            }
        } else {
            EXPECT_EQ(reply.body, "") << c.body.substr(0, 80);
        }
        // Refusals must leave no trace in the slot, whether the body was malformed or the key was
        // not newer.
        EXPECT_EQ(slot.identity.superseded_by().has_value(), c.status == 200) << c.body.substr(0, 80);
    }
}

TEST(Handover, TheBodyLimitIsExactlyOneKibibyte) {
    const std::string head = R"({"generation":6,"deviceId":"kasa-c","pad":")";
    // The 2 leaves room for the closing quote and brace: head has 43 bytes, so 979 x's are added
    // and 43 + 979 + 2 = 1024.
    const std::string at_limit = head + std::string(1024 - head.size() - 2, 'x') + R"("})";
    ASSERT_EQ(at_limit.size(), 1024u);
    HubIdentitySlot slot{.identity = HubIdentity(HubKey{5, "kasa-b"})};
    EXPECT_EQ(post(slot, at_limit).status, 200);
    HubIdentitySlot other{.identity = HubIdentity(HubKey{5, "kasa-b"})};
    // A trailing space means nothing to JSON, so the 1025th byte alone turns the answer into 413.
    EXPECT_EQ(post(other, at_limit + " ").status, 413);
    // A body without a generation would get 400, so 413 here shows that the flag is judged before
    // the content.
    EXPECT_EQ(post(other, "{}", true).status, 413) << "the session stopped reading a longer body";
    EXPECT_FALSE(other.identity.superseded_by());
}

TEST(Handover, TheHandlerRunsOnTheSharedSlot) {
    // A default slot has no current key, so even generation 1 is accepted.
    auto slot = std::make_shared<HubIdentitySlot>();
    const server::Handler handler = handover_handler(slot);
    server::Request request = server::Request::make("POST", "/_tezgaro/handover", R"({"generation":1,"deviceId":"x"})");
    server::Context context;
    EXPECT_EQ(common::testing::run(handler(request, context)).status, 200);
    // Read through the test's own pointer, which shows that the handler changed the shared slot
    // and not a copy.
    EXPECT_EQ(slot->identity.superseded_by(), (HubKey{1, "x"}));
    EXPECT_EQ(hub_error_row(HubError::NotNewer).http_status, 409);
}

}  // namespace
