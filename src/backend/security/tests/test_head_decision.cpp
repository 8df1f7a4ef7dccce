// The head decision over peer, method, path, key and origin: what leaves at once, who passes as whom, and
// which body limit the till then holds.
#include "backend/security/lan_write_body.hpp"
#include "head_check.hpp"
#include "route_fixture.hpp"

#include <dorvikdb/server/peer_endpoint.hpp>

#include "common/hex.hpp"
#include "common/time.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace tezgaro::backend::security;
using dorvikdb::server::Request;
namespace ip = boost::asio::ip;

// SECRET goes into the state as it stands, KEY only as a hash; the two must differ, because the
// table expects different results for them from the LAN.
constexpr std::string_view SECRET = "till-secret-0123456789abcdef";
constexpr std::string_view KEY = "paired-terminal-key-K";
constexpr std::string_view WEBVIEW = "https://tezgaro.localhost";

// The state behind each decision here: one till secret and one paired terminal, t1.
SecurityState make_state() {
    SecurityState state{.terminal_secret = std::make_shared<const std::string>(SECRET),
                        .terminal_registry = std::make_shared<tezgaro::backend::TerminalRegistrySlot>()};
    // The registry holds the hex SHA-256 of the key, so a presented key has to be hashed before it
    // can match. With KEY itself stored here, the rows that pass with WITH_KEY would be refused.
    state.terminal_registry->registry.terminals()["t1"] = {.keyHash = common::sha256_hex(KEY),
                                                           .lastSeen = common::now_ms()};
    return state;
}

using Fields = std::vector<std::pair<std::string, std::string>>;

// A decision flattened to what the table compares. The defaults mean "passes on, as nobody, with
// no limit and no inspection", so a row names only the members that differ.
struct Outcome {
    int status = 0;    // 0: passes on
    std::string user;  // who it passes as
    // Empty when the decision reports no limit, which is not the same as 0, the limit expected for
    // the keyless GET and HEAD rows under the kitchen paths.
    std::optional<std::size_t> body_limit;
    bool inspect = false;
};

// Builds a request head from its parts, matches its route and runs the check on both. No body is
// supplied, so the result rests on the head and the peer alone.
fixture::HeadChecked decide(const Fields& fields, std::string_view method, std::string_view target,
                            const std::optional<ip::tcp::endpoint>& peer) {
    // Built on the first call and shared by all later ones, in each test that calls decide. A case
    // must therefore not rely on a fresh state.
    static const auto check = security_head_check(std::make_shared<const SecurityState>(make_state()));
    static const fixture::HubRoutes routes;
    Request head = Request::make(std::string(method), target);
    for (const auto& [name, value] : fields) head.headers.add(name, value);
    // The check receives the matched route beside the head, since whether a request may pass
    // depends on the handler it would reach. A missing peer is handed on as nullopt, not replaced
    // by a default address.
    return fixture::head_check(check, head, routes.match(head.method, head.path),
                               peer ? std::optional(dorvikdb::server::peer_address(*peer)) : std::nullopt);
}

// An answer means the request ends at its head, so only the status is kept and the rest stays at
// the defaults. That is why a refusal row needs nothing but a status.
Outcome outcome_of(const fixture::HeadChecked& decision) {
    if (decision.answer) return {.status = decision.answer->status};
    const auto& user = decision.context.user;
    // A user without a name gives an empty string, the same as no user, and so fails a row that
    // expects primary or satellite.
    return {.user = user ? user->name.value_or("") : "",
            .body_limit = decision.body_limit(),
            .inspect = decision.inspects_body()};
}

// Turning both sides into text gives one comparison and a readable failure. A satellite with limit
// 0 becomes "0 satellite 0"; a 401 becomes "401", two spaces and "-", because the user is empty.
std::string describe(const Outcome& o) {
    return std::to_string(o.status) + " " + o.user + " " + (o.body_limit ? std::to_string(*o.body_limit) : "-") +
        (o.inspect ? " inspect" : "");
}

enum class Caller { local, lan, any };

// Expands a caller into the peers a row is tried with. Both conditions exclude the opposite kind,
// so any takes both branches and yields six peers, while local and lan yield three each.
std::vector<std::optional<ip::tcp::endpoint>> peers(Caller caller) {
    std::vector<std::optional<ip::tcp::endpoint>> out;
    const auto add = [&](const char* address) {
        out.emplace_back(ip::tcp::endpoint(ip::make_address(address), 50000));
    };
    if (caller != Caller::lan) {
        for (const char* a : {"127.8.9.10", "::ffff:127.0.0.1", "::1"}) add(a);
    }
    if (caller != Caller::local) {
        for (const char* a : {"::127.0.0.1", "198.18.0.2"}) add(a);
        // A connection whose peer is unknown is held to the LAN rules, the narrower ones.
        out.emplace_back(std::nullopt);
    }
    return out;
}

const std::pair<std::string, std::string> WITH_SECRET{"X-Pairing-Key", std::string(SECRET)};
const std::pair<std::string, std::string> WITH_KEY{"X-Pairing-Key", std::string(KEY)};

// The peer, not the kind of key, decides the user: WITH_KEY passes as primary from loopback and as
// satellite from the LAN. A 401 means no accepted key on a path that needs one; a 403 means the
// key was accepted but the LAN may not use that method and path.
TEST(SecurityHead, PeerMethodPathKeyTable) {
    constexpr std::size_t INSPECTED = INSPECTED_BODY_LIMIT;
    // Leaves limit and inspection at their defaults, so a row that expects it also asserts that
    // the till's request gets neither.
    const Outcome PRIMARY{.user = "primary"};
    const Outcome SATELLITE{.user = "satellite"};
    const Outcome REFUSED_KEY{.status = 401};
    const Outcome REFUSED_SURFACE{.status = 403};
    const struct {
        Caller caller;
        const char* method;
        // The raw target, with escapes and query. Escapes matter: /%61lldata/doc passes with a
        // key, yet /%6Bitchen/x is refused without one although it decodes to a kitchen path.
        const char* target;
        // A key may come in X-Pairing-Key or after "Bearer " in Authorization. Lower-case "bearer"
        // is refused, and an X-Pairing-Key with non-ASCII bytes does not stop a valid
        // Authorization from counting.
        Fields fields;
        Outcome expected;
    } cases[] = {
        // Preflight: anyone, any path, no key.
        {Caller::any, "OPTIONS", "/alldata/_design/x", {}, {.status = 204}},
        {Caller::any, "OPTIONS", "/%zz", {{"Origin", "https://evil.example"}}, {.status = 204}},
        // No key, or a key nobody holds.
        {Caller::any, "GET", "/_tezgaro/handshake", {}, REFUSED_KEY},
        {Caller::any, "GET", "/", {}, REFUSED_KEY},
        {Caller::any, "GET", "/alldata", {{"X-Pairing-Key", "wrong"}}, REFUSED_KEY},
        {Caller::any, "GET", "/alldata", {{"X-Pairing-Key", ""}}, REFUSED_KEY},
        {Caller::any, "GET", "/alldata", {{"Authorization", "bearer " + std::string(KEY)}}, REFUSED_KEY},
        {Caller::any, "GET", "/alldata?x=1", {{"X-Forwarded-For", "127.0.0.1"}}, REFUSED_KEY},
        // The secret counts only from the till itself; a paired key from anywhere.
        {Caller::local, "GET", "/alldata", {WITH_SECRET}, PRIMARY},
        {Caller::lan, "GET", "/alldata", {WITH_SECRET}, REFUSED_KEY},
        {Caller::local, "GET", "/alldata", {{"X-Pairing-Key", std::string(SECRET) + "x"}}, REFUSED_KEY},
        {Caller::local, "GET", "/alldata", {WITH_KEY}, PRIMARY},
        {Caller::lan, "GET", "/alldata", {WITH_KEY}, SATELLITE},
        {Caller::lan,
         "GET",
         "/alldata",
         {{"X-Pairing-Key", "k\xc3\xa7"}, {"Authorization", "Bearer " + std::string(KEY)}},
         SATELLITE},
        // Keyless requests: only the public paths, only on their keyless routes.
        {Caller::local, "POST", "/_tezgaro/pair", {}, PRIMARY},
        {Caller::lan, "POST", "/_tezgaro/pair", {}, SATELLITE},
        {Caller::lan, "POST", "/_tezgaro/pair/", {}, REFUSED_KEY},
        {Caller::lan, "GET", "/_tezgaro/pair", {}, REFUSED_KEY},
        {Caller::lan, "POST", "/_tezgaro/kitchen/pair", {}, SATELLITE},
        {Caller::lan, "POST", "/_tezgaro/kitchen/tickets/t1/status", {}, SATELLITE},
        {Caller::lan, "POST", "/_tezgaro/kitchen/tickets//status", {}, REFUSED_KEY},
        {Caller::lan, "GET", "/_tezgaro/kitchen/me", {}, {.user = "satellite", .body_limit = 0}},
        {Caller::lan, "HEAD", "/_tezgaro/kitchen/me", {}, REFUSED_KEY},
        {Caller::lan, "POST", "/_tezgaro/kitchen/pairing-codes", {}, REFUSED_KEY},
        {Caller::local, "GET", "/kitchen/app.js", {}, {.user = "primary", .body_limit = 0}},
        {Caller::lan, "HEAD", "/kitchen", {}, {.user = "satellite", .body_limit = 0}},
        {Caller::lan, "GET", "/kitchen/../alldata/_all_docs", {}, {.user = "satellite", .body_limit = 0}},
        {Caller::any, "GET", "/kitchen%2F..%2Falldata/_all_docs", {}, REFUSED_KEY},
        {Caller::any, "GET", "/%6Bitchen/x", {}, REFUSED_KEY},
        // The LAN surface.
        {Caller::lan, "DELETE", "/alldata/x", {WITH_KEY}, REFUSED_SURFACE},
        {Caller::local, "DELETE", "/alldata/x", {WITH_KEY}, PRIMARY},
        {Caller::lan, "GET", "/alldata/_design/x", {WITH_KEY}, REFUSED_SURFACE},
        {Caller::lan, "GET", "/alldata/%5Fdesign/x", {WITH_KEY}, REFUSED_SURFACE},
        {Caller::lan, "GET", "/alldata/_local/pos-guard-closed-days", {WITH_KEY}, REFUSED_SURFACE},
        {Caller::lan, "POST", "/alldata", {WITH_KEY}, REFUSED_SURFACE},
        {Caller::lan, "GET", "/_tezgaro/terminals", {WITH_KEY}, REFUSED_SURFACE},
        {Caller::lan, "POST", "/_tezgaro/terminals", {WITH_KEY}, SATELLITE},
        {Caller::lan, "GET", "/_tezgaro/handshake", {WITH_KEY}, SATELLITE},
        {Caller::lan, "PATCH", "/_tezgaro/inpos", {WITH_KEY}, REFUSED_SURFACE},
        {Caller::local, "PATCH", "/_tezgaro/inpos", {WITH_SECRET}, PRIMARY},
        {Caller::lan, "GET", "/alldata/%zz", {WITH_KEY}, REFUSED_SURFACE},
        {Caller::local, "GET", "/alldata/%zz", {WITH_SECRET}, PRIMARY},
        {Caller::lan, "GET", "/alldata/%C3", {WITH_KEY}, REFUSED_SURFACE},
        // Decoded and raw views must name the same handler.
        {Caller::lan, "GET", "/alldata/%5Flocal/x", {WITH_KEY}, REFUSED_SURFACE},
        {Caller::lan, "GET", "/alldata/doc/receipt.bin", {WITH_KEY}, SATELLITE},
        {Caller::lan, "PUT", "/alldata/doc/receipt.bin", {WITH_KEY}, REFUSED_SURFACE},
        {Caller::lan, "GET", "/alldata/_design/x/receipt.bin", {WITH_KEY}, REFUSED_SURFACE},
        {Caller::lan, "GET", "/alldata%2Fx", {WITH_KEY}, REFUSED_SURFACE},
        {Caller::lan, "GET", "/alldata/_local/a%2Fb", {WITH_KEY}, SATELLITE},
        {Caller::lan, "GET", "/alldata/kitchen%2F", {WITH_KEY}, REFUSED_SURFACE},
        {Caller::lan, "GET", "/%2Falldata", {WITH_KEY}, REFUSED_SURFACE},
        {Caller::lan, "POST", "/_tezgaro/kitchen/tickets/a%2Fb/status", {}, REFUSED_KEY},
        {Caller::lan, "GET", "/alldata/_changes?feed=continuous", {WITH_KEY}, SATELLITE},
        {Caller::lan, "GET", "/%61lldata/doc", {WITH_KEY}, SATELLITE},
        // Inspected writes: read whole, up to 50 MiB.
        {Caller::lan,
         "PUT",
         "/alldata/doc",
         {WITH_KEY},
         {.user = "satellite", .body_limit = INSPECTED, .inspect = true}},
        {Caller::lan,
         "PUT",
         "/alldata/_local/sync",
         {WITH_KEY},
         {.user = "satellite", .body_limit = INSPECTED, .inspect = true}},
        {Caller::lan,
         "POST",
         "/alldata/_bulk_docs",
         {WITH_KEY},
         {.user = "satellite", .body_limit = INSPECTED, .inspect = true}},
        {Caller::lan, "POST", "/alldata/_bulk_get", {WITH_KEY}, SATELLITE},
        {Caller::local, "POST", "/alldata/_bulk_docs", {WITH_SECRET}, PRIMARY},
    };
    for (const auto& c : cases) {
        for (const auto& peer : peers(c.caller)) {
            const auto got = outcome_of(decide(c.fields, c.method, c.target, peer));
            // One row runs for several peers, so the failure message has to name the peer as well
            // as the method and target.
            const std::string where = std::string(c.method) + " " + c.target + " from " +
                (peer ? peer->address().to_string() : std::string("no peer"));
            EXPECT_EQ(describe(got), describe(c.expected)) << where;
        }
    }
}

// Each refusal is asked for twice, from the web view and from a foreign origin. Status and body
// must be the same both times; only the CORS headers may differ.
TEST(SecurityHead, RefusalsCarryTheTableBodyAndCorsForTheWebViewOrigin) {
    // A LAN peer is needed: from loopback the DELETE with a paired key would pass and there would
    // be no answer to look at.
    const std::optional<ip::tcp::endpoint> lan(ip::tcp::endpoint(ip::make_address("198.18.0.2"), 50000));
    const Fields webview{{"Origin", std::string(WEBVIEW)}};
    const struct {
        const char* method;
        const char* target;
        Fields fields;
        uint16_t status;
        std::string body;
    } cases[] = {
        {"GET",
         "/alldata",
         {},
         401,
         R"({"error":"unauthorized","reason":"Geçerli bir terminal eşleştirme anahtarı gerekli (X-Pairing-Key başlığı)."})"},
        {"DELETE",
         "/alldata/x",
         {WITH_KEY},
         403,
         R"({"error":"lan_surface_restricted","reason":"lan_surface_restricted: bu uç LAN istemcilerine kapalıdır."})"},
        {"OPTIONS", "/anything", {}, 204, ""},
    };
    for (const auto& c : cases) {
        for (bool from_webview : {true, false}) {
            Fields fields = c.fields;
            fields.emplace_back("Origin", from_webview ? std::string(WEBVIEW) : "https://evil.example");
            const auto decision = decide(fields, c.method, c.target, lan);
            // Stops the test here, because the next line dereferences the answer.
            ASSERT_TRUE(decision.answer) << c.target;
            const auto& reply = *decision.answer;
            EXPECT_EQ(reply.status, c.status);
            EXPECT_EQ(reply.body, c.body);
            // The 204 has an empty body, so no content type is asked of it.
            if (c.status != 204) {
                EXPECT_EQ(reply.headers.get("content-type"), "application/json");
            }
            // For the foreign origin the header must be absent, not merely hold another value.
            EXPECT_EQ(reply.headers.get("access-control-allow-origin"),
                      from_webview ? std::optional<std::string_view>(WEBVIEW) : std::nullopt);
            EXPECT_EQ(reply.headers.contains("access-control-allow-headers"), from_webview);
        }
    }
}

// The secret is presented in both headers a key can come in, from a LAN peer where it is not
// accepted. It must then appear neither in the body nor in a header value of the refusal.
TEST(SecurityHead, RefusalNeverCarriesThePresentedKey) {
    const std::optional<ip::tcp::endpoint> lan(ip::tcp::endpoint(ip::make_address("198.18.0.2"), 50000));
    const auto decision =
        decide({WITH_SECRET, {"Authorization", "Bearer " + std::string(SECRET)}}, "GET", "/alldata", lan);
    ASSERT_TRUE(decision.answer);
    EXPECT_EQ(decision.answer->body.find(SECRET), std::string::npos);
    for (const auto& [name, value] : decision.answer->headers.fields())
        EXPECT_EQ(value.find(SECRET), std::string::npos);
}

}  // namespace
