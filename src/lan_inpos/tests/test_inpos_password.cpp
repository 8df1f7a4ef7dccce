// /_tezgaro/inpos through a small app of its own rows: the limits, the clearing forms and the reply headers.
#include "backend/router/hub_routes.hpp"
#include "common/testing/coroutines.hpp"
#include "lan_inpos/inpos_password.hpp"
#include "lan_inpos/internal_error_private.hpp"

#include <dorvikdb/server/state.hpp>

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

namespace server = dorvikdb::server;
using namespace tezgaro::lan_inpos;

// A complete app around one slot, so each test goes through routing and the reply headers as well
// as the handlers. The handlers share `slot` with this object.
struct InposApp {
    std::shared_ptr<InposPasswordSlot> slot = std::make_shared<InposPasswordSlot>();
    server::App app{server::ServerState(nullptr, "alldata", nullptr), 50 << 20};

    InposApp() { app.routes().add(tezgaro::backend::hub_routes({.inpos = inpos_handlers(slot)})); }

    // Runs the request to its end before returning, so consecutive calls see each other's effect
    // on the slot.
    server::Reply call(std::string method, std::string body = {}) {
        return common::testing::run(
            app.handle(server::Request::make(std::move(method), "/_tezgaro/inpos", std::move(body))));
    }
};

// The password is pasted in unescaped, so it must not contain quotes, backslashes or control
// characters.
std::string password_body(const std::string& password) { return R"({"password":")" + password + R"("})"; }

// An unset password is an explicit null with status 200, not an error or a missing member.
TEST(InposPassword, AnEmptySlotAnswersNullAndIsNeverCached) {
    InposApp hub;
    const server::Reply reply = hub.call("GET");
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, R"({"password":null})");
    EXPECT_EQ(reply.headers.get("cache-control"), "no-store");
    EXPECT_TRUE(reply.is_json());
}

// Each row gives a PUT body, its expected status and what the slot must hold afterwards. The rows
// cover both sides of the limits, the three ways to clear, and bodies of the wrong shape.
TEST(InposPassword, PutStoresClearsOrRefusesLeavingTheOldValue) {
    const std::string at_limit(INPOS_PASSWORD_LIMIT, 'p');
    std::string turkish_at_limit;
    // 512 letters of two bytes make exactly 1024 bytes, which shows that the limit counts bytes:
    // one more "ş" is refused although the text has only 513 characters.
    for (size_t i = 0; i < INPOS_PASSWORD_LIMIT / 2; ++i) turkish_at_limit += "ş";  // 2 bytes each
    // The JSON around the padding takes 25 bytes, so 4072 spaces bring the body to 4097, one over
    // the limit. The password itself is fine, so only the body size can cause the 413.
    const std::string valid_but_long = R"({"password":"x","pad":")" + std::string(4097 - 25, ' ') + R"("})";
    ASSERT_EQ(valid_but_long.size(), 4097u);
    const struct {
        std::string body;
        uint16_t status;
        std::string stored;  // what a GET answers afterwards
    } cases[] = {
        {password_body("  yeni  "), 200, R"({"password":"  yeni  "})"},
        {password_body(at_limit), 200, R"({"password":")" + at_limit + R"("})"},
        {password_body(turkish_at_limit), 200, R"({"password":")" + turkish_at_limit + R"("})"},
        {password_body(at_limit + "p"), 400, R"({"password":"eski"})"},
        {password_body(turkish_at_limit + "ş"), 400, R"({"password":"eski"})"},
        {valid_but_long, 413, R"({"password":"eski"})"},
        {password_body(""), 200, R"({"password":null})"},
        {R"({"password":null})", 200, R"({"password":null})"},
        {"{}", 200, R"({"password":null})"},
        {R"({"password":5})", 400, R"({"password":"eski"})"},
        {R"(["yeni"])", 400, R"({"password":"eski"})"},
        {R"("yeni")", 400, R"({"password":"eski"})"},
        {"yeni", 400, R"({"password":"eski"})"},
        {"", 400, R"({"password":"eski"})"},
    };
    for (const auto& c : cases) {
        // A new app per row, preloaded with "eski": a refused PUT must leave that value, and a
        // clearing PUT has something to clear.
        InposApp hub;
        ASSERT_EQ(hub.call("PUT", password_body("eski")).status, 200);
        const server::Reply put = hub.call("PUT", c.body);
        EXPECT_EQ(put.status, c.status) << c.body.substr(0, 60);
        // Refusals carry no body. The failure message shows only the first 60 bytes, since some
        // bodies run to thousands.
        EXPECT_EQ(put.body, c.status == 200 ? R"({"ok":true})" : "") << c.body.substr(0, 60);
        EXPECT_EQ(hub.call("GET").body, c.stored) << c.body.substr(0, 60);
    }
}

TEST(InposPassword, TheLastPutWins) {
    InposApp hub;
    // The last value is not ASCII, so this also checks that UTF-8 comes back unescaped.
    for (const char* password : {"bir", "iki", "üç"}) ASSERT_EQ(hub.call("PUT", password_body(password)).status, 200);
    EXPECT_EQ(hub.call("GET").body, R"({"password":"üç"})");
}

// The text holds Turkish letters, so the body must pass through byte for byte and the content type
// must name the charset.
TEST(InternalErrorResponse, IsA500WithThePlainText) {
    const server::Reply reply = internal_error_response("yanıt kurulamadı");
    EXPECT_EQ(reply.status, 500);
    EXPECT_EQ(reply.body, "yanıt kurulamadı");
    EXPECT_EQ(reply.headers.get("content-type"), "text/plain; charset=utf-8");
}

}  // namespace
