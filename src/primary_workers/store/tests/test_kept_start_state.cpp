#include "primary_workers/store/kept_start_state_private.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tezgaro::primary_workers::store {
namespace {

// Every entry handed over, one line each, in the order handed.
class Recorded final : public StartStateSink {
public:
    std::vector<std::string> lines;

    void closed_day(std::string_view day) override { lines.push_back(fmt::format("closed {}", day)); }
    // Taken whole by the caches; here each entry is recorded as the reader hands it over.
    bool dropped_checks(std::string_view) override { return false; }
    void dropped_check(std::string_view check) override { lines.push_back(fmt::format("dropped {}", check)); }
    void held_event(std::string_view id, std::optional<std::string_view> check,
                    std::optional<std::string_view> day) override {
        lines.push_back(fmt::format("event {} {} {}", id, check.value_or("-"), day.value_or("-")));
    }
    void bound_doc(size_t prefix, std::string_view id) override { lines.push_back(fmt::format("bound{} {}", prefix, id)); }
    void named(std::string_view id, std::string_view name, bool linked, std::optional<std::string_view> check,
               std::optional<std::string_view> status) override {
        lines.push_back(fmt::format("name {} {} {} {} {}", id, name, linked, check.value_or("-"), status.value_or("-")));
    }
    bool named_text(std::string_view text) override {
        return read_kept_names(
            text, [&](const KeptName& entry) { named(entry.id, entry.name, entry.linked, entry.check, entry.status); });
    }
};

const std::vector<std::string> ENTRIES = {
    "closed d1",
    "dropped c1",
    "dropped c\"2",
    "event e1 c3 d2",
    "event e2 - -",
    "bound0 kitchen-ticket:t1",
    "bound1 kitchen-event:k1",
    "name o1 orders false - -",
    "name o2 orders true c3 -",
};

// The members in the order this writer keeps them (the checks let go front coded, the names one text), the same
// with the texts of the copy before, and an older copy's, whose members come sorted by name and whose checks let
// go and names are lists.
constexpr std::string_view PACKED =
    R"({"format":1,"database":"db","seq":42,"closedDays":["d1"],"dropped":"~0:2:c11:2:\"2",)"
    R"("events":[["e1","c3","d2"],["e2",null,null]],"bound":{"kitchen-ticket:":["kitchen-ticket:t1"],)"
    R"("kitchen-event:":["kitchen-event:k1"]},"names":"P6:orders2:o1L6:orders2:o22:c3-"})";
constexpr std::string_view WRITTEN =
    R"({"format":1,"database":"db","seq":42,"closedDays":["d1"],"dropped":"2:c13:c\"2",)"
    R"("events":[["e1","c3","d2"],["e2",null,null]],"bound":{"kitchen-ticket:":["kitchen-ticket:t1"],)"
    R"("kitchen-event:":["kitchen-event:k1"]},"names":[["o1","orders"],["o2","orders","c3",null]]})";
constexpr std::string_view SORTED =
    R"({"bound":{"kitchen-event:":["kitchen-event:k1"],"kitchen-ticket:":["kitchen-ticket:t1"]},"closedDays":["d1"],)"
    R"("database":"db","dropped":["c1","c\"2"],"events":[["e1","c3","d2"],["e2",null,null]],"format":1,)"
    R"("names":[["o1","orders"],["o2","orders","c3",null]],"seq":42})";

TEST(KeptStartState, EveryEntryIsHandedOverInEitherMemberOrderAndUnknownMembersArePassedOver) {
    const std::string with_unknown = std::string(WRITTEN.substr(0, WRITTEN.size() - 1)) +
        R"(,"later":{"events":[["x","y","z"]],"seq":7},"flag":true,"n":1.5,"list":[[1],{"a":null}]})";
    for (const std::string_view text : {PACKED, WRITTEN, SORTED, std::string_view(with_unknown)}) {
        Recorded sink;
        const auto stamp = read_start_state(text, sink);
        ASSERT_TRUE(stamp) << text;
        EXPECT_EQ(stamp->format, 1);
        EXPECT_EQ(stamp->database_id, "db");
        EXPECT_EQ(stamp->seq, 42u);
        auto lines = sink.lines;
        if (text == SORTED) std::ranges::sort(lines);  // bound comes first there
        auto expected = ENTRIES;
        if (text == SORTED) std::ranges::sort(expected);
        EXPECT_EQ(lines, expected) << text;
    }
}

// Whatever a check's id holds (digits, colons, quotes, other scripts, nothing), it is read back as written.
TEST(KeptStartState, TheChecksLetGoAreReadBackAsWritten) {
    common::PackedTextSet checks;
    for (const auto* check : {"", "12:34", "3:", "check-001-1", "ç\"ş\\", "z:9:z"}) checks.insert(check);
    std::string text = R"({"format":1,"database":"db","seq":1,"closedDays":[],"dropped":)";
    write_dropped_checks(text, checks);
    text += R"(,"events":[],"bound":{"kitchen-ticket:":[],"kitchen-event:":[]},"names":[]})";
    Recorded sink;
    ASSERT_TRUE(read_start_state(text, sink)) << text;
    std::vector<std::string> expected;
    checks.for_each([&](std::string_view check) { expected.push_back(fmt::format("dropped {}", check)); });
    EXPECT_EQ(sink.lines, expected);
}

TEST(KeptStartState, ACopyOfAnotherShapeIsRefused) {
    const auto replaced = [](std::string_view from, std::string_view to) {
        std::string text(WRITTEN);
        const auto at = text.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        return text.replace(at, from.size(), to);
    };
    const std::string cases[] = {
        std::string(WRITTEN.substr(0, WRITTEN.size() - 2)),                      // cut short
        replaced(R"("seq":42,)", ""),                                            // a member missing
        replaced(R"("kitchen-event:":["kitchen-event:k1"])", R"("other:":[])"),  // a prefix missing
        replaced(R"("format":1,)", R"("format":1,"format":1,)"),                 // a member twice
        replaced(R"("seq":42)", R"("seq":-1)"),
        replaced(R"("seq":42)", R"("seq":"42")"),
        replaced(R"("database":"db")", R"("database":7)"),
        replaced(R"(["e2",null,null])", R"(["e2",null])"),       // an event of two
        replaced(R"(["e2",null,null])", R"([null,null,null])"),  // an event without its id
        replaced(R"(["e2",null,null])", R"(["e2",1,null])"),
        replaced(R"(["o1","orders"])", R"(["o1","orders","c3"])"),  // a name of three
        replaced(R"(["o1","orders"])", R"(["o1",null])"),
        replaced(R"(["d1"])", R"(["d1",2])"),
        replaced(R"(["d1"])", R"({"d1":true})"),
        replaced(R"("2:c13:c\"2")", R"("2:c13:c")"),  // an entry longer than the text
        replaced(R"("2:c13:c\"2")", R"("2:c1x")"),    // text after the last entry
        replaced(R"("2:c13:c\"2")", R"(":c1")"),      // an entry without its length
        replaced(R"("2:c13:c\"2")", R"("2c1")"),
        replaced(R"("2:c13:c\"2")", R"("~0:2:c13:1:x")"),  // front coded, sharing more than the entry before
        replaced(R"("2:c13:c\"2")", R"("~0:2:c1x")"),
        replaced(R"([["o1","orders"],["o2","orders","c3",null]])", R"("P6:orders2:o1L6:orders2:o22:c3")"),
        replaced(R"([["o1","orders"],["o2","orders","c3",null]])", R"("X6:orders2:o1")"),
        replaced(R"("dropped":)", R"("names":"P6:orders2:o1","dropped":)"),  // names twice
        replaced(R"("events":[)", R"("events":[[["e0"]],)"),
        "[]",
        "",
    };
    for (const auto& text : cases) {
        Recorded sink;
        EXPECT_FALSE(read_start_state(text, sink)) << text;
    }
}

}  // namespace
}  // namespace tezgaro::primary_workers::store
