// The replication id names the checkpoints on both sides: it must not change between runs, and must differ
// for another pairing or filter.
#include "protocol/identity.hpp"

#include <boost/json/parse.hpp>
#include <common/random.hpp>

#include <gtest/gtest.h>

#include <regex>

namespace dorvikdb::replication {
namespace {

// The ids go in exactly as given, unsorted and with duplicates, so any ordering or merging the
// tests see is done by descriptor_text.
ReplicationFilter doc_ids(std::vector<std::string> ids) { return {ReplicationFilter::DocIds{std::move(ids)}}; }
ReplicationFilter selector(std::string_view json) { return {ReplicationFilter::Selector{boost::json::parse(json)}}; }
// The answer is captured by value, so the predicate stays valid after this helper returns.
ReplicationFilter custom(bool answer) {
    auto predicate =
        std::make_shared<const std::function<bool(const ChangeRow&)>>([answer](const ChangeRow&) { return answer; });
    return {ReplicationFilter::Custom{std::move(predicate)}};
}

// Works only for two different database ids. With equal ids checkpoint_context is empty, so the
// warning test below calls filter_descriptor directly.
std::string id_of(std::string_view source, std::string_view target, std::optional<ReplicationFilter> filter) {
    return filter_descriptor(source, target, filter)->checkpoint_context->replication_id;
}

// Pins the hash to a literal, since a changed id would no longer find the checkpoints already
// stored under it. The second check feeds hash_id the text "nofilter" by hand, which shows that a
// missing filter goes through the same path as any other descriptor.
TEST(ReplicationId, FixedValueForTheWorkedExample) {
    EXPECT_EQ(id_of("src", "dst", std::nullopt), "53f95d04ab7c6da94d134b59bbd3dc04");
    EXPECT_EQ(hash_id("src", "dst", "nofilter")->replication_id, "53f95d04ab7c6da94d134b59bbd3dc04");
}

TEST(ReplicationId, DescriptorTexts) {
    struct Case {
        std::optional<ReplicationFilter> filter;
        std::string descriptor;
    };
    // Id lists are sorted and deduplicated, so b, a, b becomes ["a","b"], and an empty list still
    // differs from "nofilter". In strings the quote, backslash and control characters are escaped,
    // while the slash and UTF-8 bytes stay as they are. Selector keys are sorted, which puts "$or"
    // before "type", but array elements keep their order.
    const std::vector<Case> cases = {
        {std::nullopt, "nofilter"},
        {doc_ids({"b", "a", "b"}), R"(docids-v2:["a","b"])"},
        {doc_ids({"ab", "a"}), R"(docids-v2:["a","ab"])"},
        {doc_ids({}), "docids-v2:[]"},
        {doc_ids({"q\"\\/\n\t\x01\x1f\xc3\xa7"}), "docids-v2:[\"q\\\"\\\\/\\n\\t\\u0001\\u001f\xc3\xa7\"]"},
        {selector(R"({"type": "order", "$or": [{"a": 1.5}, {"b": true}]})"),
         R"(selector:{"$or":[{"a":1.5},{"b":true}],"type":"order"})"},
        {custom(true), "custom"},
    };
    for (const auto& c : cases) EXPECT_EQ(descriptor_text(c.filter), c.descriptor);
}

TEST(ReplicationId, WhatChangesTheIdAndWhatDoesNot) {
    const auto plain = id_of("src", "dst", std::nullopt);
    EXPECT_EQ(id_of("src", "dst", doc_ids({"b", "a", "b"})), id_of("src", "dst", doc_ids({"a", "b"})));
    EXPECT_NE(id_of("src", "dst", doc_ids({})), plain);
    EXPECT_EQ(id_of("src", "dst", selector(R"({"a":1,"b":2})")), id_of("src", "dst", selector(R"({"b":2,"a":1})")));
    EXPECT_NE(id_of("src", "dst", selector(R"({"a":1})")), id_of("src", "dst", selector(R"({"a":1,"b":2})")));
    // Every predicate has the descriptor "custom", so the id cannot tell two of them apart. A pass
    // with such a filter keeps no checkpoints.
    EXPECT_EQ(id_of("src", "dst", custom(true)), id_of("src", "dst", custom(false)));
    // The pair is ordered: swapping source and target names another replication. Case counts as
    // well.
    EXPECT_NE(id_of("dst", "src", std::nullopt), plain);
    EXPECT_NE(id_of("SRC", "dst", std::nullopt), plain);
}

TEST(ReplicationId, EverySessionIsNewAndVersionFour) {
    const auto first = filter_descriptor("src", "dst", std::nullopt).value();
    const auto second = filter_descriptor("src", "dst", std::nullopt).value();
    EXPECT_TRUE(first.warnings.empty());
    EXPECT_EQ(first.checkpoint_context->replication_id, second.checkpoint_context->replication_id);
    EXPECT_NE(first.checkpoint_context->session_id, second.checkpoint_context->session_id);
    EXPECT_FALSE(first.checkpoint_context->source_checkpoint_refused);
    // The third group must start with the version digit 4 and the fourth with 8, 9, a or b, the
    // variant digits of a random UUID.
    const std::regex uuid("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
    // One sample proves little: with those bits left random, about one id in 64 would still match
    // (1/16 times 1/4).
    for (int i = 0; i < 64; ++i) EXPECT_TRUE(std::regex_match(new_session_id().value(), uuid));
}

// The filter does not help here: equal ids drop the checkpoint context whatever the descriptor is.
// The result is still a value, so replication can go on with the warning.
TEST(ReplicationId, SameDatabaseIdGivesOneWarningAndNoCheckpoints) {
    const auto identity = filter_descriptor("db-1", "db-1", doc_ids({"a"})).value();
    EXPECT_FALSE(identity.checkpoint_context);
    ASSERT_EQ(identity.warnings.size(), 1u);
    EXPECT_EQ(identity.warnings[0],
              "the source and the target report the same database id (db-1), so their replication checkpoints "
              "cannot be told apart: replicating without checkpoints (every run scans the whole changes feed); "
              "give each database a distinct Adapter::id");
}

}  // namespace
TEST(ReplicationIdentity, AFailedRandomSourceIsAnErrorNotAnAbort) {
    struct Dry : common::RandomSource {
        bool fill(std::span<unsigned char>) override { return false; }
    } dry;
    common::RandomSource* previous = common::set_random_source(&dry);
    auto identity = filter_descriptor("src", "dst", std::nullopt);
    // Put back before the first assertion, because a failing ASSERT leaves the test at once and
    // the installed pointer would then refer to a destroyed local.
    common::set_random_source(previous);
    ASSERT_FALSE(identity);
    EXPECT_EQ(identity.error().message(), "database error: no replication session id: the system random source failed");
}

}  // namespace dorvikdb::replication
