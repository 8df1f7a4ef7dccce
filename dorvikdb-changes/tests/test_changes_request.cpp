/*
 * Checks how query parameters and an optional JSON body become one changes request, or the error
 * that refuses them. Each test goes through parse(), which runs the real parser in the fixture's
 * context and gives back its result unchanged. Most cases are tables that pair an input with the
 * expected field or the whole expected error, message included. Together they fix which source
 * wins when both name a value, what is ignored and what is refused, and which check comes first.
 * The last test goes one step further out, to the call that looks at the database before it
 * parses.
 */
#include "feed_support.hpp"

namespace dorvikdb::changes {
namespace {

using namespace std::chrono_literals;

struct ChangesRequestParsing : FeedFixture {
    // Parses with or without a body. The parser gets a pointer to a local value, which stays alive
    // because run() finishes the parse before this returns. No body means a null pointer, which is
    // not the same as a body holding JSON null.
    std::expected<ChangesRequest, DbError> parse(ChangesParams params, std::optional<std::string_view> body = {}) {
        std::optional<boost::json::value> value;
        if (body) value = J(*body);
        return testing::run(parse_changes_request(std::move(params), context(), value ? &*value : nullptr));
    }
};

TEST_F(ChangesRequestParsing, PlainGetHasTheDefaults) {
    auto request = parse({});
    ASSERT_TRUE(request);
    EXPECT_EQ(request->feed, FeedMode::normal);
    EXPECT_EQ(request->since, Seq(0));
    // No limit is an absent value and not 0, because 0 is a real limit that asks for no rows.
    EXPECT_FALSE(request->limit);
    EXPECT_FALSE(request->descending || request->include_docs || request->conflicts || request->style_all_docs);
    EXPECT_FALSE(request->doc_ids || request->selector || request->design_only);
    EXPECT_EQ(request->timeout, 60000ms);
    EXPECT_FALSE(request->heartbeat);
}

TEST_F(ChangesRequestParsing, FeedNamesAreExact) {
    // The names are matched with their case, so "Normal" is refused below. "live" is a second name
    // for continuous and leaves no trace in the request.
    for (auto [name, mode] : {std::pair{"normal", FeedMode::normal},
                              {"longpoll", FeedMode::longpoll},
                              {"continuous", FeedMode::continuous},
                              {"live", FeedMode::continuous},
                              {"eventsource", FeedMode::eventsource}}) {
        EXPECT_EQ(parse({.feed = name})->feed, mode) << name;
    }
    EXPECT_EQ(parse({.feed = "Normal"}).error(),
              DbError::bad_request("Supported `feed` types: normal, continuous, live, longpoll, eventsource"));
}

TEST_F(ChangesRequestParsing, HeartbeatReplacesTheTimeout) {
    // In the expected values an empty beat means no heartbeat, and an empty wait means the feed
    // has no idle timeout at all, which differs from a wait of 0 ms.
    struct Case {
        const char* heartbeat;
        std::optional<std::uint64_t> timeout;
        std::optional<Duration> beat, wait;
    } cases[] = {
        {"true", 1000, 60s, std::nullopt}, {"+5000", std::nullopt, 5s, std::nullopt},      {"1", 5, 1ms, std::nullopt},
        {"false", 0, std::nullopt, 0ms},   {"false", std::nullopt, std::nullopt, 60000ms},
    };
    // A heartbeat that is on removes the timeout even when one is given: "true" with 1000 gives a
    // beat of 60 s and no wait. "false" leaves the timeout in force, so 0 stays 0 ms and an absent
    // one becomes 60000 ms.
    for (const auto& c : cases) {
        auto request = parse({.timeout = c.timeout, .heartbeat = c.heartbeat});
        ASSERT_TRUE(request) << c.heartbeat;
        EXPECT_EQ(request->heartbeat, c.beat) << c.heartbeat;
        EXPECT_EQ(request->timeout, c.wait) << c.heartbeat;
    }
    // One leading plus is accepted, as in "+5000" above, but not two or a plus alone. Zero, a
    // minus, a unit and 2^64, which is one too many for 64 bits, are refused and not rounded or
    // cut.
    for (auto bad : {"0", "", "+", "-5", "5s", "18446744073709551616", "++1"}) {
        EXPECT_EQ(parse({.heartbeat = bad}).error(), DbError::bad_request("Invalid heartbeat value")) << bad;
    }
    // 2^64 - 1 milliseconds is a valid number but more than the duration can hold, so it is
    // capped. Dividing and multiplying again drops the last six digits of the tick count from the
    // expected value.
    EXPECT_EQ(parse({.heartbeat = "18446744073709551615"})->heartbeat, Duration::max() / 1000000 * 1000000)
        << "the largest heartbeat waits as long as the clock can count";
}

TEST_F(ChangesRequestParsing, SinceIsANumberNowOrAText) {
    // Three documents put the store at seq 3, which is what "now" has to resolve to.
    testing::write_docs(*store, 3);
    struct Case {
        std::optional<std::string> since;
        const char* body;
        Seq expected;
    } cases[] = {
        {"+12", nullptr, Seq(12)},
        {"12-abc", nullptr, Seq(std::string("12-abc"))},
        {"-1", nullptr, Seq(std::string("-1"))},
        {"", nullptr, Seq(std::string(""))},
        {"18446744073709551616", nullptr, Seq(std::string("18446744073709551616"))},
        {"now", nullptr, Seq(3)},
        {std::nullopt, R"({"since":7})", Seq(7)},
        {std::nullopt, R"({"since":7.5})", Seq(std::string("7.5"))},
        {std::nullopt, R"({"since":"4-x"})", Seq(std::string("4-x"))},
        {std::nullopt, R"({"since":true})", Seq(0)},
        {"2", R"({"since":7})", Seq(2)},
    };
    // Text that fits an unsigned 64-bit number becomes a number, and other text is kept as it is:
    // "+12" gives 12, while "-1" and 2^64 stay texts. In the body 7.5 turns into the text "7.5",
    // and true is ignored, which leaves the default 0. A since parameter beats the one in the
    // body, so "2" wins over 7.
    for (const auto& c : cases) {
        auto request = parse({.since = c.since}, c.body ? std::optional<std::string_view>(c.body) : std::nullopt);
        ASSERT_TRUE(request) << c.since.value_or(c.body);
        EXPECT_EQ(request->since, c.expected) << c.since.value_or(c.body);
    }
    // "now" has to ask the store for its position, so a failure there is passed on instead of
    // falling back to a number.
    adapter->fail_info = true;
    EXPECT_EQ(parse({.since = "now"}).error().kind(), DbErrorKind::Io);
}

// A body member of the wrong type is treated as if it were absent, not refused: a limit of -1 or
// 2.5 sets no limit, and "yes" does not turn conflicts on.
TEST_F(ChangesRequestParsing, BodyMembersCountOnlyWithTheirTypes) {
    auto request =
        parse({}, R"({"doc_ids":["a"],"limit":-1,"include_docs":true,"conflicts":"yes","style":"all_docs"})");
    ASSERT_TRUE(request);
    EXPECT_EQ(request->doc_ids, (std::vector<std::string>{"a"})) << "a body list applies without a filter";
    EXPECT_FALSE(request->limit);
    EXPECT_TRUE(request->include_docs);
    EXPECT_FALSE(request->conflicts);
    EXPECT_TRUE(request->style_all_docs);
    EXPECT_FALSE(parse({}, R"({"limit":2.5})")->limit);
    // A parameter of 0 counts as given, so the body's 5 does not replace it. The style below works
    // the same way.
    EXPECT_EQ(parse({.limit = 0}, R"({"limit":5})")->limit, 0u);
    EXPECT_FALSE(parse({.style = "main_only"}, R"({"style":"all_docs"})")->style_all_docs);
    EXPECT_FALSE(parse({}, R"(["doc_ids"])")->doc_ids) << "a body that is no object has no members";
    EXPECT_FALSE(parse({.doc_ids = R"(["a"])"})->doc_ids) << "the parameter counts only with the filter";
    // One entry that is not a string discards the whole list, so the request is not narrowed to
    // the part that could be read.
    EXPECT_FALSE(parse({}, R"({"doc_ids":["a",1]})")->doc_ids);
    // A null selector in the body is present and holds JSON null, unlike a selector that was never
    // named.
    EXPECT_EQ(parse({}, R"({"selector":null})")->selector, boost::json::value(nullptr));
    // Descending order is dropped for a longpoll feed but kept for the normal feed on the next
    // line.
    EXPECT_FALSE(parse({.descending = true, .feed = "longpoll"})->descending);
    EXPECT_TRUE(parse({}, R"({"descending":true})")->descending);
}

TEST_F(ChangesRequestParsing, FiltersChooseTheirSourceOrAreRefused) {
    // For _doc_ids the parameter comes first and the body is used when the parameter is not a list
    // of strings.
    auto ids = parse({.doc_ids = R"(["a",1])", .filter = "_doc_ids"}, R"({"doc_ids":["b"]})");
    EXPECT_EQ(ids->doc_ids, (std::vector<std::string>{"b"})) << "an unusable parameter falls back to the body";
    ids = parse({.doc_ids = R"(["a"])", .filter = "_doc_ids"}, R"({"doc_ids":["b"]})");
    EXPECT_EQ(ids->doc_ids, (std::vector<std::string>{"a"}));
    EXPECT_FALSE(ids->selector);

    // For _selector the order is the other way round: a selector in the body wins over the
    // parameter.
    auto selected = parse({.filter = "_selector", .selector = R"({"q":1})"}, R"({"selector":{"b":2}})");
    EXPECT_EQ(selected->selector, J(R"({"b":2})"));
    EXPECT_EQ(parse({.filter = "_selector", .selector = R"({"q":1})"})->selector, J(R"({"q":1})"));
    EXPECT_TRUE(parse({.filter = "_design"})->design_only);

    // The design document has to exist for app/by_type/extra to get as far as the refusal of
    // JavaScript filters. other/f names no stored design document and gives "missing" instead.
    ASSERT_TRUE(testing::run(Database(store).put("_design/app", J("{}"))));
    // Refused requests with the exact error. The parameter "[1]" is refused although the body
    // holds a usable selector, so _selector does not overlook a bad parameter the way _doc_ids
    // does.
    struct Case {
        ChangesParams params;
        const char* body;
        DbError error;
    } cases[] = {
        {{.doc_ids = "nope", .filter = "_doc_ids"},
         nullptr,
         DbError::bad_request("`doc_ids` filter parameter is not a list of doc ids.")},
        {{.filter = "_selector", .selector = "[1]"},
         R"({"selector":{}})",
         DbError::bad_request("`selector` must be a JSON object")},
        {{.filter = "_selector", .selector = "{"}, nullptr, DbError::bad_request("`selector` must be a JSON object")},
        {{.filter = "_selector"}, nullptr, DbError::bad_request("Selector must be specified in POST payload")},
        {{.filter = "_view"},
         nullptr,
         DbError::bad_request("The `_view` filter is not supported: views are not executed server-side")},
        {{.filter = "app/by_type/extra"},
         nullptr,
         DbError::bad_request("JavaScript filter functions are not supported")},
        {{.filter = "other/f"}, nullptr, DbError::not_found("missing")},
        {{.filter = "app"}, nullptr, DbError::bad_request("`filter` must be of the form `designname/filtername`")},
        {{.filter = ""}, nullptr, DbError::bad_request("`filter` must be of the form `designname/filtername`")},
        // The first failure wins: feed, then filter, then heartbeat.
        {{.filter = "app", .feed = "x", .heartbeat = "0"},
         nullptr,
         DbError::bad_request("Supported `feed` types: normal, continuous, live, longpoll, eventsource")},
        {{.filter = "_view", .heartbeat = "0"},
         nullptr,
         DbError::bad_request("The `_view` filter is not supported: views are not executed server-side")},
    };
    for (const auto& c : cases) {
        auto refused = parse(c.params, c.body ? std::optional<std::string_view>(c.body) : std::nullopt);
        // A case that is wrongly accepted has no error to print, so the message names the one that
        // was expected.
        ASSERT_FALSE(refused) << c.error.message();
        EXPECT_EQ(refused.error(), c.error);
    }
}

TEST_F(ChangesRequestParsing, OnlyTheServersLiveDatabaseAnswers) {
    auto ctx = context();
    EXPECT_TRUE(testing::run(changes_request("pos", {}, ctx, nullptr)));
    // The feed "x" would be a bad request by itself, so getting not_found shows which check ran
    // first.
    EXPECT_EQ(testing::run(changes_request("other", {.feed = "x"}, ctx, nullptr)).error(),
              DbError::not_found("Database does not exist."))
        << "the database check comes before the parameters";
    // The context was made before the flag is set, so the request must look at the shared flag
    // when it is called and not at a value taken earlier.
    deleted->store(true);
    EXPECT_EQ(testing::run(changes_request("pos", {}, ctx, nullptr)).error(),
              DbError::not_found("Database does not exist."));
}

}  // namespace
}  // namespace dorvikdb::changes
