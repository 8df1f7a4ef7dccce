// The prefilter's reading of stored body bytes: what it hands the test is the listed document cut down to the
// named members, and every record it cannot be sure of (or that the full reading refuses) is let through.
#include "projected_body.hpp"

#include "readers.hpp"

#include <common/json.hpp>

#include <gtest/gtest.h>

namespace dorvikdb {
namespace {

namespace json = boost::json;

constexpr std::string_view ID = "doc";
constexpr std::string_view REV = "1-00000000000000000000000000000001";

struct Seen {
    std::optional<json::value> projection;
    bool decided(std::string_view bytes, std::vector<std::string> members) {
        DocPrefilter filter;
        filter.members = std::move(members);
        filter.test = [this](const json::value& value) {
            projection.emplace(value, json::storage_ptr());  // its own copy: the reader's memory is reused
            return false;
        };
        BodyPrefilter prefilter(filter);
        const bool passed = prefilter.may_pass(ID, REV, bytes);
        EXPECT_EQ(passed, !projection.has_value()) << bytes;
        return !passed;
    }
};

json::object cut_down(const json::object& doc, const std::vector<std::string>& members) {
    json::object out;
    for (const auto& name : members) {
        if (const auto* value = doc.if_contains(name)) out[name] = *value;
    }
    return out;
}

TEST(ProjectedBody, ShowsTheNamedMembersAsTheListedDocument) {
    const struct {
        const char* bytes;
        std::vector<std::string> members;
    } CASES[] = {
        {R"({"data":{"a":1,"b":"x","c":[1,{"d":2}]},"deleted":false})", {"a", "c"}},
        {R"({"deleted":false,"data":{"a":1,"b":"x"}})", {"b", "zz"}},
        // The document's own id and revision, whatever the body holds under those names.
        {R"({"data":{"_id":"other","_rev":"9-x","a":1},"deleted":false})", {"_id", "_rev", "a"}},
        {R"({"data":{"a":{"b":1},"a.b":2},"deleted":false})", {"a.b"}},
        {R"({"data":{"_deleted":true,"a":1},"deleted":false})", {"_deleted"}},
        // A name repeated inside a value: the later one, as the full reading keeps it.
        {R"({"data":{"a":{"x":1,"x":2}},"deleted":false})", {"a"}},
        {R"({"data":{"\u0061":"escaped","b":1},"deleted":false})", {"a"}},
        {R"({"data":{},"deleted":false,"extra":[1,2]})", {"a"}},
    };
    for (const auto& c : CASES) {
        Seen seen;
        ASSERT_TRUE(seen.decided(c.bytes, c.members)) << c.bytes;
        auto full = doc_json_from_stored(ID, REV, c.bytes, false);
        ASSERT_TRUE(full) << c.bytes;
        EXPECT_EQ(common::json::to_string(*seen.projection),
                  common::json::to_string(json::value(cut_down(*full, c.members))))
            << c.bytes;
    }
}

TEST(ProjectedBody, LetsThroughWhatItCannotBeSureOf) {
    const std::string deep = std::string(1100, '[') + std::string(1100, ']');
    const std::string cases[] = {
        R"({"data":{"a":1,"a":2},"deleted":false})",  // repeated name
        R"({"data":{"b":1,"a":2},"deleted":false})",  // out of order
        R"({"data":[1],"deleted":false})",
        R"({"data":"text","deleted":false})",
        // Records the full reading refuses: their error must still be reported.
        R"({"data":{"a":1},"deleted":false}x)",
        R"({"data":{"a":1},"data":{"a":2},"deleted":false})",
        R"({"data":{"a":1}})",
        R"({"data":{"a":1},"deleted":"no"})",
        R"({"data":{"a":1},"deleted":false,"attachments":5})",
        R"({"data":{"a":1,"b":)",
        R"({"data":{"a":1,"b":)" + deep + R"(},"deleted":false})",  // deeper than any stored JSON may be
        R"({"data":{"a":)" + deep + R"(},"deleted":false})",
    };
    for (const auto& bytes : cases) {
        Seen seen;
        EXPECT_FALSE(seen.decided(bytes, {"a"})) << bytes.substr(0, 60);
    }
}

TEST(ProjectedBody, PassesWhatTheTestAccepts) {
    DocPrefilter filter;
    filter.members = {"a"};
    filter.test = [](const json::value& value) { return value.at("a") == 1; };
    BodyPrefilter prefilter(filter);
    EXPECT_TRUE(prefilter.may_pass(ID, REV, R"({"data":{"a":1},"deleted":false})"));
    EXPECT_FALSE(prefilter.may_pass(ID, REV, R"({"data":{"a":2},"deleted":false})"));
    // A projection larger than the reader's buffer.
    const std::string big = R"({"data":{"a":")" + std::string(10000, 'x') + R"("},"deleted":false})";
    EXPECT_FALSE(prefilter.may_pass(ID, REV, big));
    EXPECT_TRUE(prefilter.may_pass(ID, REV, R"({"data":{"a":1,"b":2},"deleted":false})"));
}

TEST(ProjectedBody, RestsAfterAWindowMostlyPassingAndTestsAgainAfter) {
    uint32_t tests = 0;
    DocPrefilter filter;
    filter.members = {"a"};
    filter.test = [&](const json::value& value) {
        ++tests;
        return value.at("a") == 1;
    };
    BodyPrefilter prefilter(filter);
    constexpr std::string_view PASSING = R"({"data":{"a":1},"deleted":false})";
    constexpr std::string_view FAILING = R"({"data":{"a":2},"deleted":false})";
    // A window in which just 5/8 pass keeps the filter on.
    for (uint32_t i = 0; i < BodyPrefilter::WINDOW; ++i)
        prefilter.may_pass(ID, REV, i * 8 < BodyPrefilter::WINDOW * 5 ? PASSING : FAILING);
    EXPECT_FALSE(prefilter.may_pass(ID, REV, FAILING));
    for (uint32_t i = 1; i < BodyPrefilter::WINDOW; ++i) prefilter.may_pass(ID, REV, PASSING);
    EXPECT_EQ(tests, 2 * BodyPrefilter::WINDOW);
    for (uint32_t i = 0; i < BodyPrefilter::REST; ++i) EXPECT_TRUE(prefilter.may_pass(ID, REV, FAILING));
    EXPECT_EQ(tests, 2 * BodyPrefilter::WINDOW);
    EXPECT_FALSE(prefilter.may_pass(ID, REV, FAILING));
    EXPECT_EQ(tests, 2 * BodyPrefilter::WINDOW + 1);
}

// A changes read takes the projection's members as the document's own: they must equal the whole document's,
// and every record the projection cannot vouch for must be handed back to the full reading.
TEST(BodyProjection, GivesTheWholeDocumentsMembersOrHandsTheRecordBack) {
    const std::string deep = std::string(1100, '[') + std::string(1100, ']');
    const struct {
        std::string bytes;
        std::vector<std::string> members;
        bool read_alone;
    } CASES[] = {
        {R"({"data":{"a":1,"db_name":"orders","z":[1]},"deleted":false})", {"db_name"}, true},
        {R"({"data":{"db_name":5},"deleted":false})", {"db_name"}, true},
        {R"({"data":{"db_name":{"x":[1,2]}},"deleted":true})", {"z", "db_name"}, true},
        {R"({"data":{},"deleted":true})", {"db_name"}, true},
        // Names the document sets itself, bodies out of order or no object, records the full reading refuses.
        {R"({"data":{"_id":"other","db_name":"x"},"deleted":false})", {"_id", "db_name"}, false},
        {R"({"data":{"db_name":"a","db_name":"b"},"deleted":false})", {"db_name"}, false},
        {R"({"data":{"z":1,"db_name":"b"},"deleted":false})", {"db_name"}, false},
        {R"({"data":[1],"deleted":false})", {"db_name"}, false},
        {R"({"data":{"db_name":"x"},"deleted":"no"})", {"db_name"}, false},
        {R"({"data":{"db_name":"x","z":)" + deep + R"(},"deleted":false})", {"db_name"}, false},
    };
    for (const auto& c : CASES) {
        BodyProjection projection(c.members);
        auto members = projection.from_stored(c.bytes);
        EXPECT_EQ(members.has_value(), c.read_alone) << c.bytes.substr(0, 60);
        if (!members) continue;
        auto full = doc_json_from_stored(ID, REV, c.bytes, false);
        ASSERT_TRUE(full) << c.bytes;
        EXPECT_EQ(common::json::to_string(json::value(*members)),
                  common::json::to_string(json::value(projection.pick(*full))))
            << c.bytes;
        EXPECT_EQ(common::json::to_string(json::value(projection.pick(*full))),
                  common::json::to_string(json::value(cut_down(*full, c.members))));
    }
}

}  // namespace
}  // namespace dorvikdb
