// The LAN write bodies the hub will not pass on, and the ones replication needs to pass.
#include "backend/router/request_facts.hpp"
#include "backend/security/lan_surface.hpp"
#include "backend/security/lan_write_body.hpp"

#include <dorvikdb/server/http.hpp>
#include <dorvikdb/server/router.hpp>

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

using tezgaro::lan_hub::HubError;

// The refusal as the hub reaches it: the head check inspects the body of a LAN write it names (the path is
// decoded already here), the layer reads that body once for every layer and the route, and judges the value.
std::optional<HubError> hub_refusal(std::string_view method, const std::string& path, std::string body) {
    namespace security = tezgaro::backend::security;
    // An empty result thus has two meanings: the body was never looked at, or it was read and
    // accepted.
    if (!security::is_inspected_write(method, path)) return std::nullopt;
    const auto request = dorvikdb::server::Request::make(std::string(method), path, std::move(body));
    // New for each call, so no earlier reading of a body can be found in it.
    dorvikdb::server::Context context;
    return security::check_lan_write_value(method, path, tezgaro::backend::request_json(request, context));
}

// The depth counts brackets around the inner text: nested(2, "1") gives [[1]].
std::string nested(std::size_t depth, const std::string& inner) {
    return std::string(depth, '[') + inner + std::string(depth, ']');
}

// Elements are judged in order and the first refused one names the error: a deletion before a
// design document gives LanBulkDeletion. Within one element the special id is checked first, so a
// deleted design document gives LanBulkSpecialDocument.
TEST(SecurityWriteBody, FirstRefusedElementDecidesAndReplicationMayDelete) {
    const std::string bulk = "/alldata/_bulk_docs";
    // Types are strict. Only the boolean true marks a deletion, so "true" and 1 pass, and only the
    // boolean false in new_edits permits one, so "no" does not. Special ids are refused even with
    // new_edits false, and the slash is part of their prefix: _designx passes. For a single
    // document, valid JSON that is not an object is still LanInvalidJson.
    const struct {
        const char* method;
        std::string path;
        std::string body;
        std::optional<HubError> refusal;
    } cases[] = {
        {"POST", bulk, "{", HubError::LanInvalidJson},
        {"POST", bulk, "", HubError::LanInvalidJson},
        {"POST", bulk, R"({"docs":[]} x)", HubError::LanInvalidJson},
        {"POST", bulk, "[]", HubError::LanInvalidBulkDocs},
        {"POST", bulk, R"({"docs":{}})", HubError::LanInvalidBulkDocs},
        {"POST", bulk, R"({"new_edits":false})", HubError::LanInvalidBulkDocs},
        {"POST", bulk, R"({"docs":[{"_id":"a"},{"_id":"b","_deleted":true}]})", HubError::LanBulkDeletion},
        {"POST", bulk, R"({"docs":[{"_id":"b","_deleted":true}],"new_edits":false})", std::nullopt},
        {"POST", bulk, R"({"docs":[{"_id":"b","_deleted":true}],"new_edits":"no"})", HubError::LanBulkDeletion},
        {"POST", bulk, R"({"docs":[{"_id":"_local/x"}],"new_edits":false})", HubError::LanBulkSpecialDocument},
        {"POST", bulk, R"({"docs":[{"_id":"_design/x"}]})", HubError::LanBulkSpecialDocument},
        {"POST", bulk, R"({"docs":[{"_deleted":true},{"_id":"_design/x"}]})", HubError::LanBulkDeletion},
        {"POST", bulk, R"({"docs":[{"_id":"_design/x","_deleted":true}]})", HubError::LanBulkSpecialDocument},
        {"POST", bulk, R"({"docs":[1,"x",null,{"_id":7},{"_deleted":"true"},{"_deleted":1}]})", std::nullopt},
        {"POST", bulk, R"({"docs":[{"_id":"_designx"},{"_id":"_localx"}]})", std::nullopt},
        // The last of duplicate members counts, as the document server reads it.
        {"POST", bulk, R"({"docs":[{"_deleted":false,"_deleted":true}]})", HubError::LanBulkDeletion},
        {"PUT", "/alldata/doc", R"({"a":1})", std::nullopt},
        {"PUT", "/alldata/doc", "[1]", HubError::LanInvalidJson},
        {"PUT", "/alldata/doc", "nope", HubError::LanInvalidJson},
        {"PUT", "/alldata/doc", R"({"_deleted":true})", HubError::LanDocumentDeletion},
        {"PUT", "/alldata/doc", R"({"_id":"other","_deleted":false})", std::nullopt},
        {"PUT", "/alldata/_local/sync", R"({"last_seq":"1"})", std::nullopt},
        {"PUT", "/alldata/_local/sync/more", R"({"_deleted":true})", HubError::LanLocalDeletion},
        {"PUT", "/alldata/_local/sync", "\"text\"", HubError::LanInvalidJson},
        // Not inspected: passes whatever it holds.
        {"PUT", "/alldata/doc/att.bin", "\x00\xff", std::nullopt},
        {"POST", "/alldata/_all_docs", "{", std::nullopt},
        {"GET", "/alldata/doc", "{", std::nullopt},
    };
    // Comparing the optionals covers both outcomes at once: the right refusal, or none.
    for (const auto& c : cases) {
        EXPECT_EQ(hub_refusal(c.method, c.path, c.body), c.refusal) << c.method << " " << c.path << " " << c.body;
    }
}

TEST(SecurityWriteBody, DeeplyNestedDocumentIsStillInspectedAndTooDeepIsRefused) {
    // The deletion mark stands behind 600 nested arrays, so it is found only if the reader gets
    // through all of them. A reader that gave up earlier would yield LanInvalidJson instead of
    // LanBulkDeletion.
    const std::string deep = nested(600, "1");
    EXPECT_EQ(hub_refusal("POST", "/alldata/_bulk_docs", R"({"docs":[{"a":)" + deep + R"(,"_deleted":true}]})"),
              HubError::LanBulkDeletion);
    // The same depth without a deletion passes, so nesting alone is no reason to refuse.
    EXPECT_EQ(hub_refusal("PUT", "/alldata/doc", R"({"a":)" + deep + "}"), std::nullopt);
    // The limit lies somewhere between the two depths. A body beyond it is refused as invalid and
    // not passed on uninspected.
    EXPECT_EQ(hub_refusal("PUT", "/alldata/doc", R"({"a":)" + nested(5000, "1") + "}"), HubError::LanInvalidJson);
}

}  // namespace
