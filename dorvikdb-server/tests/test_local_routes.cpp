// Local documents: the "0-N" revisions of the write, the read's form, deletion, and the guard's own documents.
#include "document_fixture.hpp"

#include <dorvikdb/validate.hpp>

#include <gtest/gtest.h>

namespace dorvikdb::server {
namespace {

using namespace testing;
namespace json = boost::json;

// The string is copied out before the parsed body, a temporary, is destroyed at the end of the
// expression.
std::string rev_of(const Reply& reply) { return std::string(body_of(reply).at("rev").as_string()); }

// The new revision is computed from what the request sends, never from what is stored: the query
// `rev` first, then the body's `_rev`, else 0, plus one. Since no conflict is raised, each case
// below can write over the same document without reading it first.
TEST(LocalPut, RevisionIsTheSentCounterPlusOne) {
    TestApp t(lan_config());
    // The path names the document, so the body's `_id` of "_local/else" loses to "cp". A
    // `_deleted` of false leaves this an ordinary write.
    const Reply first =
        t.call("PUT", "/alldata/_local/cp", R"({"_id":"_local/else","_deleted":false,"x":1})", {{"Host", "localhost"}});
    ASSERT_EQ(first.status, 201) << first.body;
    EXPECT_EQ(first.body, R"({"id":"_local/cp","ok":true,"rev":"0-1"})");
    // The slash inside the document id is escaped as %2F in Location, while the reply's `id` keeps
    // it plain.
    EXPECT_EQ(first.headers.get("Location"), "http://localhost/alldata/_local%2Fcp");
    // What is stored: the body without `_id` and `_deleted`, with the new `_rev`.
    EXPECT_EQ(common::json::to_string(*run(t.adapter->get_local("cp"))), R"({"_rev":"0-1","x":1})");

    struct Case {
        std::string query, body, rev;
    };
    // With both revisions sent, the query wins: 0-5 gives 0-6 although the body says 0-9. A `_rev`
    // that is not a string counts as none sent. "%2B5" decodes to "+5", and the sign is accepted.
    // 18446744073709551614 is the last counter that can still grow within 64 bits. `_deleted` as
    // the string "true" is no deletion, so that case writes.
    const std::vector<Case> cases = {
        {"", R"({"x":2})", "0-1"},  // no revision: 0-1 again, over what is stored
        {"?rev=0-5", R"({"_rev":"0-9"})", "0-6"},
        {"", R"({"_rev":"0-9"})", "0-10"},
        {"", R"({"_rev":7})", "0-1"},
        {"?rev=0-%2B5", "{}", "0-6"},
        {"?rev=0-18446744073709551614", "{}", "0-18446744073709551615"},
        {"", R"({"_deleted":"true","_rev":"0-0"})", "0-1"},
    };
    for (const auto& c : cases) {
        const Reply reply = t.call("PUT", "/alldata/_local/cp" + c.query, c.body);
        EXPECT_EQ(reply.status, 201) << c.query << c.body;
        EXPECT_EQ(rev_of(reply), c.rev) << c.query << c.body;
    }
    // The last case sent `_deleted` and `_rev` alone. The first is stripped and the second
    // replaced, so nothing remains of the earlier bodies: a write replaces the document and does
    // not merge into it.
    EXPECT_EQ(common::json::to_string(*run(t.adapter->get_local("cp"))), R"({"_rev":"0-1"})");
}

// The document written first acts as a witness: after the refusals it must still hold `keep` and
// revision 0-1.
TEST(LocalPut, RefusalsStoreNothing) {
    TestApp t(lan_config());
    ASSERT_EQ(t.call("PUT", "/alldata/_local/cp", R"({"keep":1})").status, 201);
    // The counter needs at least one digit, a leading "0-", no minus sign, no trailing letters and
    // a value below 2^64. An empty `rev` is refused and not taken as absent. The last case shows
    // that a deletion has its revision parsed too, although it does not use the number.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"?rev=0-", "{}"},   {"?rev=0-%2B", "{}"},    {"?rev=1-3", "{}"},
        {"?rev=0--3", "{}"}, {"?rev=0-3a", "{}"},     {"?rev=0-18446744073709551616", "{}"},
        {"?rev=", "{}"},     {"", R"({"_rev":"x"})"}, {"?rev=0-x", R"({"_deleted":true})"},
    };
    for (const auto& [query, body] : cases) {
        EXPECT_EQ(error_of(t.call("PUT", "/alldata/_local/cp" + query, body)), "bad_request: Invalid rev format")
            << query << body;
    }
    // This is the largest 64-bit counter, so it parses; it is adding one that fails, hence a
    // different message from the one for 18446744073709551616 above.
    EXPECT_EQ(error_of(t.call("PUT", "/alldata/_local/cp?rev=0-18446744073709551615", "{}")),
              "bad_request: Local revision cannot be incremented past 0-18446744073709551615");
    EXPECT_EQ(error_of(t.call("PUT", "/alldata/_local/cp", "[]")), "bad_request: Document must be a JSON object");
    // The body is not JSON, yet the answer is about the database: its name is looked up first, and
    // it is case-sensitive.
    EXPECT_EQ(error_of(t.call("PUT", "/AllData/_local/cp", "nonsense")), "not_found: Database does not exist.");
    EXPECT_EQ(error_of(t.call("PUT", "/alldata/_local/cp?rev=0-1&rev=0-2", "{}")),
              "bad_request: Failed to deserialize query string: duplicate field `rev`");
    EXPECT_EQ(common::json::to_string(*run(t.adapter->get_local("cp"))), R"({"_rev":"0-1","keep":1})");
    // The limit refuses writes only: the deletion goes through.
    EXPECT_EQ(t.call("PUT", "/alldata/_local/cp?rev=0-18446744073709551615", R"({"_deleted":true})").status, 200);
}

TEST(LocalRoutes, ReadAndDelete) {
    TestApp t(lan_config());
    // Writing through the adapter bypasses the route, so the store can hold an `_id` and a `_rev`
    // that a PUT would not leave there. The read overwrites `_id` from the path but returns the
    // string "7-x" unchanged.
    ASSERT_TRUE(run(t.adapter->put_local("a/b", json::parse(R"({"_id":"zz","_rev":"7-x","Up":1,"low":2})"))));
    const Reply read = t.call("GET", "/alldata/_local/a/b");
    ASSERT_EQ(read.status, 200);
    EXPECT_EQ(read.body, R"({"Up":1,"_id":"_local/a/b","_rev":"7-x","low":2})");
    // A `_rev` that is not a string reads as 0-1, and a stored value that is not an object reads
    // as an empty document, so the reply has the same form for all four.
    for (const char* stored : {R"({"_rev":5})", R"({"_rev":null})", "[1]", R"("text")"}) {
        ASSERT_TRUE(run(t.adapter->put_local("odd", json::parse(stored))));
        EXPECT_EQ(t.call("GET", "/alldata/_local/odd").body, R"({"_id":"_local/odd","_rev":"0-1"})") << stored;
    }
    // A path with a slash is one local document, written and deleted as such.
    const Reply written = t.call("PUT", "/alldata/_local/x/y", "{}");
    EXPECT_EQ(body_of(written).at("id"), "_local/x/y");
    EXPECT_TRUE(run(t.adapter->get_local("x/y")));

    // The query and If-Match name different revisions and neither is compared with the stored
    // "7-x": deletion of a local document is unconditional. The second DELETE then finds nothing
    // and answers 404.
    const Reply removed = t.call("DELETE", "/alldata/_local/a/b?rev=0-3", "", {{"If-Match", "\"0-4\""}});
    EXPECT_EQ(removed.status, 200);
    EXPECT_EQ(removed.body, R"({"id":"_local/a/b","ok":true,"rev":"0-0"})");
    EXPECT_EQ(error_of(t.call("DELETE", "/alldata/_local/a/b")), "not_found: missing");
    EXPECT_EQ(error_of(t.call("GET", "/alldata/_local/a/b")), "not_found: missing");
    EXPECT_EQ(error_of(t.call("GET", "/other/_local/x/y")), "not_found: Database does not exist.");
    // Deleting by PUT answers 0-0, also for a name never written.
    EXPECT_EQ(t.call("PUT", "/alldata/_local/never", R"({"_deleted":true})").body,
              R"({"id":"_local/never","ok":true,"rev":"0-0"})");
    ASSERT_EQ(t.call("DELETE", "/alldata").status, 200);
    // "x/y" was written above and never deleted, so this answer comes from the database being gone
    // and not from a missing document.
    EXPECT_EQ(error_of(t.call("GET", "/alldata/_local/x/y")), "not_found: Database does not exist.");
}

// Keeps "_local/own-*" to administrators, as the business-day guard keeps its documents.
class OwnLocals final : public Validator {
public:
    std::string name() const override { return "own"; }
    // Accepts every ordinary document, so a refusal in the test below can come only from
    // check_local_write.
    DbResult<void> validate(const Document&, const std::optional<Document>&, ValidationRequest&) override {
        co_return std::expected<void, DbError>{};
    }
    // The id arrives with its "_local/" prefix, which the comparison relies on. An administrator
    // passes for all ids, and other callers for those outside "_local/own-".
    std::expected<void, DbError> check_local_write(std::string_view id, const UserCtx& user) const override {
        if (id.starts_with("_local/own-") && !user.is_admin()) return std::unexpected(DbError::forbidden("ours"));
        return {};
    }
};

TEST(LocalRoutes, ValidatorsKeepTheirOwnLocalDocuments) {
    // The test keeps its own handle on the store so that it can look at the document directly,
    // without passing through the routes or the validator.
    auto adapter = dorvikdb::testing::memory_adapter();
    TestApp t(lan_config());
    t.adapter = adapter;
    t.app = build_app(Database(adapter).with_validator(std::make_shared<OwnLocals>()), alldata_config());
    ASSERT_EQ(t.call("PUT", "/alldata/_local/own-state", "{}").status, 201);  // the administrator
    // The caller changes only after the administrator has created the document; otherwise the
    // setup would itself be refused.
    act_as(t, LAN_USER);
    const std::vector<std::pair<std::string, std::string>> refused = {
        {"PUT", "/alldata/_local/own-state"},
        {"PUT", "/alldata/_local/own-state?rev=0-1"},
        {"DELETE", "/alldata/_local/own-state"},
        {"PUT", "/alldata/_local%2Fown-state"},  // through the document route
        {"DELETE", "/alldata/_local%2Fown-state?rev=0-1"},
    };
    for (const auto& [method, target] : refused) {
        // The PUT body asks for deletion, so a request that got through by either method would
        // remove the document, and the lookup after the loop would notice.
        const Reply reply = t.call(method, target, method == "PUT" ? R"({"_deleted":true})" : "");
        EXPECT_EQ(reply.status, 403) << method << " " << target;
        EXPECT_EQ(error_of(reply), "forbidden: ours") << method << " " << target;
    }
    EXPECT_TRUE(run(adapter->get_local("own-state")));
    // Checkpoints stay open to every caller that may write, and the guard's documents stay readable.
    EXPECT_EQ(t.call("PUT", "/alldata/_local/_replication-1", "{}").status, 201);
    EXPECT_EQ(t.call("DELETE", "/alldata/_local/_replication-1").status, 200);
    EXPECT_EQ(t.call("GET", "/alldata/_local/own-state").status, 200);
}

}  // namespace
}  // namespace dorvikdb::server
