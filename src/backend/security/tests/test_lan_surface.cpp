// The LAN surface and the keyless kitchen paths, decided on the decoded path.
#include "backend/security/lan_surface.hpp"
#include "backend/security/public_paths.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace tezgaro::backend::security;

TEST(SecuritySurface, LanCallerReachesOnlyTheListedPaths) {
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
        {"GET", "/_tezgaro/handshake/", true},
        {"GET", "/_tezgaro/handshake//", true},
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
        {"GET", "/alldata/doc/att.png", false},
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
        {"GET", "", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(lan_surface_allows(c.method, c.path), c.allowed) << c.method << " " << c.path;
    }
}

TEST(SecuritySurface, KitchenPublicPathsIncludeNeitherHeadOfTheApiNorAnEmptyTicketId) {
    const struct {
        const char* method;
        const char* path;
        bool is_public;
    } cases[] = {
        {"GET", "/kitchen", true},
        {"HEAD", "/kitchen/", true},
        {"GET", "/kitchen/../alldata/_all_docs", true},
        {"POST", "/kitchen/x", false},
        {"GET", "/kitchenx", false},
        {"GET", "/_tezgaro/kitchen/me", true},
        {"GET", "/_tezgaro/kitchen/me/", true},
        {"HEAD", "/_tezgaro/kitchen/me", false},
        {"GET", "/_tezgaro/kitchen/tickets", true},
        {"GET", "/_tezgaro/kitchen/printers", true},
        {"POST", "/_tezgaro/kitchen/printers", false},
        {"POST", "/_tezgaro/kitchen/pair", true},
        {"GET", "/_tezgaro/kitchen/pair", false},
        {"POST", "/_tezgaro/kitchen/tickets/t1/status", true},
        {"POST", "/_tezgaro/kitchen/tickets/t1/status/", true},
        {"POST", "/_tezgaro/kitchen/tickets//status", false},
        {"POST", "/_tezgaro/kitchen/tickets/status", false},
        {"GET", "/_tezgaro/kitchen/tickets/t1/status", false},
        {"POST", "/_tezgaro/kitchen/pairing-codes", false},
        {"GET", "/_tezgaro/kitchen/devices", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_kitchen_public_path(c.method, c.path), c.is_public) << c.method << " " << c.path;
    }
}

TEST(SecuritySurface, SegmentsKeepEmptyOnesAndInspectedWritesAreTheThreeWriteShapes) {
    using Segments = std::vector<std::string_view>;
    EXPECT_EQ(path_segments("/alldata//x/"), (Segments{"alldata", "", "x"}));
    EXPECT_EQ(path_segments("///"), (Segments{""}));
    EXPECT_EQ(path_segments(""), (Segments{""}));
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
