// The security hook on the hub's own router in front of a real document server: nothing reaches `alldata`
// without a key, the till's own app reaches all of it, a LAN terminal only its surface.
#include "backend/mod.hpp"
#include "backend/router/request_facts.hpp"
#include "backend/router/route_policy.hpp"
#include "hub_fixture.hpp"

#include "common/testing/coroutines.hpp"

#include <boost/json/parse.hpp>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

using namespace tezgaro::backend::security;
using namespace tezgaro::backend::security::fixture;
namespace server = dorvikdb::server;

// The refusal body is compared as a whole string, so its wording, the order of its members and its
// spacing are all pinned: a change to the hub's message has to be made here too.
constexpr std::string_view NO_KEY =
    R"({"error":"unauthorized","reason":"Geçerli bir terminal eşleştirme anahtarı gerekli (X-Pairing-Key başlığı)."})";

// A concrete path for a route pattern: every parameter a plain value.
std::string path_for(std::string_view pattern) {
    // Literal characters are copied one by one and each brace group is replaced whole, so
    // "/{db}/{id}" becomes "/alldata/p" and "/{db}/{id}/{*rest}" becomes "/alldata/p/p/q".
    std::string out;
    for (std::size_t i = 0; i < pattern.size();) {
        if (pattern[i] != '{') {
            out += pattern[i++];
            continue;
        }
        // Each "{" needs its "}" in the pattern: with none, find gives npos, npos + 1 wraps to 0
        // and the loop starts over from the beginning.
        const std::size_t close = pattern.find('}', i);
        // A star parameter spans segments, so its value holds a slash to exercise that. Only the
        // exact name {db} becomes alldata, which puts the document server's rows on the real
        // database.
        out += pattern[i + 1] == '*' ? "p/q" : (pattern.substr(i, close - i + 1) == "{db}" ? "alldata" : "p");
        i = close + 1;
    }
    return out;
}

// The requests come from the route tables themselves, so a route added later is covered without
// touching this test. A new route that answers without a key has to carry the public_ policy, or
// it is expected to give 401 here.
TEST(SecurityHub, AKeylessLanCallerGets401FromEveryRouteAndUnknownPathBeforeTheDocumentServer) {
    const auto inputs = hub_inputs();
    const auto router = secured_hub(inputs);
    // A copy, because the document server's rows are appended to the hub's own and the router's
    // table has to stay as it is.
    std::vector<server::Route> rows = router->hub->routes().rows();
    for (const auto& row : router->documents->routes().rows()) rows.push_back(row);
    std::vector<std::pair<std::string, std::string>> requests;
    for (const auto& row : rows) {
        const std::string path = path_for(row.pattern);
        // The keyless ones answer for themselves.
        if (tezgaro::backend::policy_of(row).lan == tezgaro::backend::LanClass::public_) continue;
        requests.emplace_back(row.method, path);
    }
    // These paths are not taken from the tables: an unknown endpoint, a broken percent escape, a
    // doubled leading slash. They must get the same status and body as served ones, so that a
    // keyless caller cannot tell which paths exist.
    for (const char* path : {"/nothing", "/alldata/a/b/c", "/_tezgaro/no-such-endpoint", "/%zz", "//alldata"}) {
        requests.emplace_back("GET", path);
        requests.emplace_back("PATCH", path);
    }
    // Keeps the loop below from passing on next to nothing: the fixed paths give 5 x 2 = 10
    // requests, so more than 40 must have come from the route tables.
    ASSERT_GT(requests.size(), 50u);
    for (const auto& [method, path] : requests) {
        const auto reply = common::testing::run(router->app().handle(server::Request::make(method, path)));
        EXPECT_EQ(reply.status, 401) << method << " " << path;
        EXPECT_EQ(reply.body, NO_KEY) << method << " " << path;
    }
}

// Runs over a real connection, with one client for all the requests. Each send is followed by its
// read, since replies arrive in order on that connection and a skipped read would shift every
// later check by one.
TEST(SecurityHub, TheTillsAppReachesTheDocumentServerWithTheSecretAndCorsFollowsTheOrigin) {
    const ServedHub hub(boost::asio::ip::make_address("127.0.0.1"));
    WireClient client(hub.endpoint);
    // A caller on the till's own machine is refused as well when it sends no key: the loopback
    // address alone does not open the database.
    client.send(request_text("GET", "/alldata", ""));
    auto refused = client.read();
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->result_int(), 401);
    EXPECT_EQ(refused->body(), NO_KEY);

    // Extra headers are raw text, each line closed by its own CRLF, so they can be joined with +.
    // Creating a design document takes the till's secret; the LAN surface refuses such paths.
    client.send(request_text("PUT", "/alldata/_design/x", SECRET_HEADER + "Content-Type: application/json\r\n",
                             R"({"views":{}})"));
    auto design = client.read();
    ASSERT_TRUE(design);
    EXPECT_EQ(design->result_int(), 201) << design->body();

    // The origin changes only the CORS headers, not the status: a preflight gets 204 and a GET
    // with the secret gets 200 for both origins. What a foreign origin misses are the
    // Access-Control-Allow headers, without which a browser keeps the reply from the page.
    for (const auto& [origin, allowed] : {std::pair{"tezgaro://localhost", true}, {"https://evil.example", false}}) {
        client.send(request_text("OPTIONS", "/alldata", "Origin: " + std::string(origin) + "\r\n"));
        auto preflight = client.read();
        ASSERT_TRUE(preflight);
        EXPECT_EQ(preflight->result_int(), 204);
        EXPECT_EQ(preflight->base().count("Access-Control-Allow-Methods"), allowed ? 1u : 0u) << origin;
        client.send(request_text("GET", "/alldata", SECRET_HEADER + "Origin: " + std::string(origin) + "\r\n"));
        auto info = client.read();
        ASSERT_TRUE(info);
        EXPECT_EQ(info->result_int(), 200);
        // Looking up a header that is not there gives an empty string, so for the foreign origin
        // this checks that the header is absent or empty.
        EXPECT_EQ(info->base()["Access-Control-Allow-Origin"], allowed ? origin : "") << origin;
    }
}

TEST(SecurityHub, APairedLanTerminalReplicatesButNeitherDeletesNorReadsDesignDocuments) {
    // The hub has to listen on a LAN address that an ordinary machine does not have, so without
    // the variable the test is skipped rather than failed.
    if (std::getenv("LANPEER_NS") == nullptr) GTEST_SKIP() << "runs inside src/testing/lanpeer.sh";
    const ServedHub hub(boost::asio::ip::make_address("198.18.0.1"));
    const std::string json = KEY_HEADER + "Content-Type: application/json\r\n";
    // The rows run in order against one hub: the PUT of order-1 must come before the rows that
    // read, delete or overwrite it. The first row shows that the till's secret is no key for a LAN
    // caller. A deletion is refused in a plain batch but accepted with new_edits false, the form
    // replication uses. The last row sends no key and hides its slashes in escapes, so that it
    // decodes to a path beginning with /kitchen.
    const struct {
        const char* method;
        const char* target;
        std::string headers;
        std::string body;
        int status;
    } cases[] = {
        {"GET", "/alldata", SECRET_HEADER, "", 401},
        {"GET", "/alldata", KEY_HEADER, "", 200},
        {"PUT", "/alldata/order-1", json, R"({"total":5})", 201},
        {"GET", "/alldata/order-1", KEY_HEADER, "", 200},
        {"DELETE", "/alldata/order-1", KEY_HEADER, "", 403},
        {"PUT", "/alldata/order-1", json, R"({"_deleted":true})", 403},
        {"POST", "/alldata/_bulk_docs", json, R"({"docs":[{"_id":"order-1","_deleted":true}]})", 403},
        {"POST", "/alldata/_bulk_docs", json,
         R"({"docs":[{"_id":"order-2","_rev":"1-0123456789abcdef0123456789abcdef","_deleted":true}],"new_edits":false})",
         201},
        {"GET", "/alldata/_design/x", KEY_HEADER, "", 403},
        {"GET", "/alldata/_local/pos-guard-closed-days", KEY_HEADER, "", 403},
        {"GET", "/_tezgaro/terminals", KEY_HEADER, "", 403},
        {"GET", "/kitchen%2F..%2Falldata/_all_docs", "", "", 401},
    };
    // Each case has a connection of its own, so a refusal that closes one cannot disturb the next.
    // The stored documents carry over, as they belong to the hub.
    for (const auto& c : cases) {
        WireClient client(hub.endpoint);
        client.send(request_text(c.method, c.target, c.headers, c.body));
        auto reply = client.read();
        ASSERT_TRUE(reply) << c.target;
        EXPECT_EQ(reply->result_int(), c.status) << c.method << " " << c.target << " " << reply->body();
    }
}

// A paired terminal's lists and feeds leave the design documents out; the till's own app still sees them.
TEST(SecurityHub, APairedLanTerminalReadsNoDesignDocumentThroughListsOrFeeds) {
    if (std::getenv("LANPEER_NS") == nullptr) GTEST_SKIP() << "runs inside src/testing/lanpeer.sh";
    // The till's pass is the control: it shows that the design document really is stored and
    // listed, so its absence in the LAN pass comes from the caller and not from an empty database.
    for (const bool lan : {true, false}) {
        const ServedHub hub(boost::asio::ip::make_address(lan ? "198.18.0.1" : "127.0.0.1"));
        // Put straight into the store, past the router. The text secret-map is a marker to search
        // replies for.
        for (const char* id : {"_design/menu", "order-1"}) {
            ASSERT_TRUE(
                common::testing::run(hub.inputs.local_db.put(id, boost::json::object{{"views", "secret-map"}})));
        }
        const std::string key = lan ? KEY_HEADER : SECRET_HEADER;
        // The escaped keys parameter decodes to ["_design/menu","order-1"], the same list the POST
        // row sends as its body. The longpoll feed starts from 0, and both documents are newer
        // than that, so it has changes to report.
        const struct {
            const char* method;
            const char* target;
            std::string body;
        } cases[] = {
            {"GET", "/alldata/_all_docs?include_docs=true", ""},
            {"GET", "/alldata/_all_docs?keys=%5B%22_design%2Fmenu%22%2C%22order-1%22%5D", ""},
            {"POST", "/alldata/_all_docs", R"({"keys":["_design/menu","order-1"]})"},
            {"GET", "/alldata/_changes?include_docs=true", ""},
            {"GET", "/alldata/_changes?include_docs=true&feed=longpoll&since=0", ""},
        };
        for (const auto& c : cases) {
            WireClient client(hub.endpoint);
            client.send(request_text(c.method, c.target, key + "Content-Type: application/json\r\n", c.body));
            auto reply = client.read();
            ASSERT_TRUE(reply) << c.target;
            EXPECT_EQ(reply->result_int(), 200) << c.target << " " << reply->body();
            // The ordinary document must be in every reply; otherwise an empty listing would pass
            // the checks on the design document.
            EXPECT_NE(reply->body().find("order-1"), std::string::npos) << c.target << " " << reply->body();
            // This looks for the id alone, which an entry reporting the document as missing
            // contains too. That is why it is compared with key_list below and not simply expected
            // to be false.
            const bool design_seen = reply->body().find("_design/menu") != std::string::npos;
            const bool map_seen = reply->body().find("secret-map\"}},") != std::string::npos ||
                reply->body().find("\"_id\":\"_design") != std::string::npos;
            if (lan) {
                EXPECT_FALSE(map_seen) << c.target << " " << reply->body();
                // A key list answers the key it was asked, as missing.
                const bool key_list = std::string_view(c.target).find("keys") != std::string_view::npos ||
                    std::string_view(c.method) == "POST";
                // An equality, so it checks both directions: a listing or feed must not even name
                // the design document, while a key list must still answer for it.
                EXPECT_EQ(design_seen, key_list) << c.target << " " << reply->body();
                if (key_list) {
                    EXPECT_NE(reply->body().find(R"({"error":"not_found","key":"_design/menu"})"), std::string::npos)
                        << reply->body();
                }
            } else {
                EXPECT_TRUE(design_seen) << c.target << " " << reply->body();
            }
        }
    }
}

// One request through the hub's router from `peer`, its reply read whole (a streamed one piece by piece).
boost::asio::awaitable<std::string> exchange(const tezgaro::backend::HubRouter& router, server::Request request,
                                             server::PeerAddress peer) {
    // Follows the order a served connection needs: begin, then the head check, then serve. There
    // is no socket here to supply the caller's address, so it is set on the context before the
    // checks run.
    server::Context context = router.app().begin(request);
    context.peer = peer;
    // The word is not valid JSON, so a refusal here makes the caller's parse throw and the test
    // fail instead of being read as an empty listing.
    if (auto refused = co_await router.app().check_head(request, context)) co_return "refused";
    server::Reply reply = co_await router.app().serve(request, context);
    std::string text = reply.body;
    // The pieces are joined onto the body before anything is searched, so a text cut in two by a
    // piece boundary is still found. An empty optional marks the end of the stream.
    while (reply.stream) {
        auto piece = co_await reply.stream->next();
        if (!piece) break;
        text += *piece;
    }
    co_return text;
}

// Listings longer than a page go out in pieces, and a bulk read names documents by id: neither hands a paired
// terminal a design document (a key list and a bulk read answer it as missing); the till still reads them all.
TEST(SecurityHub, LongListingsAndBulkReadsHandAPairedLanTerminalNoDesignDocument) {
    const tezgaro::backend::HubRouterInputs inputs = hub_inputs();
    const auto router = secured_hub(inputs);
    // More rows than a reply's page, the design documents among the first and in a later page.
    constexpr int DOCS = 1200;
    std::vector<dorvikdb::Document> docs;
    // The inside of a JSON array, without its brackets: _design/menu, then a0000 to a1199, then
    // _design/zz, 1202 keys in all. The request body below adds the brackets.
    std::string keys = R"("_design/menu")";
    for (int i = 0; i < DOCS; ++i) {
        dorvikdb::Document doc;
        doc.id = fmt::format("a{:04}", i);
        doc.body = boost::json::object{{"n", i}};
        docs.push_back(std::move(doc));
        keys += fmt::format(R"(,"a{:04}")", i);
    }
    // In the changes too, one is the first row and one the last.
    for (const char* id : {"_design/menu", "_design/zz"}) {
        // _design/menu goes in at the front and _design/zz at the back, so the batch holds 1202
        // documents with the ordinary ones between them.
        dorvikdb::Document doc;
        doc.id = id;
        doc.body = boost::json::object{{"views", "secret-map"}};
        docs.insert(std::string_view(id) == "_design/menu" ? docs.begin() : docs.end(), std::move(doc));
    }
    ASSERT_TRUE(common::testing::run(inputs.local_db.bulk_docs(std::move(docs), {})));
    keys += R"(,"_design/zz")";
    // No connection is opened from these; they only tell the router which kind of caller is
    // asking.
    const server::PeerAddress lan{.bytes = {198, 18, 0, 2}};
    const server::PeerAddress till{.bytes = {127, 0, 0, 1}};
    const std::string missing_menu = R"({"error":"not_found","key":"_design/menu"})";
    const std::string missing_bulk =
        R"({"docs":[{"error":{"error":"not_found","id":"_design/menu","reason":"missing","rev":""}}],"id":"_design/menu"})";
    // A listing or feed drops both design documents for the LAN, leaving 1200 rows. A key list
    // answers each key it was given, so it keeps 1200 + 2, and the bulk read keeps its 2.
    const struct {
        const char* method;
        std::string target;
        std::string body;
        std::size_t rows;               // rows of the reply, as the LAN terminal reads it
        std::string design_as_missing;  // how it shows the design document asked for, if it was
    } cases[] = {
        {"GET", "/alldata/_all_docs?include_docs=true", "", DOCS, ""},
        {"GET", "/alldata/_changes?include_docs=true", "", DOCS, ""},
        {"POST", "/alldata/_all_docs?include_docs=true", "{\"keys\":[" + keys + "]}", DOCS + 2, missing_menu},
        {"POST", "/alldata/_bulk_get", R"({"docs":[{"id":"_design/menu"},{"id":"a0001"}]})", 2, missing_bulk},
    };
    for (const auto& c : cases) {
        for (const bool from_lan : {true, false}) {
            SCOPED_TRACE(c.target + (from_lan ? " from the LAN" : " from the till"));
            server::Request request = server::Request::make(c.method, c.target, c.body);
            request.headers.add("Content-Type", "application/json");
            request.headers.add("X-Pairing-Key", std::string(from_lan ? KEY : SECRET));
            const std::string text = common::testing::run(exchange(*router, std::move(request), from_lan ? lan : till));
            // Parsing the joined text also proves that it stays one valid document when rows are
            // left out, with no stray comma where a row or a piece ends.
            auto parsed = boost::json::parse(text);
            const auto& rows = parsed.as_object().contains("rows") ? parsed.at("rows") : parsed.at("results");
            // The till sees two rows more only where the LAN's are dropped: 1202 against 1200 for
            // the listing and the feed. Where documents are asked for by id, both callers get the
            // same count.
            EXPECT_EQ(rows.as_array().size(), c.rows + (from_lan || c.design_as_missing.size() ? 0 : 2));
            // An equality again: the marker must be absent for the LAN and present for the till.
            // Each case asks for document bodies, so the till's reply has it.
            EXPECT_EQ(text.find("secret-map") == std::string::npos, from_lan);
            if (from_lan && !c.design_as_missing.empty()) {
                EXPECT_NE(text.find(c.design_as_missing), std::string::npos);
            }
        }
    }
}

}  // namespace

namespace {

// A batch from a satellite on the LAN and from the till itself: its body is read once, in front (the security
// layer's check, the gate's lock), and the document route takes that reading rather than the text again.
TEST(SecurityHub, AWriteBodyIsReadOnceInFrontAndTheRouteTakesThatReading) {
    const tezgaro::backend::HubRouterInputs inputs = hub_inputs();
    // Built from program_hub_layers rather than through secured_hub, because the single reading is
    // shared between the layers and the route.
    const auto router = tezgaro::backend::build_hub_router(inputs, tezgaro::backend::program_hub_layers());
    const server::PeerAddress lan{.bytes = {198, 18, 0, 2}};
    const server::PeerAddress till{.bytes = {127, 0, 0, 1}};
    // Numbers the ids, a1 and b1 in the first batch, a2 and b2 in the second, so that no batch
    // writes to documents of an earlier one in the same store.
    int n = 0;
    for (const auto& [peer, target] : {std::pair{lan, "/alldata/_bulk_docs"}, std::pair{till, "/alldata/_bulk_docs"},
                                       std::pair{lan, "/alldata/_local/checkpoint"}}) {
        const bool bulk = std::string_view(target).ends_with("_bulk_docs");
        ++n;
        server::Request request = server::Request::make(
            bulk ? "POST" : "PUT", target,
            bulk ? R"({"docs":[{"_id":"a)" + std::to_string(n) + R"("},{"_id":"b)" + std::to_string(n) + R"("}]})"
                 : std::string(R"({"last_seq":"3-x"})"));
        request.headers.add("Content-Type", "application/json");
        // The till's address sends the terminal's key here too, so the passes differ only in
        // caller and target.
        request.headers.add("X-Pairing-Key", std::string(KEY));
        server::Context context = router->app().begin(request);
        context.peer = peer;
        ASSERT_FALSE(common::testing::run(router->app().check_head(request, context))) << target;
        const server::Reply reply = common::testing::run(router->app().serve(request, context));
        EXPECT_EQ(reply.status, 201) << target << ": " << reply.body;
        // The context outlives the request so that it can be examined: the mark records that the
        // body was read in front, and the empty body_value that the value did not stay behind
        // unused.
        EXPECT_NE(context.marks & tezgaro::backend::MARK_BODY_READ, 0U) << target;
        EXPECT_FALSE(context.body_value) << target << ": the route read the text again";
    }
}

// The till closes the LAN's writes before a local reset: a satellite then reads but writes nothing to alldata
// until the till opens them again; the till itself writes on, and only it holds the switch.
TEST(SecurityHub, ClosedLanWritesRefuseASatellitesWritesUntilTheTillOpensThem) {
    const tezgaro::backend::HubRouterInputs inputs = hub_inputs();
    const auto router = tezgaro::backend::build_hub_router(inputs, tezgaro::backend::program_hub_layers());
    const server::PeerAddress lan{.bytes = {198, 18, 0, 2}};
    const server::PeerAddress till{.bytes = {127, 0, 0, 1}};
    // The peer alone picks the identity: a first byte of 127 sends the till's secret, any other
    // the terminal's key. Each call has a fresh context, so only the router and its store carry
    // state from one call to the next.
    const auto send = [&](server::PeerAddress peer, std::string method, std::string target, std::string body = {}) {
        server::Request request = server::Request::make(std::move(method), target, std::move(body));
        request.headers.add("Content-Type", "application/json");
        request.headers.add("X-Pairing-Key", std::string(peer.bytes[0] == 127 ? SECRET : KEY));
        server::Context context = router->app().begin(request);
        context.peer = peer;
        // A refusal may come from the head check or from a later layer; both are returned as a
        // plain reply, so the cases need not know which stage answered.
        if (auto refused = common::testing::run(router->app().check_head(request, context))) return *refused;
        return common::testing::run(router->app().serve(request, context));
    };
    const auto closed = send(till, "PUT", "/_tezgaro/lan-writes", R"({"open":false})");
    EXPECT_EQ(closed.status, 200);
    EXPECT_EQ(closed.body, R"({"open":false})");
    // All of these run while writes are closed. The POST to _revs_diff passes because it only asks
    // a question, so the method alone does not decide. The terminal may not open the switch
    // itself, and the till must send a boolean.
    const struct {
        server::PeerAddress peer;
        const char* method;
        std::string target;
        std::string body;
        int status;
    } cases[] = {
        {lan, "PUT", "/alldata/order-1", R"({"total":5})", 503},
        {lan, "POST", "/alldata/_bulk_docs", R"({"docs":[{"_id":"order-2"}]})", 503},
        {lan, "PUT", "/alldata/_local/checkpoint", R"({"last_seq":"3-x"})", 503},
        {lan, "GET", "/alldata/_all_docs", "", 200},
        {lan, "POST", "/alldata/_revs_diff", R"({"order-1":["1-a"]})", 200},
        {lan, "PUT", "/_tezgaro/lan-writes", R"({"open":true})", 403},
        {till, "PUT", "/alldata/order-3", R"({"total":5})", 201},
        {till, "PUT", "/_tezgaro/lan-writes", R"({"open":"yes"})", 400},
    };
    for (const auto& c : cases) {
        const auto reply = send(c.peer, c.method, c.target, c.body);
        EXPECT_EQ(reply.status, c.status) << c.method << " " << c.target << ": " << reply.body;
    }
    // Still closed after the terminal's attempt and the till's malformed value: neither changed
    // the switch.
    EXPECT_EQ(send(lan, "PUT", "/alldata/order-1", R"({"total":5})").body,
              R"({"error":"lan_writes_paused","reason":"Ana kasa verisi sıfırlanıyor: yazma geçici olarak kapalı, )"
              R"(biraz sonra yeniden denenir."})");
    EXPECT_EQ(send(till, "PUT", "/_tezgaro/lan-writes", R"({"open":true})").status, 200);
    // The very request that got 503 above, now accepted, so the switch was the only thing in its
    // way.
    EXPECT_EQ(send(lan, "PUT", "/alldata/order-1", R"({"total":5})").status, 201);
}

}  // namespace
