#include "common/json.hpp"
#include "common/json_arena.hpp"
#include "common/json_deep.hpp"
#include "common/json_source.hpp"
#include "common/record.hpp"
#include "common/thread.hpp"

#include <boost/json/monotonic_resource.hpp>
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace json = common::json;

namespace {

std::string round_trip(std::string_view text) {
    auto value = json::parse(text);
    if (!value) return "error: " + value.error().text();
    return json::to_string(*value);
}

std::string error_of(std::string_view text, const json::ReadOptions& options = {}) {
    auto value = json::parse(text, options);
    return value ? std::string("no error") : value.error().text();
}

TEST(JsonNumbers, IntegersStayApartFromDoubles) {
    auto one = json::parse("1");
    auto one_point_zero = json::parse("1.0");
    ASSERT_TRUE(one && one_point_zero);
    EXPECT_TRUE(one->is_int64());
    EXPECT_TRUE(one_point_zero->is_double());
    EXPECT_NE(json::to_string(*one), json::to_string(*one_point_zero));
    EXPECT_TRUE(json::parse("18446744073709551615")->is_uint64());
    EXPECT_TRUE(json::parse("-9223372036854775808")->is_int64());
    auto negative_zero = json::parse("-0");
    ASSERT_TRUE(negative_zero && negative_zero->is_double());
    EXPECT_TRUE(std::signbit(negative_zero->get_double()));
}

TEST(JsonNumbers, PinnedTextForm) {
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"1", "1"},
        {"-17", "-17"},
        {"18446744073709551615", "18446744073709551615"},
        {"-9223372036854775808", "-9223372036854775808"},
        {"1.0", "1.0"},
        {"100.0", "100.0"},
        {"1E2", "100.0"},
        {"1e16", "1e16"},
        {"1.5e16", "1.5e16"},
        {"9999999999999998.0", "9999999999999998.0"},
        {"1.5e-7", "1.5e-7"},
        {"0.00001", "0.00001"},
        {"1e-5", "0.00001"},
        {"0.000001", "1e-6"},
        {"0.1", "0.1"},
        {"-2.5", "-2.5"},
        {"123.456", "123.456"},
        {"-0", "-0.0"},
        {"-0.0", "-0.0"},
        {"0.0", "0.0"},
        {"18446744073709551616", "1.8446744073709552e19"},
        {"1.7976931348623157e308", "1.7976931348623157e308"},
        {"5e-324", "5e-324"},
        {"1e-400", "0.0"},
        {"-1e-400", "-0.0"},
        // Exact reading: the nearest double, not an approximation.
        {"0.30000000000000004", "0.30000000000000004"},
        {"2.2250738585072011e-308", "2.225073858507201e-308"},
    };
    for (const auto& [input, expected] : cases) EXPECT_EQ(round_trip(input), expected) << input;
}

TEST(JsonNumbers, NonFiniteWritesAsNull) {
    std::string out;
    json::write_double(out, INFINITY);
    EXPECT_EQ(out, "null");
}

TEST(JsonStrings, EscapeSet) {
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"\"", R"("\"")"},
        {"\\", R"("\\")"},
        {"\b\f\n\r\t", R"("\b\f\n\r\t")"},
        {std::string_view("\x00\x01\x1f", 3), R"("\u0000\u0001\u001f")"},
        {"a/b", R"("a/b")"},
        {"\x7f", "\"\x7f\""},
        {"\u2028\u2029", "\"\u2028\u2029\""},
        {"çğü €😀", "\"çğü €😀\""},
    };
    for (const auto& [input, expected] : cases) {
        std::string out;
        json::write_string(out, input);
        EXPECT_EQ(out, expected);
        auto back = json::parse(out);
        ASSERT_TRUE(back) << out;
        EXPECT_EQ(std::string_view(back->get_string()), input);
    }
}

// Whole words of plain bytes are copied at once: every byte value, at every place in and around a word, must
// still come out as the byte-by-byte rule says.
TEST(JsonStrings, EscapesFoundAtEveryOffsetOfAWord) {
    auto escaped = [](unsigned char c) -> std::string {
        static constexpr char hex[] = "0123456789abcdef";
        switch (c) {
            case '"':
                return "\\\"";
            case '\\':
                return "\\\\";
            case '\b':
                return "\\b";
            case '\f':
                return "\\f";
            case '\n':
                return "\\n";
            case '\r':
                return "\\r";
            case '\t':
                return "\\t";
            default:
                if (c < 0x20) return std::string("\\u00") + hex[c >> 4] + hex[c & 0xF];
                return std::string(1, static_cast<char>(c));
        }
    };
    for (int byte = 0; byte < 256; ++byte) {
        for (const char filler : {'a', '\x7f', '\xc3'}) {
            for (size_t length = 1; length <= 19; ++length) {
                for (size_t at = 0; at < length; ++at) {
                    std::string input(length, filler);
                    input[at] = static_cast<char>(byte);
                    std::string expected = "\"";
                    for (const char c : input) expected += escaped(static_cast<unsigned char>(c));
                    expected += '"';
                    std::string out;
                    json::write_string(out, input);
                    ASSERT_EQ(out, expected) << "byte " << byte << " at " << at << " of " << length;
                }
            }
        }
    }
}

// Longer runs are taken sixteen bytes at a time: a byte that ends one must be found in any block, not only
// the first, and a clean block must not hide the one after it.
TEST(JsonStrings, EscapesFoundInEveryBlockOfALongRun) {
    for (const int byte : {0x00, 0x1f, 0x20, int{'"'}, int{'\\'}, 0x7f, 0x80, 0xff}) {
        for (size_t length = 16; length <= 50; ++length) {
            for (size_t at = 0; at < length; ++at) {
                std::string input(length, 'p');
                input[at] = static_cast<char>(byte);
                std::string expected = "\"";
                for (const char c : input) {
                    std::string one;
                    json::write_string(one, std::string_view(&c, 1));
                    expected += one.substr(1, one.size() - 2);
                }
                expected += '"';
                std::string out;
                json::write_string(out, input);
                ASSERT_EQ(out, expected) << "byte " << byte << " at " << at << " of " << length;
            }
        }
    }
}

TEST(JsonStrings, ReaderEscapesAndSurrogates) {
    EXPECT_EQ(round_trip(R"("\u00e7\/\u0041\u001F")"), "\"ç/A\\u001f\"");
    EXPECT_EQ(round_trip(R"("\ud83d\ude00")"), "\"😀\"");
    for (std::string_view text : {R"("\ud800")", R"("\udc00")", R"("\ud800\u0041")", R"("x\udfffy")"}) {
        EXPECT_FALSE(json::parse(text)) << text;
    }
    EXPECT_FALSE(json::parse("\"\xed\xa0\x80\""));  // a surrogate in raw UTF-8
    EXPECT_FALSE(json::parse("\"\xc3\""));          // truncated UTF-8
}

// The text reader takes plain bytes of a string eight at a time: what stops it must be found wherever it sits.
TEST(JsonStrings, EveryByteThatEndsAPlainRunIsSeenAtAnyOffset) {
    struct Case {
        std::string_view text;     // put into the string
        std::string_view decoded;  // the same as JSON that reads alike, or empty where it is refused
        std::string_view error;
    };
    const Case cases[] = {
        {R"(\")", R"(\u0022)", ""},
        {R"(\n)", R"(\u000a)", ""},
        {R"(\u00e7)", "\xc3\xa7", ""},
        {"\xc3\xa7", R"(\u00e7)", ""},
        {"\xf0\x9f\x98\x80", R"(\ud83d\ude00)", ""},
        {"\x7f", R"(\u007f)", ""},
        {"\x01", "", "control character (\\u0000-\\u001F) found while parsing a string"},
        {"\x1f", "", "control character (\\u0000-\\u001F) found while parsing a string"},
        {"\xc3", "", "invalid unicode code point"},
        {"\xff", "", "invalid unicode code point"},
    };
    for (const auto& c : cases) {
        for (size_t before = 0; before < 18; ++before) {
            for (size_t after : {0u, 1u, 7u, 8u, 9u}) {
                const std::string a(before, 'a');
                const std::string b(after, 'b');
                const std::string text = "\"" + a + std::string(c.text) + b + "\"";
                const auto read = json::decode<std::string>(text);
                if (c.error.empty()) {
                    const auto expected = json::decode<std::string>("\"" + a + std::string(c.decoded) + b + "\"");
                    ASSERT_TRUE(read && expected) << text;
                    EXPECT_EQ(*read, *expected) << text;
                } else {
                    ASSERT_FALSE(read) << text;
                    EXPECT_EQ(read.error().message, c.error) << text;
                    EXPECT_EQ(read.error().column, before + 2) << text;  // at the byte, after the quote
                }
            }
        }
    }
    // Runs that end the string, or a string left open after them.
    for (size_t length = 0; length < 18; ++length) {
        const std::string plain(length, 'x');
        EXPECT_EQ(json::decode<std::string>("\"" + plain + "\"").value_or("?"), plain);
        EXPECT_EQ(json::decode<std::string>("\"" + plain).error().message, "EOF while parsing a string");
    }
}

// take_sorted_with() builds what take() and a sorted insertion give, or leaves the value for the caller.
TEST(JsonReader, SortedMembersAreSetWhileReading) {
    const json::SortedMember members[] = {{"b", std::string_view("x")}, {"d", true}};
    const auto take_sorted = [&](std::string_view text) {
        // The value sits in an array, so that what follows it is read next.
        const std::string input = "[" + std::string(text) + ", 5]";
        json::TextSource source(input, json::DEFAULT_DEPTH);
        EXPECT_TRUE(source.enter_array() && source.next_element());
        auto value = source.take_sorted_with(members);
        std::string result;
        if (value) {
            result = json::to_string(*value, json::MemberOrder::as_stored);
        } else {
            auto left = source.take();
            result = "left: " + (left ? json::to_string(*left, json::MemberOrder::as_stored) : left.error().text());
        }
        EXPECT_TRUE(source.next_element().value_or(false)) << text;
        EXPECT_EQ(source.scalar().value_or(json::Scalar{}).int64, 5) << text;
        return result;
    };
    EXPECT_EQ(take_sorted(R"({"a":1,"c":{"z":1,"a":[2]}})"), R"({"a":1,"b":"x","c":{"z":1,"a":[2]},"d":true})");
    EXPECT_EQ(take_sorted(R"({})"), R"({"b":"x","d":true})");
    EXPECT_EQ(take_sorted(R"({"e":1})"), R"({"b":"x","d":true,"e":1})");
    EXPECT_EQ(take_sorted(R"( {"\u0061":1, "c\"":2} )"), R"({"a":1,"b":"x","c\"":2,"d":true})");
    const std::string long_key(5000, 'k');  // escaped and long: handed over in parts
    EXPECT_EQ(take_sorted(R"({"a\n)" + long_key + R"(":1})"), R"({"a\n)" + long_key + R"(":1,"b":"x","d":true})");

    EXPECT_EQ(take_sorted(R"({"b":1})"), R"(left: {"b":1})");
    EXPECT_EQ(take_sorted(R"({"c":1,"a":2})"), R"(left: {"c":1,"a":2})");
    EXPECT_EQ(take_sorted(R"({"a":1,"a":2})"), R"(left: {"a":2})");
    EXPECT_EQ(take_sorted(R"([1])"), "left: [1]");
    EXPECT_EQ(take_sorted(R"("s")"), R"(left: "s")");
    EXPECT_EQ(take_sorted(R"({"a":0e2147483648})"), R"(left: {"a":0.0})");

    // Within the depth left only: the array is level 1 here.
    const std::string nested = R"([{"a":[[]]}, {"a":[[[]]]}])";
    json::TextSource source(nested, 4);
    ASSERT_TRUE(source.enter_array() && source.next_element());
    EXPECT_TRUE(source.take_sorted_with(members));
    ASSERT_TRUE(source.next_element().value_or(false));
    EXPECT_FALSE(source.take_sorted_with(members));
    EXPECT_EQ(source.take().error().message, "recursion limit exceeded");
}

// Values read into a given memory live there whole, on the fast path and on the text reader's.
TEST(JsonReader, ValuesAreBuiltInTheStorageAsked) {
    const auto arena = boost::json::make_shared_resource<boost::json::monotonic_resource>();
    json::ReadOptions options;
    options.storage = arena;
    for (const std::string_view text : {R"({"a":[1,{"b":"x"}],"c":"yz"})", R"({"a":[0e2147483648,{"b":"x"}]})"}) {
        auto value = json::parse(text, options);
        ASSERT_TRUE(value) << text;
        EXPECT_EQ(value->storage().get(), arena.get()) << text;
        EXPECT_EQ(value->at("a").as_array()[1].storage().get(), arena.get()) << text;
    }
    const json::SortedMember members[] = {{"_id", std::string_view("doc-1")}};
    json::TextSource source(R"({"a":{"b":[1]}})", json::DEFAULT_DEPTH);
    auto taken = source.take_sorted_with(members, arena);
    ASSERT_TRUE(taken);
    EXPECT_EQ(taken->storage().get(), arena.get());
    EXPECT_EQ(taken->at("_id").storage().get(), arena.get());
    EXPECT_EQ(taken->at("a").at("b").storage().get(), arena.get());
}

// Arenas on several threads at once, each kept alive while the next is built, and of sizes that differ round by
// round: a cached block handed to two arenas, or to one that asked for more than the block holds, shows as a
// value overwritten by another.
TEST(JsonArena, EveryLiveArenaKeepsItsOwnBlocks) {
    auto fill = [](size_t thread, size_t round) {
        boost::json::array values(json::make_arena());
        const size_t count = 200 + (thread * 7 + round * 13) % 40 * 100;
        for (size_t i = 0; i < count; ++i)
            values.emplace_back(std::to_string(thread) + "/" + std::to_string(round) + "/" + std::to_string(i) +
                                std::string(i % 50, 'x'));
        return values;
    };
    auto intact = [](const boost::json::array& values, size_t thread, size_t round) {
        for (size_t i = 0; i < values.size(); ++i) {
            const std::string expected = std::to_string(thread) + "/" + std::to_string(round) + "/" +
                std::to_string(i) + std::string(i % 50, 'x');
            if (values[i].as_string() != expected) return false;
        }
        return true;
    };
    std::vector<int> failures(4, 0);
    std::vector<std::thread> threads;
    for (size_t t = 0; t < failures.size(); ++t) {
        threads.emplace_back([&, t] {
            // Held by pointer: a JSON array moved between storages would be copied instead.
            auto previous = std::make_unique<boost::json::array>(fill(t, 0));
            for (size_t round = 1; round < 60; ++round) {
                auto next = std::make_unique<boost::json::array>(fill(t, round));
                if (!intact(*previous, t, round - 1)) ++failures[t];
                previous = std::move(next);
            }
            if (!intact(*previous, t, 59)) ++failures[t];
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(failures, std::vector<int>(failures.size(), 0));
}

// The value parser and the record reader follow one set of rules: the same value, or the same refusal at the
// same place.
TEST(JsonReader, BothReadersAcceptAndRefuseAlike) {
    const std::pair<std::string_view, std::string_view> cases[] = {
        // exponents beyond 32 bits: zero and underflow read as zero of their sign, overflow is refused
        {"0e2147483648", "0.0"},
        {"1e-2147483649", "0.0"},
        {"-0e99999999999999999999", "-0.0"},
        {"-0.000e-99999999999999999999", "-0.0"},
        {"[0E+2147483648]", "[0.0]"},
        {"1e2147483648", "error: number out of range at line 1 column 12"},
        {"-1e400", "error: number out of range at line 1 column 6"},
        {"[1e99999999999999999999]", "error: number out of range at line 1 column 23"},
        {"{\"a\":1.8e308}", "error: number out of range at line 1 column 12"},
        // numbers cut short
        {"1.", "error: invalid number at line 1 column 2"},
        {"1e+", "error: invalid number at line 1 column 3"},
        {"[-]", "error: invalid number at line 1 column 3"},
        {"[1.e5]", "error: invalid number at line 1 column 4"},
        {"01", "error: trailing characters at line 1 column 2"},
        // strings
        {"\"a\tb\"", "error: control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
        {"\"a\x01\"", "error: control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
        {R"("\ud800")", "error: lone leading surrogate in hex escape at line 1 column 7"},
        {R"("\ud800\u0041")", "error: lone leading surrogate in hex escape at line 1 column 7"},
        {R"("\udc00")", "error: invalid unicode code point at line 1 column 7"},
        {R"("\x")", "error: invalid escape at line 1 column 3"},
        {"\"\xc3\"", "error: invalid unicode code point at line 1 column 2"},
        {"\"abc", "error: EOF while parsing a string at line 1 column 4"},
        {R"(["\u12)", "error: EOF while parsing a string at line 1 column 6"},
        // structure
        {"", "error: EOF while parsing a value at line 1 column 0"},
        {"[1,", "error: EOF while parsing a list at line 1 column 3"},
        {"{\"a\":1", "error: EOF while parsing an object at line 1 column 6"},
        {"[1 2]", "error: expected `,` or `]` at line 1 column 4"},
        {"{\"a\":1 \"b\":2}", "error: expected `,` or `}` at line 1 column 8"},
        {"1 2", "error: trailing characters at line 1 column 3"},
        {"{\"a\" 1}", "error: expected `:` at line 1 column 6"},
        {"{1:2}", "error: key must be a string at line 1 column 2"},
        {"[1,]", "error: trailing comma at line 1 column 4"},
        {"\n\n  x", "error: expected value at line 3 column 3"},
        {"[tru]", "error: expected ident at line 1 column 5"},
        {"nul", "error: EOF while parsing a value at line 1 column 3"},
        // values read alike
        {" \n[1, 2]\t\n", "[1,2]"},
        {R"({"b":[true,null],"a":{"x":"\u00e7"},"b":-0})", R"({"a":{"x":"ç"},"b":-0.0})"},
        {"18446744073709551616", "1.8446744073709552e19"},
        {"-9223372036854775809", "-9.223372036854776e18"},
    };
    for (const auto& [input, expected] : cases) {
        auto parsed = json::parse(input);
        EXPECT_EQ(parsed ? json::to_string(*parsed) : "error: " + parsed.error().text(), expected) << input;
        auto record = json::decode<boost::json::value>(input);
        EXPECT_EQ(record ? json::to_string(*record) : "error: " + record.error().text(), expected) << input;
    }
}

TEST(JsonReader, DepthLimitPerCaller) {
    const auto nested = [](size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
    json::ReadOptions options;
    options.max_depth = 127;
    EXPECT_TRUE(json::parse(nested(127), options));
    EXPECT_EQ(error_of(nested(128), options), "recursion limit exceeded at line 1 column 128");
    options.max_depth = 3;
    EXPECT_TRUE(json::parse("{\"a\":[{}]}", options));
    EXPECT_EQ(json::parse("{\"a\":[{\"b\":[]}]}", options).error().message, "recursion limit exceeded");
    // The default: 127 levels, the 128th refused.
    EXPECT_TRUE(json::parse(nested(127)));
    EXPECT_EQ(error_of(nested(128)), "recursion limit exceeded at line 1 column 128");
    EXPECT_TRUE(json::parse("[" + nested(126) + "," + nested(126) + "]"));
}

// Deep decoding reads a text again without a limit only when the nesting alone refused it: each reader says so
// by the error's kind, which a text that is merely malformed never carries.
TEST(JsonReader, DepthRefusalCarriesItsKindOnEveryReader) {
    const std::string deep = std::string(128, '[') + std::string(128, ']');
    const std::string malformed = "[1,]";
    auto kind_of_parse = [](const std::string& text) { return json::parse(text).error().kind; };
    auto kind_of_source = [](const std::string& text) {
        json::TextSource source(text, json::DEFAULT_DEPTH);
        return source.take().error().kind;
    };
    auto kind_of_record = [](const std::string& text) { return json::decode<boost::json::value>(text).error().kind; };
    using Nested = std::vector<std::vector<std::vector<int>>>;
    const auto from_value = json::decode_value<Nested>(*json::parse("[[[1]]]"), 2);
    ASSERT_FALSE(from_value);
    const auto kind_of_value = from_value.error().kind;

    for (const auto kind : {kind_of_parse(deep), kind_of_source(deep), kind_of_record(deep), kind_of_value})
        EXPECT_EQ(kind, json::ReadErrorKind::depth_limit);
    for (const auto kind : {kind_of_parse(malformed), kind_of_source(malformed), kind_of_record(malformed)})
        EXPECT_EQ(kind, json::ReadErrorKind::malformed);
    // The text alone decides nothing.
    EXPECT_FALSE(json::is_depth_limit(json::ReadError{"recursion limit exceeded", 1, 1}));
    EXPECT_TRUE(json::is_depth_limit(json::parse(deep).error()));
}

TEST(JsonReader, DuplicateMembers) {
    auto last = json::parse(R"({"a":1,"b":2,"a":3})");
    ASSERT_TRUE(last);
    EXPECT_EQ(last->as_object().size(), 2u);
    EXPECT_EQ(last->at("a").as_int64(), 3);

    json::ReadOptions refuse;
    refuse.duplicates = json::Duplicates::refuse;
    EXPECT_EQ(error_of(R"({"a":1,"b":{"a":1},"a":1})", refuse), "duplicate field `a` at line 1 column 23");
    EXPECT_TRUE(json::parse(R"({"a":{"a":1},"b":[{"a":1},{"a":2}]})", refuse));
}

TEST(JsonWriter, MemberOrders) {
    auto value = json::parse(R"({"b":1,"_id":"x","a":{"z":[],"B":null,"é":true,"e":false},"A":2.5})");
    ASSERT_TRUE(value);
    EXPECT_EQ(json::to_string(*value, json::MemberOrder::as_stored),
              R"({"b":1,"_id":"x","a":{"z":[],"B":null,"é":true,"e":false},"A":2.5})");
    // Unsigned bytes: upper case, then "_", then lower case, then non-ASCII; sorted is the default.
    EXPECT_EQ(json::to_string(*value), R"({"A":2.5,"_id":"x","a":{"B":null,"e":false,"z":[],"é":true},"b":1})");
    EXPECT_EQ(json::canonical(*value), json::to_string(*value));
    EXPECT_EQ(json::canonical(*json::parse(R"({"ab":1,"a":2,"":3})")), R"({"":3,"a":2,"ab":1})");
}

TEST(JsonWriter, DeepValuesParseAndWriteWithoutRecursion) {
    constexpr size_t depth = 100000;
    std::string text(depth, '[');
    text.push_back('1');
    text.append(depth, ']');
    // Values free recursively, so the value lives on a large-stack thread, as deep documents do in the program.
    auto done = common::run_on_thread("json-deep-test", 256u << 20, [&] {
        json::ReadOptions options;
        options.max_depth = json::UNLIMITED_DEPTH;
        auto value = json::parse(text, options);
        if (!value) return std::string("error: ") + value.error().text();
        return json::to_string(*value);
    });
    ASSERT_TRUE(done);
    EXPECT_EQ(*done, text);
}

}  // namespace

namespace {

// The envelope's repeats are told apart from the members' own, and the value is parse()'s in every case.
TEST(JsonParseNotingRepeats, TellsARepeatedOutermostMember) {
    struct Case {
        std::string_view text;
        bool names_once;
    };
    const Case cases[] = {
        {R"({"docs":[],"new_edits":true})", true},
        {R"({"docs":[{"a":1,"a":2}]})", true},  // a document's own repeat is the document's
        {R"({"docs":[],"docs":[1]})", false},
        {R"({"docs":[],"do\u0063s":[1]})", false},  // the same name, spelt with an escape
        {R"( { "a" : 1 , "b" : { } } )", true},
        {R"({})", true},
        {R"([{"a":1,"a":2}])", true},
        {R"("text")", true},
    };
    for (const auto& [text, names_once] : cases) {
        bool seen = !names_once;
        auto value = json::parse_noting_repeats(text, json::DEFAULT_DEPTH, seen);
        ASSERT_TRUE(value) << text;
        EXPECT_EQ(seen, names_once) << text;
        EXPECT_EQ(*value, *json::parse(text)) << text;
    }
    for (const std::string_view refused : {R"({"a":1,})", R"({"a":1} x)", R"({"a":[[1]]})", ""}) {
        bool seen = true;
        EXPECT_FALSE(json::parse_noting_repeats(refused, 2, seen)) << refused;
        EXPECT_EQ(json::parse(refused, {.max_depth = 2}).has_value(), false) << refused;
    }
}

}  // namespace
