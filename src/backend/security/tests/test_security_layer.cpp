// The security layer on a small application, as an in-process caller (no peer: a LAN caller) reaches it.
#include "backend/security/lan_write_body.hpp"
#include "security_app.hpp"

#include "common/testing/coroutines.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace security_layer_test {

using namespace tezgaro::backend::security;
using dorvikdb::server::Reply;
using dorvikdb::server::Request;
using Fields = std::vector<std::pair<std::string, std::string>>;

// Hands requests straight to the application's handler, without a socket, and checks both the
// reply and what the handler recorded. `call` builds a request from its parts and returns the
// finished reply. The tests then look at `secured.reached` to learn whether the request came
// through, with which body and as which user. They hold its mutex while they read the body and the
// user.
const std::pair<std::string, std::string> WITH_KEY{"X-Pairing-Key", std::string(fixture::KEY)};

// `fields` is taken by value so that its pairs can be moved into the request. A table row used for
// several calls therefore keeps its own copy.
Reply call(const fixture::SecuredApp& secured, std::string method, std::string_view target, Fields fields,
           std::string body = {}) {
    Request request = Request::make(std::move(method), target, std::move(body));
    for (auto& [name, value] : fields) request.headers.add(std::move(name), std::move(value));
    return common::testing::run(secured.app.handle(std::move(request)));
}

// A bulk body of exactly `size` bytes: one document whose filler string makes up the rest.
std::string bulk_body_of_size(std::size_t size) {
    const std::string head = R"({"docs":[{"_id":"a","f":")";
    const std::string tail = R"("}]})";
    // Head and tail take 29 bytes, so a size of 100 gets 71 filler bytes. A size under 29 would
    // wrap the unsigned subtraction, so callers must ask for at least that.
    return head + std::string(size - head.size() - tail.size(), 'x') + tail;
}

TEST(SecurityLayer, LanWriteBodiesAreCheckedAndPassedOnByteForByte) {
    const fixture::SecuredApp secured;
    // The same deletion is refused as an ordinary bulk write but passes with `new_edits` false.
    // The odd spaces in the accepted `_local` body would be lost if the document were parsed and
    // written out again. The last two rows differ by one byte: the limit itself is still accepted,
    // one more gives 413 with an empty body.
    const struct {
        const char* method;
        const char* target;
        std::string body;
        uint16_t status;
        std::string reply_body;
    } cases[] = {
        {"POST", "/alldata/_bulk_docs", R"({"docs":[{"_id":"a","_deleted":true}]})", 403,
         R"({"error":"lan_surface_restricted","reason":"lan_surface_restricted: LAN uydusu doğrudan toplu silme (_bulk_docs) yapamaz."})"},
        {"POST", "/alldata/_bulk_docs", R"({"docs":[{"_id":"a","_deleted":true}], "new_edits":false})", 200, "{}"},
        {"PUT", "/alldata/doc", "[1]", 403,
         R"({"error":"lan_surface_restricted","reason":"lan_surface_restricted: geçersiz JSON gövdesi."})"},
        {"PUT", "/alldata/_local/sync", R"({"_deleted":true})", 403,
         R"({"error":"lan_surface_restricted","reason":"lan_surface_restricted: LAN uydusu _local belgesini silemez."})"},
        {"PUT", "/alldata/_local/sync", " {\"seq\" : 1} ", 200, "{}"},
        {"POST", "/alldata/_bulk_docs", bulk_body_of_size(INSPECTED_BODY_LIMIT), 200, "{}"},
        {"POST", "/alldata/_bulk_docs", bulk_body_of_size(INSPECTED_BODY_LIMIT + 1), 413, ""},
    };
    for (const auto& c : cases) {
        // One application serves all rows, so a refusal is judged against the count just before
        // its own call, not against zero.
        const int before = secured.reached->count;
        const Reply reply = call(secured, c.method, c.target, {WITH_KEY}, c.body);
        EXPECT_EQ(reply.status, c.status) << c.target << " " << c.body.substr(0, 60);
        EXPECT_EQ(reply.body, c.reply_body) << c.target;
        const std::lock_guard lock(secured.reached->mutex);
        if (c.status == 200) {
            EXPECT_EQ(secured.reached->body, c.body);
            EXPECT_EQ(secured.reached->user, "satellite");
        } else {
            EXPECT_EQ(secured.reached->count, before) << "a refused body reached the handler";
        }
    }
}

TEST(SecurityLayer, EveryReplyKindCarriesCorsForTheWebViewAndNoneForOthers) {
    const fixture::SecuredApp secured;
    // The rows cover a preflight, a missing key, a refused path, a refused body, an oversized body
    // and a served request. A browser hides a cross-origin reply without these headers from the
    // page, so refusals need them as much as successes do. The oversized body is only spaces: its
    // size decides, not its content.
    const struct {
        const char* method;
        const char* target;
        Fields fields;
        std::string body;
        uint16_t status;
    } cases[] = {
        {"OPTIONS", "/alldata", {}, "", 204},
        {"GET", "/alldata", {}, "", 401},
        {"GET", "/alldata/_design/x", {WITH_KEY}, "", 403},
        {"PUT", "/alldata/doc", {WITH_KEY}, R"({"_deleted":true})", 403},
        {"POST", "/alldata/_bulk_docs", {WITH_KEY}, std::string(INSPECTED_BODY_LIMIT + 1, ' '), 413},
        {"GET", "/alldata", {WITH_KEY}, "", 200},
        {"GET", "/alldata/_nothing/here", {WITH_KEY}, "", 403},
    };
    for (const auto& c : cases) {
        // Each row runs with the web view's origin, with a foreign one and with none; the empty
        // string means that no Origin header is sent at all.
        for (const char* origin : {"tezgaro://localhost", "https://evil.example", ""}) {
            Fields fields = c.fields;
            if (*origin != '\0') fields.emplace_back("Origin", origin);
            const Reply reply = call(secured, c.method, c.target, fields, c.body);
            EXPECT_EQ(reply.status, c.status) << c.method << " " << c.target;
            const bool allowed = std::string_view(origin) == "tezgaro://localhost";
            const auto allow_origin = reply.headers.get("access-control-allow-origin");
            // The allowed origin comes back exactly as sent. For the other two the header must be
            // absent, not merely empty.
            EXPECT_EQ(allow_origin, allowed ? std::optional<std::string_view>(origin) : std::nullopt)
                << c.method << " " << c.target << " " << origin;
            EXPECT_EQ(reply.headers.contains("access-control-allow-credentials"), allowed);
            if (c.status == 200) {
                // Only served replies are checked for Vary: it names Origin where the reply was
                // made for the allowed origin, and Accept-Encoding otherwise.
                EXPECT_EQ(reply.headers.get("vary"), allowed ? "Origin" : "Accept-Encoding");
            }
        }
    }
}

TEST(SecurityLayer, AnInProcessCallerHasNoPeerAndIsNeverTheTill) {
    const fixture::SecuredApp secured;
    // The secret alone does not make a caller the till. Without a peer address it gets 401, while
    // the paired terminal key in the same header is served.
    EXPECT_EQ(call(secured, "GET", "/alldata", {{"X-Pairing-Key", std::string(fixture::SECRET)}}).status, 401);
    EXPECT_EQ(call(secured, "GET", "/alldata", {{"X-Pairing-Key", std::string(fixture::KEY)}}).status, 200);
    const std::lock_guard lock(secured.reached->mutex);
    EXPECT_EQ(secured.reached->user, "satellite");
}

}  // namespace security_layer_test
