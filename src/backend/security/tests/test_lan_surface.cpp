// The LAN surface and the keyless paths, decided on the policy of the row the router matched for the path.
#include "backend/security/lan_surface.hpp"
#include "route_fixture.hpp"

#include <dorvikdb/server/router.hpp>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace tezgaro::backend::security;

// Built on the first call and shared by the tests after it. The tables are const, so no test can
// change what another one matches.
const fixture::HubRoutes& routes() {
    static const fixture::HubRoutes tables;
    return tables;
}

// Matched on the raw path and decided on the decoded one, as the head check does.
bool lan_allows(const char* method, const char* path) {
    // The decoded path below is kept by value, since the Context it is asked from is a temporary
    // that is gone after that statement.
    const auto head = dorvikdb::server::Request::make(method, path);
    // The server's one decoding of the path, as the head check reads it.
    const auto decoded = dorvikdb::server::Context{}.decoded_path(head);
    // A path that cannot be decoded is closed whatever the table would match. Otherwise the
    // matched row's policy is applied to the decoded spelling.
    return decoded && lan_surface_allows(routes().match(head.method, head.path), head.method, *decoded);
}

bool is_public(const char* method, const char* path) {
    // Takes the same steps as lan_allows but asks a narrower question, whether the request is
    // served without any key. GET /_tezgaro/handshake shows the difference: open to the LAN, yet
    // not public.
    const auto head = dorvikdb::server::Request::make(method, path);
    // The server's one decoding of the path, as the head check reads it.
    const auto decoded = dorvikdb::server::Context{}.decoded_path(head);
    return decoded && is_public_request(routes().match(head.method, head.path), head.method, *decoded);
}

// Pins the surface row by row, closed entries as well as open ones. A new route that a terminal
// needs is given its policy in the route tables and a row here.
TEST(SecuritySurface, LanCallerReachesOnlyTheRowsOpenToIt) {
    // Some pairs differ by one detail. HEAD does not follow from GET: it is open on / but not on
    // the handshake. One trailing slash is accepted after /alldata or an attachment, but not after
    // a plain document. An empty or dot segment inside a path closes it. Below _local, sync-1 can
    // be read and written, while names starting with pos-guard- are closed to both.
    const struct {
        const char* method;
        const char* path;
        bool allowed;
    } cases[] = {
        {"GET", "/", true},
        {"HEAD", "/", true},
        {"POST", "/", false},
        {"GET", "//", false},
        {"GET", "/kitchen/app.js", true},
        {"HEAD", "/kitchen", true},
        {"POST", "/_tezgaro/kitchen/pair", true},
        {"GET", "/_tezgaro/handshake", true},
        // No row serves these: no policy, closed.
        {"GET", "/_tezgaro/handshake/", false},
        {"GET", "/_tezgaro/handshake//", false},
        {"GET", "/_tezgaro/no-such-endpoint", false},
        {"GET", "/alldata/doc/", false},
        {"HEAD", "/_tezgaro/handshake", false},
        {"GET", "//_tezgaro/handshake", false},
        {"POST", "/_tezgaro/terminals", true},
        {"GET", "/_tezgaro/terminals", false},
        {"DELETE", "/_tezgaro/terminals/t1", false},
        {"PUT", "/_tezgaro/inpos", false},
        {"GET", "/_tezgaro/inpos", true},
        {"POST", "/_tezgaro/telemetry/errors", true},
        {"POST", "/_tezgaro/telemetry/other", false},
        {"POST", "/_tezgaro/kitchen/pairing-codes", false},
        {"GET", "/_tezgaro/kitchen/devices", false},
        {"GET", "/alldata", true},
        {"GET", "/alldata/", true},
        {"HEAD", "/alldata", true},
        {"PUT", "/alldata", false},
        {"DELETE", "/alldata", false},
        {"POST", "/alldata", false},
        {"GET", "/alldata/_changes", true},
        {"POST", "/alldata/_changes", true},
        {"POST", "/alldata/_all_docs", true},
        {"GET", "/alldata/_bulk_get", false},
        {"POST", "/alldata/_bulk_get", true},
        {"POST", "/alldata/_bulk_docs", true},
        {"POST", "/alldata/_revs_diff", true},
        {"GET", "/alldata/doc", true},
        {"PUT", "/alldata/doc", true},
        {"HEAD", "/alldata/doc", true},
        {"DELETE", "/alldata/doc", false},
        {"PATCH", "/alldata/doc", false},
        {"TRACE", "/alldata/doc", false},
        {"GET", "/alldata/_design/x", false},
        {"GET", "/alldata/_design", false},
        {"POST", "/alldata/_find", false},
        {"GET", "/alldata/_security", false},
        {"POST", "/alldata/_purge", false},
        {"GET", "/alldata/.", false},
        {"GET", "/alldata/..", false},
        {"GET", "/alldata/doc/att.png", true},
        {"HEAD", "/alldata/doc/dir/att.png", true},
        {"PUT", "/alldata/doc/att.png", false},
        {"DELETE", "/alldata/doc/att.png", false},
        {"GET", "/alldata/_design/x/att", false},
        {"GET", "/alldata/doc//att", false},
        {"GET", "/alldata/doc/../att", false},
        {"GET", "/alldata/../doc/att", false},
        {"GET", "/alldata/doc/att/", true},
        {"GET", "/alldata//doc", false},
        {"GET", "/alldata/_local", false},
        {"GET", "/alldata/_local/", false},
        {"GET", "/alldata/_local/sync-1", true},
        {"PUT", "/alldata/_local/sync-1/", true},
        {"GET", "/alldata/_local/a/b", true},
        {"GET", "/alldata/_local/a//b", false},
        {"GET", "/alldata/_local/a/..", false},
        {"GET", "/alldata/_local/..", false},
        {"GET", "/alldata/_local//x", false},
        {"GET", "/alldata/_local/pos-guard-closed-days", false},
        {"PUT", "/alldata/_local/pos-guard-x", false},
        {"DELETE", "/alldata/_local/sync-1", false},
        {"GET", "/other/doc", false},
        {"GET", "/_session", false},
        {"GET", "/_all_dbs", false},
        {"GET", "/_uuids", false},
        {"GET", "/_utils", false},
    };
    // Compared for equality, so a row that becomes open by accident fails just as one that becomes
    // closed. EXPECT lets the remaining rows run, and the message names the method and path that
    // differ.
    for (const auto& c : cases) {
        EXPECT_EQ(lan_allows(c.method, c.path), c.allowed) << c.method << " " << c.path;
    }
}

// A path is public only in the exact form its row has: the ticket status needs POST, an id that is
// not empty and no trailing slash. The pairing endpoints must be on the list because a device has
// no key before it has paired.
TEST(SecuritySurface, PublicRowsIncludeNeitherHeadOfTheApiNorAnEmptyTicketId) {
    // The path with dots after /kitchen counts as public through the kitchen row, which its raw
    // spelling matches; matching does not collapse the dots into /alldata. /kitchenx is not
    // public, since the prefix has to end at a segment boundary.
    const struct {
        const char* method;
        const char* path;
        // Shares its name with the function above without hiding it in the loop, as the member is
        // reached only through c.
        bool is_public;
    } cases[] = {
        {"GET", "/kitchen", true},
        {"HEAD", "/kitchen/", true},
        {"GET", "/kitchen/../alldata/_all_docs", true},
        {"POST", "/kitchen/x", false},
        {"GET", "/kitchenx", false},
        {"GET", "/_tezgaro/kitchen/me", true},
        {"GET", "/_tezgaro/kitchen/me/", false},
        {"HEAD", "/_tezgaro/kitchen/me", false},
        {"GET", "/_tezgaro/kitchen/tickets", true},
        {"GET", "/_tezgaro/kitchen/printers", true},
        {"POST", "/_tezgaro/kitchen/printers", false},
        {"POST", "/_tezgaro/kitchen/pair", true},
        {"GET", "/_tezgaro/kitchen/pair", false},
        {"POST", "/_tezgaro/kitchen/tickets/t1/status", true},
        {"POST", "/_tezgaro/kitchen/tickets/t1/status/", false},
        {"POST", "/_tezgaro/kitchen/tickets//status", false},
        {"POST", "/_tezgaro/kitchen/tickets/status", false},
        {"GET", "/_tezgaro/kitchen/tickets/t1/status", false},
        {"POST", "/_tezgaro/kitchen/pairing-codes", false},
        {"GET", "/_tezgaro/kitchen/devices", false},
        {"POST", "/_tezgaro/pair", true},
        {"POST", "/_tezgaro/pair/", false},
        {"GET", "/_tezgaro/handshake", false},
        {"GET", "/alldata", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_public(c.method, c.path), c.is_public) << c.method << " " << c.path;
    }
}

TEST(SecuritySurface, SegmentsKeepEmptyOnesAndInspectedWritesAreTheThreeWriteShapes) {
    // Slashes at either end are dropped, but a doubled one inside leaves an empty segment. The
    // checks can therefore tell /alldata//x from /alldata/x and refuse it.
    EXPECT_EQ(path_segments("/alldata//x/"), (PathSegments{"alldata", "", "x"}));
    // A path of nothing but slashes, like an empty one, gives a single empty segment and not an
    // empty list, so there is a first segment to look at.
    EXPECT_EQ(path_segments("///"), (PathSegments{""}));
    EXPECT_EQ(path_segments(""), (PathSegments{""}));
    // The shapes are a PUT of a document, a PUT below _local at any depth, and a POST to
    // _bulk_docs with or without a trailing slash. An attachment is not inspected, nor is
    // _all_docs, whose POST body is only a list of keys.
    const struct {
        const char* method;
        const char* path;
        bool inspected;
    } cases[] = {
        {"PUT", "/alldata/doc", true},          {"PUT", "/alldata/_local/x", true},
        {"PUT", "/alldata/_local/x/y", true},   {"POST", "/alldata/_bulk_docs", true},
        {"POST", "/alldata/_bulk_docs/", true}, {"PUT", "/alldata/doc/att", false},
        {"POST", "/alldata/_all_docs", false},  {"GET", "/alldata/doc", false},
        {"PUT", "/other/doc", false},           {"PUT", "/alldata", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_inspected_write(c.method, c.path), c.inspected) << c.method << " " << c.path;
    }
}

}  // namespace

namespace {

using namespace tezgaro::backend::security;

// Uses the tables the hub itself registers rather than the fixture's, so a policy missing from a
// real row shows up here.
TEST(SecuritySurface, APathNoRowOfTheHubServesHasNoPolicyAndATagForAMissingRowFailsTheBuild) {
    // The hub's own tables: a kitchen path no row serves is neither public nor open.
    dorvikdb::server::RouteTable hub;
    // Empty inputs are enough: the rows are only matched, and no handler is called.
    hub.add(tezgaro::backend::hub_routes({}));
    dorvikdb::server::RouteTable documents;
    documents.add(dorvikdb::server::build_routes());
    tezgaro::backend::tag_document_routes(documents);
    // The document server's table is asked only when the hub has no such path at all. Any other
    // outcome, such as a known path with the wrong method, stays the hub's answer and does not
    // fall through.
    const auto match = [&](const dorvikdb::server::Request& head) {
        auto found = hub.match(head.method, head.path);
        return found.outcome == dorvikdb::server::RouteMatch::Outcome::NoPath ? documents.match(head.method, head.path)
                                                                              : found;
    };
    // Both paths resemble real kitchen endpoints, so they would be let in if a /_tezgaro/kitchen
    // prefix were enough. They contain no escapes, which lets one string serve as both the raw and
    // the decoded path.
    for (const auto& [method, path] :
         {std::pair{"GET", "/_tezgaro/kitchen/settings"}, {"POST", "/_tezgaro/kitchen/tickets/t1/notes"}}) {
        const auto head = dorvikdb::server::Request::make(method, path);
        EXPECT_FALSE(is_public_request(match(head), method, path)) << method << " " << path;
        EXPECT_FALSE(lan_surface_allows(match(head), method, path)) << method << " " << path;
    }
    // The counterpart to the loop above: the keyless endpoints must be public in the real tables.
    // The t1 only fills the id parameter; no such ticket has to exist.
    for (const auto& [method, path] : {std::pair{"POST", "/_tezgaro/pair"},
                                       {"POST", "/_tezgaro/kitchen/pair"},
                                       {"GET", "/_tezgaro/kitchen/me"},
                                       {"GET", "/_tezgaro/kitchen/tickets"},
                                       {"GET", "/_tezgaro/kitchen/printers"},
                                       {"POST", "/_tezgaro/kitchen/tickets/t1/status"},
                                       {"GET", "/kitchen/app.js"}}) {
        const auto head = dorvikdb::server::Request::make(method, path);
        EXPECT_TRUE(is_public_request(match(head), method, path)) << method << " " << path;
    }

    // With only the row for / present, the other rows the tagging looks for are missing. It has to
    // throw, so that a renamed or removed route stops the hub from being built instead of leaving
    // a row without its policy.
    dorvikdb::server::RouteTable lacking;
    lacking.add(dorvikdb::server::Route{.method = "GET", .pattern = "/", .handler = fixture::stub});
    EXPECT_THROW(tezgaro::backend::tag_document_routes(lacking), std::logic_error);
}

}  // namespace
