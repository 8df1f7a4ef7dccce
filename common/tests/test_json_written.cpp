#include "common/json.hpp"
#include "common/json_raw_text.hpp"
#include "common/json_written.hpp"

#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace json = common::json;

namespace {

// Whether the scanner takes `text` whole as one value.
bool taken(std::string_view text, std::size_t max_depth = json::RECORD_DEPTH) {
    json::WrittenText written(text, max_depth);
    return written.value_end(0) == text.size();
}

// What the scanner must answer: the text is the writer's own spelling of the value it reads as.
bool writers_own(std::string_view text) {
    auto value = json::parse(text);
    return value && json::canonical(*value) == text;
}

// The same text past the size whose quotes are marked in one pass, so the general walk reads it.
std::string long_form(std::string_view text) {
    return R"({"a":")" + std::string(5000, 'x') + R"(","b":)" + std::string(text) + "}";
}

// The scanner never takes a text the writer would not give again, and takes every such text but those whose
// names hold an escape (those compare by what they stand for, and go to the general reading); the marked walk and
// the general one answer alike.
TEST(WrittenText, TakesTheWritersOwnTextAndNoOther) {
    const std::vector<std::string_view> writers = {R"({})",
                                                   R"([])",
                                                   R"({"a":1,"b":[true,false,null],"c":{"d":"e"}})",
                                                   R"("plain")",
                                                   R"(-12)",
                                                   R"(18446744073709551615)",
                                                   R"(-9223372036854775808)",
                                                   R"(1.5)",
                                                   R"(1e300)",
                                                   R"(1.5e-7)",
                                                   R"({"":0,"a":{}})",
                                                   R"(["\n\"\\",[[]],{"x":[{}]}])",
                                                   R"("ü€")",
                                                   R"(["\u001f"])"};
    const std::vector<std::string_view> others = {R"({"a": 1})",
                                                  R"( {})",
                                                  R"({"b":1,"a":2})",
                                                  R"({"a":1,"a":2})",
                                                  R"("\/")",
                                                  R"("\u0041")",
                                                  R"("\u001F")",
                                                  R"(1.50)",
                                                  R"(1e+300)",
                                                  R"(-0)",
                                                  R"(01)",
                                                  R"(1E2)",
                                                  R"(+1)",
                                                  R"(100000000000000000000)",
                                                  R"(tru)",
                                                  R"({"a":1,})",
                                                  R"([1,])",
                                                  R"({"a"1})",
                                                  R"("open)",
                                                  R"({"a":1)",
                                                  R"("tab	in")",
                                                  R"(1 )",
                                                  R"([1]])"};
    for (const std::string_view text : writers) {
        ASSERT_TRUE(writers_own(text)) << text;
        EXPECT_TRUE(taken(text)) << text;
        EXPECT_TRUE(taken(long_form(text))) << text;
    }
    for (const std::string_view text : others) {
        ASSERT_FALSE(writers_own(text)) << text;
        EXPECT_FALSE(taken(text)) << text;
        EXPECT_FALSE(taken(long_form(text))) << text;
    }
    // An escaped name is the writer's own, and left to the general reading.
    EXPECT_TRUE(writers_own(R"({"\u001f":1})"));
    EXPECT_FALSE(taken(R"({"\u001f":1})"));
}

// Every container counts against the limit, an empty one too, as the general reader counts it.
TEST(WrittenText, RefusesNestingPastItsLimit) {
    for (const std::string_view text : {R"([[1]])", R"([[[1]]])", R"({"a":{"b":[]}})", R"({"a":{}})"}) {
        for (const std::size_t depth : {1, 2, 3}) {
            const bool parsed = json::parse(text, {.max_depth = depth}).has_value();
            EXPECT_EQ(taken(text, depth), parsed) << text << " within " << depth;
            EXPECT_EQ(taken(long_form(text), depth + 1), parsed) << text << " within " << depth;
        }
    }
}

TEST(WrittenText, StringEndSaysWhetherTheStringHoldsAnEscape) {
    const std::string_view text = R"(["ab","c\nd"])";
    json::WrittenText written(text, json::RECORD_DEPTH);
    bool escaped = true;
    EXPECT_EQ(written.string_end(1, escaped), 5u);
    EXPECT_FALSE(escaped);
    EXPECT_EQ(written.string_end(6, escaped), text.size() - 1);
    EXPECT_TRUE(escaped);
    EXPECT_EQ(written.string_end(0, escaped), std::nullopt);
}

// The set members' places: before the first member of the outermost object whose name sorts after each, or at
// the close; a member of that name already there refuses the text.
TEST(WrittenText, PlacesSetMembersAmongTheOutermostNames) {
    static constexpr std::array<std::string_view, 2> SET = {"_id", "_rev"};
    struct Case {
        std::string_view text;
        std::optional<std::array<std::size_t, 2>> places;  // none: refused
    };
    const Case cases[] = {
        {R"({"a":{"_z":1}})", std::array<std::size_t, 2>{1, 1}},
        {R"({"_a":1,"_q":2,"b":3})", std::array<std::size_t, 2>{8, 15}},
        {R"({"_a":1})", std::array<std::size_t, 2>{7, 7}},
        {R"({"_id":1})", std::nullopt},
        {R"({"_a":1,"_rev":2})", std::nullopt},
    };
    for (const auto& [text, places] : cases) {
        // The same object with a last member of its own: a place at the close moves onto that member's name.
        const std::string longer =
            std::string(text.substr(0, text.size() - 1)) + R"(,"zz":")" + std::string(5000, 'y') + R"("})";
        for (const bool with_last : {false, true}) {
            const std::string_view form = with_last ? std::string_view(longer) : text;
            json::WrittenText::SetPlaces set(SET);
            json::WrittenText written(form, json::RECORD_DEPTH);
            written.place_set_members(&set);
            ASSERT_EQ(written.value_end(0) == form.size(), places.has_value()) << form;
            if (!places) continue;
            for (std::size_t k = 0; k < SET.size(); ++k) {
                const std::size_t at = (*places)[k];
                const std::size_t expected = with_last && at == text.size() - 1 ? text.size() : at;
                EXPECT_EQ(set.place(k, form.size() - 1), expected) << form << " member " << k;
            }
        }
    }
}

TEST(RawText, WritesStringsAsTheWriterDoes) {
    std::string out = "x";
    json::append_raw(out, 64, [](json::RawText& text) {
        text.put(',');
        text.put_string("plain");
        text.put_string("a\"b\n");
        text.put_number(18446744073709551615u);
    });
    std::string expected = "x,";
    json::write_string(expected, "plain");
    json::write_string(expected, "a\"b\n");
    expected += "18446744073709551615";
    EXPECT_EQ(out, expected);
}

}  // namespace
