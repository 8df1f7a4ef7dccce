/*
 * Reads JSON text into a RawDesignDocument and pins both what is written back and what detail a
 * refused text gives. Both helpers go through from_value; round_trip then writes to_value in
 * canonical form, so the expected texts have sorted members whatever the order of the input. The
 * last test covers the separate id helpers that add and strip the _design/ prefix.
 */
#include "dorvikdb/design.hpp"

#include "helpers.hpp"

#include <gtest/gtest.h>

using namespace dorvikdb;

namespace {
std::string round_trip(std::string_view text) {
    return common::json::canonical(RawDesignDocument::from_value(J(text)).value().to_value());
}
// Needs a text that is refused, since error() has nothing to give after a successful reading.
std::string failure(std::string_view text) { return RawDesignDocument::from_value(J(text)).error().detail(); }
}  // namespace

TEST(DesignDocument, RoundTrip) {
    auto only_id = RawDesignDocument::from_value(J(R"({"_id":"_design/a"})"));
    ASSERT_TRUE(only_id);
    EXPECT_FALSE(only_id->_rev);
    EXPECT_FALSE(only_id->language);
    EXPECT_TRUE(only_id->views.empty() && only_id->filters.empty() && only_id->shows.empty());
    EXPECT_EQ(round_trip(R"({"_id":"_design/a"})"), R"({"_id":"_design/a"})");

    // In the last pair the null language and _rev and the empty views and shows vanish, while the
    // undeclared zz keeps its null.
    const std::pair<std::string, std::string> cases[] = {
        // lib and index field lists stay as they are; a reduce of the wrong type keeps the entry as it is
        {R"({"_id":"d","views":{"lib":{"map":"x"},"idx":{"map":{"fields":["a"]}},"n":{"map":"m","reduce":5}}})",
         R"({"_id":"d","views":{"idx":{"map":{"fields":["a"]}},"lib":{"map":"x"},"n":{"map":"m","reduce":5}}})"},
        {R"({"_id":"d","views":{"v":{"map":"m","reduce":null,"options":{"x":1}}}})",
         R"({"_id":"d","views":{"v":{"map":"m","options":{"x":1}}}})"},
        {R"({"_id":"d","language":null,"_rev":null,"views":{},"shows":{},"filters":{"f":1},"_deleted":true,"zz":null})",
         R"({"_deleted":true,"_id":"d","filters":{"f":1},"zz":null})"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(round_trip(in), out) << in;
    auto def = RawDesignDocument::from_value(J(R"({"_id":"d","views":{"v":{"map":"m","reduce":null,"o":1}}})"));
    // The one leftover is o: the null reduce is taken by its own field and reads as absent, so it
    // is not counted here.
    EXPECT_EQ(def->views.at("v").other_members.size(), 1u);
    EXPECT_FALSE(def->views.at("v").reduce);
}

TEST(DesignDocument, Failures) {
    EXPECT_EQ(failure("[]"), "invalid design doc: invalid type: sequence, expected struct RawDesignDocument");
    EXPECT_EQ(failure(R"({"_id":5})"), "invalid design doc: invalid type: integer `5`, expected a string");
    EXPECT_EQ(failure(R"({"_id":"d","filters":null})"), "invalid design doc: invalid type: null, expected a map");
    EXPECT_EQ(failure(R"({"_id":"d","language":1})"),
              "invalid design doc: invalid type: integer `1`, expected a string");
    EXPECT_EQ(failure(R"({"a":1})"), "invalid design doc: missing field `_id`");
    // The missing _id is not what gets reported: the wrong type of views is found first.
    EXPECT_EQ(failure(R"({"views":[]})"), "invalid design doc: invalid type: sequence, expected a map");
    // Members are checked in byte order of their names, and numbers are shown as written.
    EXPECT_EQ(failure(R"({"language":1,"_id":5})"), "invalid design doc: invalid type: integer `5`, expected a string");
    EXPECT_EQ(failure(R"({"_id":"d","updates":1.25})"),
              "invalid design doc: invalid type: floating point `1.25`, expected a map");
}

TEST(DesignDocument, Ids) {
    EXPECT_FALSE(design_doc_id(std::nullopt));
    EXPECT_FALSE(design_doc_id(""));
    // The prefix is matched exactly, letter case included. A text that already starts with it
    // comes back unchanged even with nothing behind the slash, while _DESIGN/x gets a second
    // prefix.
    EXPECT_EQ(design_doc_id("_design/"), "_design/");
    EXPECT_EQ(design_doc_id("x"), "_design/x");
    EXPECT_EQ(design_doc_id("_DESIGN/x"), "_design/_DESIGN/x");
    EXPECT_EQ(strip_design_prefix("_design/"), "");
    EXPECT_EQ(strip_design_prefix("_design/a"), "a");
    EXPECT_EQ(strip_design_prefix("_design"), "_design");
}
