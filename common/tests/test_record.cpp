/*
 * Pins down how structs described by a table of members are read from JSON and written back, down
 * to the exact error texts. The structs and enums declare their tables through json_record or
 * json_texts, and the tests run them through decode, decode_into, decode_value and encode.
 * Decoding text yields errors with a line and column, while decoding an already parsed value
 * yields the same kind of message without a position, so several tests take both paths. A table's
 * order is the order members are written in and the order of elements in the array form, so moving
 * an entry changes both. The tests share types but no data, and can run in any order.
 */
#include "common/record.hpp"
#include "common/thread.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace json = common::json;

namespace {

struct Terminal {
    std::string keyHash;
    int64_t lastSeen = 0;
    int64_t pairedAt = 0;
    std::string name;
    // Unset, this is still written, as "deviceId":null; appVersion below is left out instead
    // because its entry adds omit_when_empty.
    std::optional<std::string> deviceId;
    std::optional<std::string> appVersion;

    static constexpr auto json_record() {
        using namespace json::fields;
        // The text given first is the name that errors show, as in "expected struct
        // TerminalRecord"; the C++ type name does not appear in them.
        return json::record<Terminal>("TerminalRecord", required("keyHash", &Terminal::keyHash),
                                      required("lastSeen", &Terminal::lastSeen),
                                      defaulted("pairedAt", &Terminal::pairedAt), defaulted("name", &Terminal::name),
                                      defaulted("deviceId", &Terminal::deviceId),
                                      defaulted("appVersion", &Terminal::appVersion).omit_when_empty());
    }
};

// Holds no table itself. The free function below takes std::type_identity<Device>, whose template
// argument brings Device's namespace into argument-dependent lookup, so a struct can be described
// without being changed.
struct Device {
    std::string name;
    std::string tokenHash;
    int64_t pairedAt = 0;
    int64_t lastSeen = 0;
};

// A record declared outside its struct.
constexpr auto json_record(std::type_identity<Device>) {
    using namespace json::fields;
    // The first three members are required, so an array must reach pairedAt: ["a","b",3] reads and
    // leaves lastSeen at 0, while ["a","b"] is refused.
    return json::record<Device>("KitchenDeviceRecord", required("name", &Device::name),
                                required("tokenHash", &Device::tokenHash), required("pairedAt", &Device::pairedAt),
                                defaulted("lastSeen", &Device::lastSeen));
}

// Optional members: absent or null in an object, but the positional form needs every element.
struct Payment {
    std::optional<std::string> type;
    std::optional<double> amount;
    std::optional<boost::json::value> details;
    static constexpr auto json_record() {
        using namespace json::fields;
        // Unlike defaulted, optional gives no leave to shorten an array: ["card",1.5] is refused
        // for want of a third element, and a null has to hold the place of an unset member.
        return json::record<Payment>("Payment", optional("type", &Payment::type), optional("amount", &Payment::amount),
                                     optional("details", &Payment::details));
    }
};

struct One {
    std::string id;
    static constexpr auto json_record() {
        using namespace json::fields;
        return json::record<One>("One", required("id", &One::id));
    }
};

// A command argument: an over-long array says so without the record's length.
struct Target {
    std::string url;
    std::optional<std::string> tenant;
    static constexpr auto json_record() {
        using namespace json::fields;
        // The setting changes the message for arrays that are too long. One that is too short
        // still names the record: "[]" gives "expected struct Target with 2 elements".
        return json::record<Target>("Target", required("url", &Target::url), defaulted("tenant", &Target::tenant))
            .with(json::Overlong::fewer_elements);
    }
};

// Stored-record style: unsigned widths, members written only when set.
struct Node {
    uint64_t pos = 0;
    std::string hash;
    // Optional, not a plain number, because 0 is a real value here: a parent of 0 is written as
    // "parent":0, and an unset one is left out.
    std::optional<uint32_t> parent;
    bool missing = false;
    bool deleted = false;
    static constexpr auto json_record() {
        using namespace json::fields;
        // The two omission rules differ: omit_when_empty looks at whether the optional holds
        // something, omit_when_default at whether the flag still equals its default, so false is
        // left out and true is written.
        return json::record<Node>("FlatRevNode", required("pos", &Node::pos), required("hash", &Node::hash),
                                  defaulted("parent", &Node::parent).omit_when_empty(),
                                  defaulted("missing", &Node::missing).omit_when_default(),
                                  defaulted("deleted", &Node::deleted).omit_when_default());
    }
};

struct Doc {
    std::vector<Node> revs;
    uint64_t seq = 0;
    std::map<std::string, One> byId;
    // Differs on purpose from the default in the table: a Doc built in code starts with "x", and
    // one decoded without a label gets "none".
    std::string label = "x";
    static constexpr auto json_record() {
        using namespace json::fields;
        return json::record<Doc>("DocRecord", required("revs", &Doc::revs), required("seq", &Doc::seq),
                                 defaulted("byId", &Doc::byId).omit_when_empty(),
                                 defaulted("label", &Doc::label, "none"));
    }
};

// A security-like object: two known groups and whatever else it carries, kept and written after them.
struct Group {
    std::vector<std::string> names;
    static constexpr auto json_record() {
        using namespace json::fields;
        // Defaulted, so {} is a valid group; it is written back with its empty list, as
        // {"names":[]}.
        return json::record<Group>("Group", defaulted("names", &Group::names));
    }
};

struct Access {
    Group admins;
    Group members;
    // The map sorts the member names by itself. MemberOrder::sorted reaches further, into the
    // objects inside the values: {"d":0,"c":0} is written as {"c":0,"d":0}.
    std::map<std::string, boost::json::value> extra;
    static constexpr auto json_record() {
        using namespace json::fields;
        return json::record<Access>("Access", defaulted("admins", &Access::admins),
                                    defaulted("members", &Access::members),
                                    rest(&Access::extra, json::MemberOrder::sorted));
    }
};

// The rest as an object: document order kept, values written as they were read.
struct Loose {
    std::string id;
    // A repeated name keeps its first place but takes its last value: "b", "a", then "b":3 is
    // written as "b":3,"a":2.
    boost::json::object others;
    static constexpr auto json_record() {
        using namespace json::fields;
        return json::record<Loose>("Loose", required("id", &Loose::id), rest(&Loose::others));
    }
};

// A design-like document: one JSON member, "views", split over two C++ members by a converter.
struct Design {
    std::string id;
    std::map<std::string, std::string> maps;             // views with a text "map"
    std::map<std::string, boost::json::value> unusable;  // every other view entry
    // Decodes the whole value as a map before touching out, so a value that is no object leaves
    // out unchanged. The names in that map are unique, so neither emplace meets a name twice when
    // out starts empty.
    static std::expected<void, std::string> read_views(const boost::json::value& value, Design& out) {
        auto entries = json::decode_value<std::map<std::string, boost::json::value>>(value);
        // Passes on the bare message. When text is decoded, the position is added outside this
        // function, which sees a value and no input.
        if (!entries) return std::unexpected(entries.error().message);
        for (auto& [name, entry] : *entries) {
            // Null both when the entry is no object and when it has no "map". The string check
            // after it sends {"map":5} the same way as {"x":1}: into unusable.
            const auto* map = entry.is_object() ? entry.get_object().if_contains("map") : nullptr;
            if (map != nullptr && map->is_string()) {
                // Keeps the text of "map" alone; write_views builds the entry again as an object
                // with that one member.
                out.maps.emplace(name, std::string(map->get_string()));
            } else {
                // The entry belongs to the local map, which is dropped on return, so its value can
                // be moved out instead of copied.
                out.unusable.emplace(name, std::move(entry));
            }
        }
        return {};
    }
    // Joins the two maps into one object again. read_views files each name in one map or the
    // other, so the second loop does not overwrite a name from the first. With a and lib unusable
    // and b usable, names go in as a, lib, b, yet the test expects a, b, lib: the written order
    // comes from json::write, not from these loops.
    static void write_views(std::string& out, const Design& design) {
        boost::json::object views;
        for (const auto& [name, entry] : design.unusable) views[name] = entry;
        for (const auto& [name, map] : design.maps) views[name] = boost::json::object{{"map", map}};
        json::write(out, views);
    }
    // When true, "views" is left out of the output. An input of "views":{} also leaves both maps
    // empty, so it is written back as if it had been absent.
    static bool no_views(const Design& design) { return design.maps.empty() && design.unusable.empty(); }
    static constexpr auto json_record() {
        using namespace json::fields;
        // The three functions go in the order read, write, omit. A table with a converted member
        // has no array form, as the last check of the ConvertedMember test shows.
        return json::record<Design>(
            "Design", required("_id", &Design::id),
            converted<Design>("views", {&Design::read_views, &Design::write_views, &Design::no_views}));
    }
};

// Returns the message with its position but without the member path. A decode that succeeds gives
// "no error", so an input accepted by mistake shows up as a plain mismatch. T cannot be deduced
// from the argument and has to be named by the caller.
template <class T>
std::string error_of(std::string_view text) {
    auto result = json::decode<T>(text);
    return result ? std::string("no error") : result.error().text();
}

// A text member left in the input where it can be.
struct Named {
    // May point into the text being decoded, so that text has to outlive the record.
    json::InputText name;
    int64_t n = 0;
    static constexpr auto json_record() {
        using namespace json::fields;
        return json::record<Named>("Named", required("name", &Named::name), required("n", &Named::n));
    }
};

TEST(Record, InputTextsViewTheInputUnlessTheyHoldEscapes) {
    const std::string plain = R"({"name":"kasa-1","n":1})";
    const std::string escaped = R"({"name":"ka\"sa \u00e7","n":2})";
    // True when the whole view lies inside the input's own bytes, which tells a view from a copy
    // even if both hold equal text.
    const auto in = [](std::string_view text, const std::string& input) {
        return text.data() >= input.data() && text.data() + text.size() <= input.data() + input.size();
    };
    // Reads the escaped input first, so that the later read into the same record has an owned copy
    // to replace.
    Named named;
    ASSERT_TRUE(json::decode_into(escaped, named));
    EXPECT_EQ(named.name.text(), "ka\"sa \u00e7");
    EXPECT_FALSE(in(named.name.text(), escaped));
    // The text with its escapes undone exists nowhere in the input, so the record owns it. Moving
    // can change the address of so short a string, and a view kept from before the move would then
    // point at the old object.
    const Named moved = std::move(named);
    EXPECT_EQ(moved.name.text(), "ka\"sa \u00e7");
    // Read again into the same record: the view replaces the copy.
    ASSERT_TRUE(json::decode_into(plain, named));
    EXPECT_EQ(named.name.text(), "kasa-1");
    EXPECT_TRUE(in(named.name.text(), plain));
    EXPECT_EQ(named.n, 1);
    EXPECT_EQ(error_of<Named>(R"({"name":5,"n":1})"),
              "invalid type: integer `5`, expected a string at line 1 column 9");
    // The parsed value is a temporary that is gone after this statement, so the name checked below
    // must be held by the record itself.
    auto from_value = json::decode_value<Named>(*json::parse(escaped));
    ASSERT_TRUE(from_value);
    EXPECT_EQ(from_value->name.text(), "ka\"sa \u00e7");
}

enum class Scheme { modern, legacy };
constexpr auto json_texts(std::type_identity<Scheme>) {
    using json::EnumText;
    // Errors list the texts in this order. Two are joined as "`modern` or `legacy`"; three, as for
    // Tone below, become "one of `low`, `mid`, `high`".
    return std::array{EnumText{Scheme::modern, "modern"}, EnumText{Scheme::legacy, "legacy"}};
}
enum class Tone { low, mid, high };
constexpr auto json_texts(std::type_identity<Tone>) {
    using json::EnumText;
    return std::array{EnumText{Tone::low, "low"}, EnumText{Tone::mid, "mid"}, EnumText{Tone::high, "high"}};
}

struct Schemed {
    Scheme scheme = Scheme::modern;
    std::optional<Tone> tone;
    static constexpr auto json_record() {
        using namespace json::fields;
        // The third argument is the value used when "scheme" is absent. tone has no such value: it
        // stays unset and is written as null.
        return json::record<Schemed>("Schemed", defaulted("scheme", &Schemed::scheme, Scheme::modern),
                                     optional("tone", &Schemed::tone));
    }
};

TEST(Record, TextEnumsReadExactlyAndNameTheirTexts) {
    auto read = json::decode<Schemed>(R"({"scheme":"legacy","tone":"high"})");
    ASSERT_TRUE(read) << read.error().text();
    EXPECT_EQ(read->scheme, Scheme::legacy);
    EXPECT_EQ(read->tone, Tone::high);
    EXPECT_EQ(json::encode(*read), R"({"scheme":"legacy","tone":"high"})");
    auto fallback = json::decode<Schemed>("{}");
    ASSERT_TRUE(fallback);
    EXPECT_EQ(fallback->scheme, Scheme::modern);
    EXPECT_EQ(json::encode(*fallback), R"({"scheme":"modern","tone":null})");

    // Matching is by exact case, so "Legacy" is unknown. The column is that of the text's closing
    // quote: after {"scheme": the value fills columns 11 to 18, hence 18.
    const std::pair<std::string, std::string> cases[] = {
        {error_of<Schemed>(R"({"scheme":"Legacy"})"),
         "unknown variant `Legacy`, expected `modern` or `legacy` at line 1 column 18"},
        {error_of<Schemed>(R"({"tone":"loud"})"),
         "unknown variant `loud`, expected one of `low`, `mid`, `high` at line 1 column 14"},
        {error_of<Schemed>(R"({"scheme":1})"),
         "invalid type: integer `1`, expected variant identifier at line 1 column 11"},
    };
    for (const auto& [got, want] : cases) EXPECT_EQ(got, want);
}

TEST(Record, DefaultsAndWriteBack) {
    // "extra" is not in the table: it is skipped whole, and lastSeen behind it is still read.
    auto terminal = json::decode<Terminal>(R"({"keyHash":"k","extra":{"x":[1,2]},"lastSeen":5})");
    ASSERT_TRUE(terminal) << terminal.error().text();
    EXPECT_EQ(terminal->pairedAt, 0);
    EXPECT_EQ(terminal->name, "");
    EXPECT_FALSE(terminal->deviceId);
    EXPECT_FALSE(terminal->appVersion);
    // pairedAt and name are written although they hold their defaults; a defaulted member is left
    // out just where its entry asks for it.
    EXPECT_EQ(json::encode(*terminal), R"({"keyHash":"k","lastSeen":5,"pairedAt":0,"name":"","deviceId":null})");
    terminal->appVersion = "2.1";
    terminal->deviceId = "d";
    EXPECT_EQ(json::encode(*terminal),
              R"({"keyHash":"k","lastSeen":5,"pairedAt":0,"name":"","deviceId":"d","appVersion":"2.1"})");
    auto back = json::decode<Terminal>(json::encode(*terminal));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->appVersion, "2.1");

    auto device = json::decode<Device>(R"({"name":"a","tokenHash":"b","pairedAt":-5})");
    ASSERT_TRUE(device);
    EXPECT_EQ(device->pairedAt, -5);
    EXPECT_EQ(json::encode(*device), R"({"name":"a","tokenHash":"b","pairedAt":-5,"lastSeen":0})");
}

// "invalid type" means the wrong sort of value, and "invalid value" an integer out of range:
// 9223372036854775808 is one above the largest int64_t, and 4294967296 one above the largest
// uint32_t. A number written with a fraction or exponent counts as floating point, so 1e3 is
// refused for an integer although its value is whole.
TEST(Record, ReaderTexts) {
    // Columns start at 1 and give the byte where reading stopped: the last byte of a scalar ("12"
    // in quotes fills 27 to 30, so 30), the opening bracket of a container of the wrong kind, the
    // colon after a repeated name, or the closing brace when a member is missing. A line break
    // starts the count again.
    const std::pair<std::string, std::string> cases[] = {
        {error_of<Terminal>(R"({"keyHash":"k","pairedAt":1})"), "missing field `lastSeen` at line 1 column 28"},
        {error_of<Terminal>(R"({"lastSeen":1})"), "missing field `keyHash` at line 1 column 14"},
        {error_of<Terminal>(R"({"keyHash":"k","lastSeen":2.5})"),
         "invalid type: floating point `2.5`, expected i64 at line 1 column 29"},
        {error_of<Terminal>(R"({"keyHash":"k","lastSeen":1e3})"),
         "invalid type: floating point `1000.0`, expected i64 at line 1 column 29"},
        {error_of<Terminal>(R"({"keyHash":"k","lastSeen":"12"})"),
         "invalid type: string \"12\", expected i64 at line 1 column 30"},
        {error_of<Terminal>(R"({"keyHash":"k","lastSeen":9223372036854775808})"),
         "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 45"},
        {error_of<Terminal>(R"({"keyHash":null,"lastSeen":1})"),
         "invalid type: null, expected a string at line 1 column 15"},
        {error_of<Terminal>(R"({"keyHash":"k","lastSeen":1,"keyHash":"k"})"),
         "duplicate field `keyHash` at line 1 column 38"},
        {error_of<Terminal>("5"), "invalid type: integer `5`, expected struct TerminalRecord at line 1 column 1"},
        {error_of<Terminal>(R"("k")"), "invalid type: string \"k\", expected struct TerminalRecord at line 1 column 3"},
        {error_of<Terminal>(R"({"keyHash":"k","lastSeen":1} x)"), "trailing characters at line 1 column 30"},
        {error_of<Terminal>("{\"keyHash\":\"k\",\n\"lastSeen\":true}"),
         "invalid type: boolean `true`, expected i64 at line 2 column 15"},
        {error_of<Node>(R"({"pos":1,"hash":"h","parent":4294967296})"),
         "invalid value: integer `4294967296`, expected u32 at line 1 column 39"},
        {error_of<Node>(R"({"pos":-1,"hash":"h"})"), "invalid value: integer `-1`, expected u64 at line 1 column 9"},
        {error_of<Doc>(R"({"revs":[{"pos":1,"hash":"h"},7],"seq":1})"),
         "invalid type: integer `7`, expected struct FlatRevNode at line 1 column 31"},
        {error_of<Doc>(R"({"revs":{},"seq":1})"), "invalid type: map, expected a sequence at line 1 column 9"},
    };
    for (const auto& [actual, expected] : cases) EXPECT_EQ(actual, expected);
    // Unknown members may repeat; only declared ones are refused twice.
    EXPECT_TRUE(json::decode<Terminal>(R"({"x":1,"x":2,"keyHash":"k","lastSeen":1})"));
}

TEST(Record, PositionalForm) {
    auto device = json::decode<Device>(R"(["a","b",3])");
    ASSERT_TRUE(device);
    EXPECT_EQ(device->pairedAt, 3);
    EXPECT_EQ(device->lastSeen, 0);
    // Four of six elements: deviceId and appVersion are defaulted and stand last, so the array may
    // end before them.
    auto terminal = json::decode<Terminal>(R"(["k",9,4,"n"])");
    ASSERT_TRUE(terminal) << terminal.error().text();
    EXPECT_EQ(terminal->name, "n");

    // For an array that is too short, the length is the index of the first element that could not
    // be left off: ["k"] stops at lastSeen, index 1. For one that is too long it is the full
    // count, taken by reading on to the closing bracket: five elements end at column 15. The
    // expected number counts defaulted members too.
    const std::pair<std::string, std::string> cases[] = {
        {error_of<Device>(R"(["a","b"])"),
         "invalid length 2, expected struct KitchenDeviceRecord with 4 elements at line 1 column 9"},
        {error_of<Device>(R"(["a","b",1,2,3])"),
         "invalid length 5, expected struct KitchenDeviceRecord with 4 elements at line 1 column 15"},
        {error_of<One>("[]"), "invalid length 0, expected struct One with 1 element at line 1 column 2"},
        {error_of<Payment>(R"(["card",1.5])"),
         "invalid length 2, expected struct Payment with 3 elements at line 1 column 12"},
        {error_of<Terminal>(R"(["k"])"),
         "invalid length 1, expected struct TerminalRecord with 6 elements at line 1 column 5"},
        {error_of<Target>(R"(["u",null,1])"), "invalid length 3, expected fewer elements in array at line 1 column 12"},
        {error_of<Target>("[]"), "invalid length 0, expected struct Target with 2 elements at line 1 column 2"},
    };
    for (const auto& [actual, expected] : cases) EXPECT_EQ(actual, expected);
    // The null holds the place of amount, so details is still read as the third element.
    auto payment = json::decode<Payment>(R"(["card",null,{"acquirer":{"name":"x","id":2}}])");
    ASSERT_TRUE(payment);
    EXPECT_FALSE(payment->amount);
    EXPECT_EQ(json::encode(*payment), R"({"type":"card","amount":null,"details":{"acquirer":{"name":"x","id":2}}})");
}

// A record whose leading optional member may be left off and whose overlong array is a syntax error.
struct Call {
    // May be absent from an object, but in an array its place has to be filled, as in [null,"t"],
    // because table is found by its index.
    std::optional<std::string> id;
    std::string table;
    std::optional<uint64_t> timeout;
    std::optional<std::vector<Device>> devices;
    static constexpr auto json_record() {
        using namespace json::fields;
        return json::record<Call>("Call", defaulted("id", &Call::id), required("table", &Call::table),
                                  defaulted("timeout", &Call::timeout), defaulted("devices", &Call::devices))
            .with(json::Overlong::trailing_characters);
    }
};

// A caller answers syntax and shape faults apart, and names the member that failed: both by the error's
// fields, never by its words.
TEST(Record, ErrorsCarryTheirPathAndWhetherTheTextOrItsShapeFailed) {
    using K = json::ReadErrorKind;
    // kind tells input that is not JSON (malformed) from JSON that does not fit the record (data).
    // path joins member names and array indexes with dots, and is empty when the fault lies with
    // the record itself, such as a missing or repeated member.
    struct Case {
        std::string body;
        K kind;
        std::string path;
        std::string text;
    };
    // Some rows are easy to misread. "[]" reports length 1, not 0, because id falls back to its
    // default and table, at index 1, is the first element that must be there. In the array form
    // the path is the index, "1", not the name. The broken value of "other" is reported although
    // the table does not know that member. Empty input gives column 0, as no byte was read.
    const Case cases[] = {
        {R"({"table":"a","timeout":-1})", K::data, "timeout",
         "timeout: invalid value: integer `-1`, expected u64 at line 1 column 25"},
        {R"({"table":"a","timeout":2.5})", K::data, "timeout",
         "timeout: invalid type: floating point `2.5`, expected u64 at line 1 column 26"},
        {R"({"table":"a","timeout":tru})", K::malformed, "timeout", "timeout: expected ident at line 1 column 27"},
        {R"({"table":"a","devices":[{"name":"n","tokenHash":"t","pairedAt":1},{"name":5}]})", K::data, "devices.1.name",
         "devices.1.name: invalid type: integer `5`, expected a string at line 1 column 75"},
        {R"({"table":"a","other":[1,}})", K::malformed, "other", "other: expected value at line 1 column 25"},
        {R"(["x", 7])", K::data, "1", "1: invalid type: integer `7`, expected a string at line 1 column 7"},
        {R"({"table":"a" "id":"x"})", K::malformed, "", "expected `,` or `}` at line 1 column 14"},
        {R"({"table":"a","table":"b"})", K::data, "", "duplicate field `table` at line 1 column 21"},
        {R"({})", K::data, "", "missing field `table` at line 1 column 2"},
        {"[]", K::data, "", "invalid length 1, expected struct Call with 4 elements at line 1 column 2"},
        {R"([null,"t",1,null,5])", K::malformed, "", "trailing characters at line 1 column 18"},
        {R"({"table":"a"} {})", K::malformed, "", "trailing characters at line 1 column 15"},
        {"", K::malformed, "", "EOF while parsing a value at line 1 column 0"},
        {"5", K::data, "", "invalid type: integer `5`, expected struct Call at line 1 column 1"},
    };
    for (const auto& c : cases) {
        const auto read = json::decode<Call>(c.body);
        // Stops the test when a body is accepted, since the lines below read an error that would
        // not exist.
        ASSERT_FALSE(read) << c.body;
        EXPECT_EQ(read.error().kind, c.kind) << c.body;
        EXPECT_EQ(read.error().path, c.path) << c.body;
        EXPECT_EQ(read.error().text_with_path(), c.text) << c.body;
    }
    // Both trailing defaulted members are left off here, while the leading id needs its null.
    const auto short_form = json::decode<Call>(R"([null,"t"])");
    ASSERT_TRUE(short_form);
    EXPECT_EQ(short_form->table, "t");
    EXPECT_FALSE(short_form->timeout);
}

TEST(Record, OptionalMembersAndNull) {
    auto payment = json::decode<Payment>(R"({"amount":2,"type":null})");
    ASSERT_TRUE(payment);
    EXPECT_FALSE(payment->type);
    // An integer is accepted for a double, and is written back with a fraction, as 2.0.
    EXPECT_EQ(payment->amount, 2.0);
    EXPECT_FALSE(payment->details);
    EXPECT_EQ(json::encode(*payment), R"({"type":null,"amount":2.0,"details":null})");
    // As a value, written in byte order of the names.
    EXPECT_EQ(json::canonical(json::encode_value(*payment)), R"({"amount":2.0,"details":null,"type":null})");
}

TEST(Record, StoredFormOmitsUnsetMembers) {
    Doc doc;
    doc.seq = 3;
    // The first node leaves its optional parts unset and the second sets them all, with a parent
    // of 0 to show that zero does not count as unset.
    doc.revs = {{1, "a", std::nullopt, false, false}, {2, "b", 0u, true, true}};
    const std::string text = json::encode(doc);
    // byId is empty and its entry omits it then; label has no such rule and is written with the
    // struct's own "x".
    EXPECT_EQ(text,
              R"({"revs":[{"pos":1,"hash":"a"},{"pos":2,"hash":"b","parent":0,"missing":true,"deleted":true}],"seq":3,)"
              R"("label":"x"})");
    // White space before and after the record is accepted, unlike other trailing characters.
    auto back = json::decode<Doc>(" \n" + text + "\t");
    ASSERT_TRUE(back) << back.error().text();
    EXPECT_EQ(back->revs.size(), 2u);
    EXPECT_EQ(back->revs[1].parent, 0u);
    auto absent = json::decode<Doc>(R"({"seq":1,"revs":[{"hash":"h","pos":1,"parent":null}]})");
    ASSERT_TRUE(absent);
    EXPECT_FALSE(absent->revs[0].parent);
    EXPECT_EQ(absent->label, "none");  // the table's default, not the struct's
}

TEST(Record, IdMapsKeepLastAndWriteSorted) {
    // The names inside byId are data, not declared members, so the second "b" replaces the first
    // and is not refused as a duplicate field.
    auto doc = json::decode<Doc>(R"({"revs":[],"seq":1,"byId":{"b":{"id":"1"},"a":{"id":"2"},"b":{"id":"3"}}})");
    ASSERT_TRUE(doc) << doc.error().text();
    ASSERT_EQ(doc->byId.size(), 2u);
    EXPECT_EQ(doc->byId["b"].id, "3");
    EXPECT_EQ(json::encode(doc->byId), R"({"a":{"id":"2"},"b":{"id":"3"}})");
}

TEST(Record, ParsedValuePath) {
    // No positions; names once, in byte order: "keyHash" is checked before "lastSeen".
    auto value = json::parse(R"({"lastSeen":"x","keyHash":5})");
    ASSERT_TRUE(value);
    auto from_value = json::decode_value<Terminal>(*value);
    ASSERT_FALSE(from_value);
    EXPECT_EQ(from_value.error().text(), "invalid type: integer `5`, expected a string");
    // The same members read as text fail on the other one: the reader meets "lastSeen" first and
    // stops there.
    EXPECT_EQ(error_of<Terminal>(R"({"lastSeen":"x","keyHash":5})"),
              "invalid type: string \"x\", expected i64 at line 1 column 15");
    auto ok = json::decode_value<Terminal>(*json::parse(R"(["k",1])"));
    ASSERT_TRUE(ok);
    auto with_unknown = json::decode_value<Terminal>(*json::parse(R"({"zz":{"a":[1]},"keyHash":"k","lastSeen":2})"));
    ASSERT_TRUE(with_unknown);
    EXPECT_EQ(with_unknown->lastSeen, 2);
    EXPECT_EQ(json::decode_value<Terminal>(*json::parse("{}")).error().text(), "missing field `keyHash`");
    // Each element chooses its own form, so an object and an array can stand in one list; ["b"] is
    // a One whose id is "b".
    auto list = json::decode_value<std::vector<One>>(*json::parse(R"([{"id":"a"},["b"]])"));
    ASSERT_TRUE(list);
    EXPECT_EQ((*list)[1].id, "b");
}

TEST(Record, DeepUnknownMemberIsSkippedWithoutLimit) {
    // The text built from this nests 200001 levels: the arrays, one object, and the arrays again.
    // That is far past the limit for values that are kept, so it passes only if a skipped member
    // is neither counted nor built.
    constexpr size_t depth = 100000;
    const std::string deep = std::string(depth, '[') + "{\"a\":" + std::string(depth, '[') + std::string(depth, ']') +
        "}" + std::string(depth, ']');
    auto terminal = json::decode<Terminal>(R"({"unknown":)" + deep + R"(,"keyHash":"k","lastSeen":1})");
    ASSERT_TRUE(terminal) << terminal.error().text();
    EXPECT_EQ(terminal->keyHash, "k");
    // A skipped member must still be well-formed JSON.
    EXPECT_EQ(error_of<Terminal>(R"({"unknown":[[1}],"keyHash":"k","lastSeen":1})"),
              "expected `,` or `]` at line 1 column 15");
}

TEST(Record, DepthOfBuiltValues) {
    // The record is level 1; a held value may reach level 127 but not 128.
    const auto payment_with = [](size_t levels) {
        return R"({"details":)" + std::string(levels, '[') + std::string(levels, ']') + "}";
    };
    EXPECT_TRUE(json::decode<Payment>(payment_with(126)));
    EXPECT_EQ(json::decode<Payment>(payment_with(127)).error().message, "recursion limit exceeded");
    // The second argument sets the limit; with 128, the text refused just above is read.
    EXPECT_TRUE(json::decode<Payment>(payment_with(127), 128));
    // "more" is unknown to One, so its 200 levels are skipped, even though the One around it is
    // kept.
    std::string nested =
        R"({"revs":[],"seq":1,"byId":{"a":{"id":"x","more":)" + std::string(200, '[') + std::string(200, ']') + "}}}";
    EXPECT_TRUE(json::decode<Doc>(nested)) << "skipped members do not count";
}

TEST(Record, RestOfTheMembers) {
    // "z" comes twice and neither "z" nor "q" is in the table, so both land in extra; a repeated
    // undeclared name is allowed there, while a second "admins" is refused in the cases below.
    const std::string_view text =
        R"({"z":{"b":1,"a":2},"admins":{"names":["x"]},"q":[1,{"d":0,"c":0}],"z":3,"members":{}})";
    auto access = json::decode<Access>(text);
    ASSERT_TRUE(access) << access.error().text();
    EXPECT_EQ(access->admins.names, std::vector<std::string>{"x"});
    ASSERT_EQ(access->extra.size(), 2u);
    EXPECT_EQ(access->extra.at("z"), boost::json::value(3));  // a later member of the same name replaces
    // Known members first, then the rest, its values in the order the table asks for.
    EXPECT_EQ(json::encode(*access),
              R"({"admins":{"names":["x"]},"members":{"names":[]},"q":[1,{"c":0,"d":0}],"z":3})");
    // Taking the route through a parsed value has to give the same record, including which "z"
    // wins.
    auto from_value = json::decode_value<Access>(*json::parse(text));
    ASSERT_TRUE(from_value);
    EXPECT_EQ(json::encode(*from_value), json::encode(*access));
    auto reused = json::decode<Access>(R"({"admins":{}})");
    ASSERT_TRUE(reused);
    EXPECT_TRUE(reused->extra.empty());

    auto loose = json::decode<Loose>(R"({"b":{"y":1,"x":2},"id":"i","a":2,"b":3})");
    ASSERT_TRUE(loose) << loose.error().text();
    // id is written first because the table lists it first, though the input has "b" ahead of it.
    EXPECT_EQ(json::encode(*loose), R"({"id":"i","b":3,"a":2})");
    auto nested = json::decode<Loose>(R"({"id":"i","c":{"y":1,"x":2}})");
    ASSERT_TRUE(nested);
    EXPECT_EQ(json::encode(*nested), R"({"id":"i","c":{"y":1,"x":2}})");

    const std::pair<std::string, std::string> cases[] = {
        // The rest has no place in the positional form.
        {error_of<Access>(R"([{"names":[]}])"), "invalid type: sequence, expected struct Access at line 1 column 1"},
        {error_of<Access>(R"({"admins":{},"admins":{}})"), "duplicate field `admins` at line 1 column 22"},
        {error_of<Access>(R"({"q":[1,]})"), "trailing comma at line 1 column 9"},
        {error_of<Access>(R"({"admins":{"names":"x"}})"),
         "invalid type: string \"x\", expected a sequence at line 1 column 22"},
        {error_of<Loose>(R"({"a":1})"), "missing field `id` at line 1 column 7"},
    };
    for (const auto& [actual, expected] : cases) EXPECT_EQ(actual, expected);
    // The rest's values are held within the record's depth limit.
    EXPECT_EQ(json::decode<Access>(R"({"q":)" + std::string(127, '[') + std::string(127, ']') + "}").error().message,
              "recursion limit exceeded");
}

TEST(Record, ConvertedMember) {
    // "views" stands before "_id" here but is written after it, since the table sets the order.
    // The three entries cover a text "map", no "map", and a "map" that is not text.
    const std::string_view text = R"({"views":{"b":{"map":"m"},"lib":{"x":1},"a":{"map":5}},"_id":"d"})";
    auto design = json::decode<Design>(text);
    ASSERT_TRUE(design) << design.error().text();
    EXPECT_EQ(design->maps, (std::map<std::string, std::string>{{"b", "m"}}));
    EXPECT_EQ(design->unusable.size(), 2u);
    EXPECT_EQ(json::encode(*design), R"({"_id":"d","views":{"a":{"map":5},"b":{"map":"m"},"lib":{"x":1}}})");
    // A parsed value goes through the same converter, so both routes must split the views alike.
    auto from_value = json::decode_value<Design>(*json::parse(text));
    ASSERT_TRUE(from_value);
    EXPECT_EQ(from_value->maps, design->maps);

    auto bare = json::decode<Design>(R"({"_id":"d"})");
    ASSERT_TRUE(bare);
    EXPECT_EQ(json::encode(*bare), R"({"_id":"d"})");  // absent stays absent

    // The converter's refusal is placed where the member's value ends.
    EXPECT_EQ(error_of<Design>(R"({"_id":"d","views":5})"),
              "invalid type: integer `5`, expected a map at line 1 column 20");
    // The same refusal from a parsed value carries no position, as there is no text to point into.
    EXPECT_EQ(json::decode_value<Design>(*json::parse(R"({"_id":"d","views":[]})")).error().text(),
              "invalid type: sequence, expected a map");
    // A converted member is declared like the others, so a second one is refused and not merged
    // into the first.
    EXPECT_EQ(error_of<Design>(R"({"_id":"d","views":{},"views":{}})"), "duplicate field `views` at line 1 column 30");
    EXPECT_EQ(error_of<Design>(R"(["d",{}])"), "invalid type: sequence, expected struct Design at line 1 column 1");
}

}  // namespace
