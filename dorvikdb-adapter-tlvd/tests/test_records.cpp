// Stored record bytes: what the writers produce and what the readers accept and refuse.
#include "deep_json.hpp"
#include "readers.hpp"
#include "records.hpp"
#include "replies.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <regex>
#include <string>

namespace dorvikdb {
namespace {

// The deleted flag comes before the status here, the other way round from the RevNode constructor,
// so a test can mark a tombstone without spelling out a status.
RevNode node(std::string hash, bool deleted = false, RevStatus status = RevStatus::Available) {
    return RevNode(std::move(hash), status, deleted);
}

// Gives exactly that many levels: 3 makes "[[[]]]".
std::string nested_arrays(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// A failed write is recorded as a test failure and gives empty text, so the comparison in the
// caller fails too and nothing is dereferenced.
std::string written(const RevTree& tree, uint64_t seq) {
    auto json = DocRecord::to_json(tree, seq);
    EXPECT_TRUE(json.has_value());
    return json.value_or("");
}

// The flat form refers to a parent by its index in the list, so a parent must be written before
// its children. The test fixes that order byte by byte.
TEST(DocRecordTest, FlattensNodeBeforeChildrenAndFirstSubtreeFirst) {
    RevTree single;
    single.paths.push_back(RevPath{1, node("a")});
    EXPECT_EQ(written(single, 7), R"({"revs":[{"pos":1,"hash":"a"}],"seq":7})");

    // Flattened, this root is index 0, c1 is 1, its child g is 2 and c2 is 3. The whole subtree of
    // c1 goes out before its sibling, and c2 points back to 0.
    RevNode root = node("r");
    RevNode first = node("c1");
    first.children.push_back(node("g"));
    root.children.push_back(std::move(first));
    root.children.push_back(node("c2", true));
    RevTree tree;
    tree.paths.push_back(RevPath{1, std::move(root)});
    // A second root at generation 4 continues the same list and has no "parent" member. False
    // flags are left out, while this node writes both of its own.
    tree.paths.push_back(RevPath{4, node("x", true, RevStatus::Missing)});
    EXPECT_EQ(
        written(tree, 9),
        R"({"revs":[{"pos":1,"hash":"r"},{"pos":2,"hash":"c1","parent":0},{"pos":3,"hash":"g","parent":1},)"
        R"({"pos":2,"hash":"c2","parent":0,"deleted":true},{"pos":4,"hash":"x","missing":true,"deleted":true}],"seq":9})");

    // Reading the bytes back must rebuild the nesting and the order of siblings from the indexes
    // alone.
    auto back = decode_doc_record(written(tree, 9));
    ASSERT_TRUE(back.has_value()) << back.error().message();
    EXPECT_EQ(back->tree, tree);
    EXPECT_EQ(back->seq, 9u);
}

TEST(DocRecordTest, ReadsEveryAcceptedForm) {
    struct Case {
        const char* text;
        std::size_t paths;
        uint64_t seq;
    };
    // Members may come in either order, a null parent counts as none, and arrays may stand in for
    // objects. In the fourth case "rev_tree" is not the first member, so it is skipped as an
    // unknown one and its odd content does no harm.
    const Case cases[] = {
        {R"({"seq":3,"revs":[]})", 0, 3},
        {R"({"revs":[{"pos":1,"hash":"a","parent":null}],"seq":1})", 1, 1},
        {R"([[[2,"a"],[3,"b",0,false,true]],5])", 1, 5},
        {R"({"revs":[{"pos":1,"hash":"a"},{"pos":1,"hash":"b"}],"seq":2,"rev_tree":[1,2]})", 2, 2},
        {" \n{\"revs\":[],\"seq\":0}\t", 0, 0},
    };
    for (const auto& c : cases) {
        auto doc = decode_doc_record(c.text);
        ASSERT_TRUE(doc.has_value()) << c.text << ": " << doc.error().message();
        EXPECT_EQ(doc->tree.paths.size(), c.paths) << c.text;
        EXPECT_EQ(doc->seq, c.seq) << c.text;
    }
    // Two roots of the same generation stay apart, in stored order.
    auto two = decode_doc_record(R"({"revs":[{"pos":1,"hash":"a"},{"pos":1,"hash":"b"}],"seq":2})");
    ASSERT_TRUE(two.has_value());
    EXPECT_EQ(two->tree.paths[0].tree.hash, "a");
    EXPECT_EQ(two->tree.paths[1].tree.hash, "b");
    // Children keep the stored order as well: "z" stays ahead of "b", so the reader does not sort.
    auto children = decode_doc_record(
        R"({"revs":[{"pos":1,"hash":"r"},{"pos":2,"hash":"z","parent":0},{"pos":2,"hash":"b","parent":0}],"seq":2})");
    ASSERT_TRUE(children.has_value());
    ASSERT_EQ(children->tree.paths[0].tree.children.size(), 2u);
    EXPECT_EQ(children->tree.paths[0].tree.children[0].hash, "z");
    // The positions are generation, hash, parent, missing and deleted, which makes the last value
    // of the second node its deleted flag.
    auto positional = decode_doc_record(R"([[[2,"a"],[3,"b",0,false,true]],5])");
    ASSERT_TRUE(positional.has_value());
    EXPECT_EQ(positional->tree.paths[0].pos, 2u);
    EXPECT_TRUE(positional->tree.paths[0].tree.children[0].deleted);
}

TEST(DocRecordTest, RefusesCorruptRecordsAsDatabaseErrors) {
    const char* bad_parent = "corrupt document record: bad parent index";
    struct Case {
        const char* text;
        const char* contains;
    };
    // A parent has to be an earlier node. Index 0 on the first node points to itself and index 1
    // points ahead, so both are refused. 4294967296 is 2^32, one more than a u32 can hold, and
    // fails while the number is read, before any index check.
    const Case cases[] = {
        {R"({"revs":[{"pos":1,"hash":"a","parent":0}],"seq":1})", bad_parent},
        {R"({"revs":[{"pos":1,"hash":"a","parent":1},{"pos":2,"hash":"b"}],"seq":1})", bad_parent},
        {R"({"revs":[{"pos":1,"hash":"a"},{"pos":2,"hash":"b","parent":4294967296}],"seq":1})", "expected u32"},
        {R"({"revs":[{"pos":1,"hash":"a"},{"pos":2,"hash":"b","parent":-1}],"seq":1})", "expected u32"},
        {R"({"revs":[],"seq":1,"seq":2})", "duplicate field `seq`"},
        {R"({"revs":[]})", "missing field `seq`"},
        {R"({"revs":[],"seq":1.0})", "expected u64"},
        {R"({"revs":[],"seq":1} x)", "trailing characters"},
        {R"([[[1]],1])", "expected struct FlatRevNode with 5 elements"},
        {R"(7)", "expected struct DocRecord"},
        // Leading white space hides the older form's marker, so this reads as a current record without revs.
        {R"( {"rev_tree":[],"seq":1})", "missing field `revs`"},
    };
    for (const auto& c : cases) {
        auto doc = decode_doc_record(c.text);
        ASSERT_FALSE(doc.has_value()) << c.text;
        EXPECT_EQ(doc.error().kind(), DbErrorKind::Database) << c.text;
        EXPECT_TRUE(doc.error().detail().starts_with("corrupt document record: ")) << doc.error().detail();
        EXPECT_NE(doc.error().detail().find(c.contains), std::string::npos) << c.text << " -> " << doc.error().detail();
    }
    // The bad parent text is the complete detail; the loop above checks no more than that it is
    // contained.
    EXPECT_EQ(decode_doc_record(cases[0].text).error().detail(), bad_parent);
}

TEST(LegacyDocRecordTest, MarkerChoosesTheOlderFormEvenWhenBothWouldRead) {
    // The empty "revs" and the "seq" would also make a readable current record, one without any
    // history. Finding a path with a root and two children shows that the leading "rev_tree"
    // decided.
    auto doc = decode_doc_record(
        R"({"rev_tree":[{"pos":3,"tree":{"hash":"ABC","status":"available","deleted":false,"children":[)"
        R"({"hash":"d","status":"deleted","deleted":true,"children":[]},)"
        R"({"hash":"e","status":"Available","deleted":false,"children":[]}]}}],"seq":4,"revs":[]})");
    ASSERT_TRUE(doc.has_value()) << doc.error().message();
    ASSERT_EQ(doc->tree.paths.size(), 1u);
    const RevNode& root = doc->tree.paths[0].tree;
    EXPECT_EQ(doc->tree.paths[0].pos, 3u);
    EXPECT_EQ(root.hash, "ABC");  // taken as stored, never normalised here
    EXPECT_EQ(root.status, RevStatus::Available);
    ASSERT_EQ(root.children.size(), 2u);
    // The older status "deleted" comes back as a missing body, while the separate flag keeps the
    // node a tombstone.
    EXPECT_EQ(root.children[0].status, RevStatus::Missing);
    EXPECT_TRUE(root.children[0].deleted);
    EXPECT_EQ(root.children[1].status, RevStatus::Missing);  // only the exact text keeps the body
    EXPECT_EQ(doc->seq, 4u);
}

// Each generation opens an object and a children array, so 200 generations make 400 levels, plus
// three for the record, the path list and the path.
TEST(LegacyDocRecordTest, DeepHistoryDecodesOnTheLargeStackThread) {
    constexpr int generations = 200;
    std::string text = R"({"rev_tree":[{"pos":1,"tree":)";
    for (int i = 0; i < generations; ++i) {
        text += R"({"hash":"h)" + std::to_string(i) + R"(","status":"available","deleted":false,"children":[)";
    }
    for (int i = 0; i < generations; ++i) text += "]}";
    text += R"(}],"seq":200})";
    // Calling the record's own reader directly must fail; otherwise the success below would not
    // show that decode_doc_record has another way to read deep text.
    ASSERT_FALSE(LegacyDocRecord::from_json(text).has_value());  // beyond the reader's standard limit

    auto doc = decode_doc_record(text);
    ASSERT_TRUE(doc.has_value()) << doc.error().message();
    ASSERT_EQ(doc->tree.paths.size(), 1u);
    int depth = 0;
    // Every node has a single child, so following the first child to the end visits the whole
    // history.
    for (const RevNode* n = &doc->tree.paths[0].tree;; n = &n->children[0]) {
        EXPECT_EQ(n->status, RevStatus::Available);
        ++depth;
        if (n->children.empty()) break;
    }
    EXPECT_EQ(depth, generations);

    std::string broken = text;
    // Swaps the nine characters of the sequence member for one holding a string. The text stays
    // just as deep, so the error has to arise on the deep path, and it must carry the same prefix
    // as a shallow one.
    broken.replace(broken.find("\"seq\":200"), 9, "\"seq\":\"x\"");
    auto refused = decode_doc_record(broken);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().kind(), DbErrorKind::Database);
    EXPECT_TRUE(refused.error().detail().starts_with("corrupt document record: ")) << refused.error().detail();
}

// The writers put the records down themselves; their bytes must stay those of the record codec for the same
// values, escapes and extreme numbers included.
TEST(DocRecordTest, WritesTheCodecFormOfTheFlatNodes) {
    // The hashes hold a quote, a backslash, a tab, a two-byte character and a nul, so the writer's
    // escaping is compared with the codec's on each.
    RevNode root = node("r\"\\");
    RevNode first = node("c1", false, RevStatus::Missing);
    first.children.push_back(node("tab\there", true));
    first.children.push_back(node("\xc3\xa7orba"));
    root.children.push_back(std::move(first));
    // The length is passed because the text would otherwise end before its nul byte.
    root.children.push_back(node(std::string("nul\0", 4)));
    RevTree tree;
    // Two generations below this root give exactly UINT64_MAX, the highest number that can be
    // written without wrapping round.
    tree.paths.push_back(RevPath{UINT64_MAX - 2, std::move(root)});
    tree.paths.push_back(RevPath{0, node("", true, RevStatus::Missing)});
    for (const uint64_t seq : {uint64_t{0}, uint64_t{7}, UINT64_MAX}) {
        const std::string bytes = written(tree, seq);
        auto record = DocRecord::from_json(bytes);
        ASSERT_TRUE(record.has_value()) << record.error().message;
        ASSERT_EQ(record->revs.size(), 6u);
        // Index 3 follows the root, c1 and c1's first child; its parent is c1 at index 1.
        EXPECT_EQ(record->revs[3], (FlatRevNode{UINT64_MAX, "\xc3\xa7orba", 1, false, false}));
        // Encoding the record that was just read must give back the same bytes, which ties the
        // hand-made writer to the codec.
        EXPECT_EQ(bytes, common::json::encode(*record));
    }
    EXPECT_EQ(written(RevTree{}, 3), R"({"revs":[],"seq":3})");

    for (const auto& [id, deleted] :
         std::vector<std::pair<std::string, bool>>{{"", false}, {"plain", true}, {"q\"b\\s/\x01\x7f\xc3\xa7", false}}) {
        // The ids include an empty one and one with a quote, a backslash, control characters and a
        // two-byte character.
        const std::string bytes = ChangeRecord::to_json(id, deleted).value();
        EXPECT_EQ(bytes, common::json::encode(ChangeRecord{id, deleted}));
        EXPECT_EQ(ChangeRecord::from_json(bytes).value().doc_id, id);
    }
}

TEST(ChangeRecordTest, WritesBothMembersAndRequiresThem) {
    EXPECT_EQ(ChangeRecord::to_json("a\"b", true).value(), R"({"doc_id":"a\"b","deleted":true})");
    // An unknown member is skipped whatever it nests, and the order of the known ones is free.
    EXPECT_TRUE(ChangeRecord::from_json(R"({"deleted":false,"doc_id":"x","extra":{"deep":[[[]]]}})").has_value());
    // The array form takes its values by position and needs both.
    EXPECT_TRUE(ChangeRecord::from_json(R"(["x",true])").has_value());
    auto missing = ChangeRecord::from_json(R"({"doc_id":"x"})");
    ASSERT_FALSE(missing.has_value());
    EXPECT_NE(missing.error().message.find("missing field `deleted`"), std::string::npos);
    auto short_array = ChangeRecord::from_json(R"(["x"])");
    ASSERT_FALSE(short_array.has_value());
    EXPECT_NE(short_array.error().message.find("expected struct ChangeRecord with 2 elements"), std::string::npos);
}

TEST(RevDataRecordTest, WritesSortedBodyAndLeavesOutEmptyAttachments) {
    RevDataRecord record;
    // Members go in as b, a and y, x, and must come out sorted at both levels.
    record.data.value = boost::json::object{{"b", 1}, {"a", boost::json::object{{"y", 2.5}, {"x", nullptr}}}};
    EXPECT_EQ(record.to_json(), R"({"data":{"a":{"x":null,"y":2.5},"b":1},"deleted":false})");

    auto back = RevDataRecord::from_json(R"({"deleted":true,"data":null})");
    ASSERT_TRUE(back.has_value());
    EXPECT_TRUE(back->data.value.is_null());
    EXPECT_TRUE(back->attachments.empty());
    EXPECT_FALSE(RevDataRecord::from_json(R"({"deleted":true})").has_value());  // null is a value; absence is not

    // A repeated attachment name is accepted and the later entry holds, unlike a repeated "seq" in
    // a document record, which is an error.
    auto later_wins = RevDataRecord::from_json(
        R"({"data":{},"deleted":false,"attachments":{"f":{"content_type":"a","digest":"d1","length":1},)"
        R"("f":{"content_type":"b","digest":"d2","length":2}}})");
    ASSERT_TRUE(later_wins.has_value());
    EXPECT_EQ(later_wins->attachments.at("f").digest, "d2");
}

// A body the revision hash already wrote is spliced in: the record's bytes must not differ from the full writer's.
TEST(RevDataRecordTest, WrittenBodyGivesTheSameBytes) {
    AttachmentRecords attachments;
    attachments.emplace("f.txt", AttachmentRecord{"text/plain", "md5-x", 3, 2, std::nullopt, std::nullopt});
    // Three bodies, two deleted flags and attachments present or absent make twelve combinations,
    // each written both ways.
    for (const auto& body : {boost::json::value(boost::json::object{{"z", "\"q\""}, {"a", boost::json::array{1, 2}}}),
                             boost::json::value(boost::json::object{}), boost::json::value(nullptr)}) {
        for (const bool deleted : {false, true}) {
            for (const bool with_attachments : {false, true}) {
                RevDataRecord full;
                full.data.value = body;
                full.deleted = deleted;
                if (with_attachments) full.attachments = attachments;
                // This text stands for the body that is already written; the spliced record must
                // put it in unchanged and add the remaining members around it.
                const std::string text = common::json::to_string(body);
                const WrittenRevDataRecord spliced{{text}, deleted, full.attachments};
                EXPECT_EQ(spliced.to_json(), full.to_json()) << text;
            }
        }
    }
}

TEST(AttachmentRecordTest, LeavesOutUnsetMembersAndReadsNullAsNone) {
    // A revpos of 0 counts as unset and is not written, just like the two empty optional members.
    AttachmentRecord plain{"text/plain", "md5-abc", 3, 0, std::nullopt, std::nullopt};
    EXPECT_EQ(plain.to_json(), R"({"content_type":"text/plain","digest":"md5-abc","length":3})");
    AttachmentRecord encoded{"text/plain", "md5-abc", 3, 2, "gzip", 9};
    EXPECT_EQ(
        encoded.to_json(),
        R"({"content_type":"text/plain","digest":"md5-abc","length":3,"revpos":2,"encoding":"gzip","encoded_length":9})");
    // Explicit nulls and the absent revpos must read back as the same record that wrote neither.
    auto read = common::json::decode<AttachmentRecord>(
        R"({"length":3,"digest":"md5-abc","content_type":"text/plain","encoding":null,"encoded_length":null})");
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(*read, plain);
    // Members that are optional by name are still required by position: the array form needs all
    // six.
    auto short_array = common::json::decode<AttachmentRecord>(R"(["text/plain","md5-abc"])");
    ASSERT_FALSE(short_array.has_value());
    EXPECT_NE(short_array.error().message.find("struct AttachmentRecord with 6 elements"), std::string::npos);
}

TEST(RevAttachmentsRecordTest, ReadsAttachmentsBesideABodyNestedFiveThousandDeep) {
    // With the record's own object the text is 5001 levels deep, the number that appears in the
    // error below.
    const std::string body = nested_arrays(5000);
    const std::string text = R"({"data":)" + body +
        R"(,"deleted":false,"attachments":{"a.txt":{"content_type":"text/plain","digest":"md5-x","length":1}}})";
    // This reader gets past the body and still finds the attachments behind it, which is why the
    // depth does not matter here.
    auto attachments = RevAttachmentsRecord::from_json(text);
    ASSERT_TRUE(attachments.has_value()) << attachments.error().text();
    ASSERT_EQ(attachments->attachments.size(), 1u);
    EXPECT_EQ(attachments->attachments.at("a.txt").digest, "md5-x");
    // The full record nests past the deep decoder's maximum and is refused with the depth text.
    auto full = decode_deep_rev_data(text, MAX_JSON_DEPTH);
    ASSERT_FALSE(full.has_value());
    EXPECT_EQ(full.error().text(), "JSON nested 5001 levels deep exceeds the maximum of 1001");
}

TEST(MetaRecordTest, DefaultsEverythingButSequenceAndUuid) {
    // The four members that are left out read as 0, the schema among them.
    auto meta = MetaRecord::from_json(R"({"db_uuid":"u","update_seq":5})");
    ASSERT_TRUE(meta.has_value());
    EXPECT_EQ(*meta, (MetaRecord{5, "u", 0, 0, 0, 0}));
    EXPECT_FALSE(MetaRecord::from_json(R"({"update_seq":5})").has_value());
    // 4294967296 is 2^32 and does not fit the schema number, so it is refused and not cut down to
    // 0.
    EXPECT_FALSE(MetaRecord::from_json(R"({"update_seq":5,"db_uuid":"u","schema":4294967296})").has_value());
    EXPECT_EQ((MetaRecord{1, "u", 2, 3, 4, 5}).to_json(),
              R"({"update_seq":1,"db_uuid":"u","schema":2,"purge_seq":3,"doc_count":4,"doc_del_count":5})");

    const MetaRecord first = MetaRecord::fresh().value();
    const MetaRecord second = MetaRecord::fresh().value();
    // The pattern asks for a version 4 UUID: a 4 opens the third group and one of 8, 9, a or b
    // opens the fourth.
    EXPECT_TRUE(std::regex_match(first.db_uuid,
                                 std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
        << first.db_uuid;
    EXPECT_NE(first.db_uuid, second.db_uuid);
    // A new record states schema 2, so it can be told from one whose schema was absent and read as
    // 0.
    EXPECT_EQ(first.schema, 2u);
    // One sum checks four unsigned counters at once.
    EXPECT_EQ(first.update_seq + first.purge_seq + first.doc_count + first.doc_del_count, 0u);
}

TEST(SecurityRecordTest, KeepsOtherMembersAndRefusesTheArrayForm) {
    auto empty = security_from_stored_json("{}");
    ASSERT_TRUE(empty.has_value());
    EXPECT_EQ(*empty, SecurityDocument{});
    // Both groups are written out in full even when the stored object was empty.
    EXPECT_EQ(security_to_json(*empty), R"({"admins":{"names":[],"roles":[]},"members":{"names":[],"roles":[]}})");

    auto extra = security_from_stored_json(R"({"z":{"b":1,"a":2},"members":{"roles":["r"]},"a":true})");
    ASSERT_TRUE(extra.has_value());
    EXPECT_EQ(extra->members.roles, std::vector<std::string>{"r"});
    // The known groups come first, then the other members in name order, with their inner objects
    // sorted too. Nothing the reader does not know is lost on the way.
    EXPECT_EQ(security_to_json(*extra),
              R"({"admins":{"names":[],"roles":[]},"members":{"names":[],"roles":["r"]},"a":true,"z":{"a":2,"b":1}})");

    // In turn: the array form, a repeated member, a group that is an array, and text after the
    // object.
    for (const char* bad : {R"([{"names":[]},{}])", R"({"admins":{},"admins":{}})", R"({"admins":[1]})", R"({} x)"}) {
        EXPECT_FALSE(security_from_stored_json(bad).has_value()) << bad;
    }
    EXPECT_NE(security_from_stored_json("[]").error().message.find("expected struct SecurityDocument"),
              std::string::npos);
}

TEST(RevListingTest, ListsEveryNodeAndGroupsSpellingsOfOneRevision) {
    // Two spellings of one 32-digit hash. They sit in different branches here, so the listing can
    // meet both.
    const std::string upper = "ABCDEF0123456789ABCDEF0123456789";
    const std::string lower = "abcdef0123456789abcdef0123456789";
    RevNode root = node("r");
    root.children.push_back(node(upper, true));
    RevTree tree;
    tree.paths.push_back(RevPath{1, std::move(root)});
    tree.paths.push_back(RevPath{2, node(lower)});

    std::set<std::string> all;
    // The plain listing keeps each spelling as stored and therefore gives three strings.
    rev_strings(tree, all);
    EXPECT_EQ(all, (std::set<std::string>{"1-r", "2-" + upper, "2-" + lower}));

    std::map<std::string, std::pair<bool, bool>> flags;
    rev_flags(tree, flags);
    EXPECT_EQ(flags.at("1-r"), std::pair(false, false));
    EXPECT_EQ(flags.at("2-" + upper), std::pair(true, true));

    std::map<std::string, std::vector<std::string>> spellings;
    rev_spellings(tree, spellings);
    // Three nodes fall under two keys, because a full hash is lower-cased for the key.
    ASSERT_EQ(spellings.size(), 2u);
    // The values stay as stored, in tree order, so a caller can look up each record under the
    // spelling it was written with.
    EXPECT_EQ(spellings.at("2-" + lower), (std::vector<std::string>{"2-" + upper, "2-" + lower}));
}

TEST(DeepJsonTest, MeasuresOnlyStructuralBrackets) {
    struct Case {
        std::string text;
        std::size_t depth;
    };
    // Brackets inside strings do not count, and an escaped quote does not end a string while an
    // escaped backslash lets the next quote do so. Closing brackets without a partner must not
    // push the count below zero: "]]]}[" still gives 1.
    const Case cases[] = {
        {"", 0},
        {"1", 0},
        {R"([{"a":"[[[{{"}])", 2},
        {R"(["\"[", ["\\"], [[]]])", 3},
        {"]]]}[", 1},
        {nested_arrays(200), 200},
    };
    for (const auto& c : cases) EXPECT_EQ(measure_json_depth(c.text), c.depth) << c.text;
}

TEST(DeepJsonTest, DecodesUpToTheMaximumAndNamesTheDepthBeyondIt) {
    // The last of these is the maximum itself, which is still accepted; 1002 below is the first
    // depth refused.
    for (std::size_t depth : {127u, 128u, 1001u}) {
        auto value = decode_deep_value(nested_arrays(depth), MAX_JSON_DEPTH);
        EXPECT_TRUE(value.has_value()) << depth;
    }
    auto too_deep = decode_deep_value(nested_arrays(1002), MAX_JSON_DEPTH);
    ASSERT_FALSE(too_deep.has_value());
    EXPECT_EQ(too_deep.error().text(), "JSON nested 1002 levels deep exceeds the maximum of 1001");

    // The record's own object is level 1.
    const auto body = [](std::size_t depth) { return R"({"deleted":false,"data":)" + nested_arrays(depth) + "}"; };
    // 1000 arrays and the record make 1001 levels and pass; one array more makes 1002 and fails.
    EXPECT_TRUE(decode_deep_rev_data(body(1000), MAX_JSON_DEPTH).has_value());
    EXPECT_FALSE(decode_deep_rev_data(body(1001), MAX_JSON_DEPTH).has_value());

    // A syntax error within the allowed depth keeps its own message and must not be reported as a
    // depth problem.
    auto shallow_error = decode_deep_value("[1,]", MAX_JSON_DEPTH);
    ASSERT_FALSE(shallow_error.has_value());
    EXPECT_EQ(shallow_error.error().message.find("JSON nested"), std::string::npos);
    // Text after the value is noticed at a depth of 300 as well.
    auto deep_trailing = decode_deep_value(nested_arrays(300) + " x", MAX_JSON_DEPTH);
    ASSERT_FALSE(deep_trailing.has_value());
    EXPECT_NE(deep_trailing.error().message.find("trailing"), std::string::npos) << deep_trailing.error().message;
    // There are 200 real levels around a string of 1000 brackets. Counting those too would give
    // 1200, over the maximum, and the value would be refused.
    const std::string strings =
        "[" + std::string(199, '[') + R"(")" + std::string(1000, '[') + R"(")" + std::string(200, ']');
    EXPECT_TRUE(decode_deep_value(strings, MAX_JSON_DEPTH).has_value());
}

TEST(DocJsonTest, SetsSpecialMembersInByteOrder) {
    // The body's own "_id" must give way to the argument.
    const auto body = boost::json::object{{"z", 1}, {"_id", "other"}, {"a", 2}};
    const auto doc = doc_json_from_body("id", "1-x", body, true);
    std::vector<std::string> keys;
    for (const auto& member : doc) keys.emplace_back(member.key());
    // An underscore sorts before the lower-case letters, so the special members lead.
    EXPECT_EQ(keys, (std::vector<std::string>{"_deleted", "_id", "_rev", "a", "z"}));
    EXPECT_EQ(doc.at("_id"), "id");

    // A body that is no object adds nothing, and without the deleted flag there is no "_deleted"
    // member at all.
    const auto from_array = doc_json_from_body("id", "1-x", boost::json::array{1, 2}, false);
    EXPECT_EQ(from_array, (boost::json::object{{"_id", "id"}, {"_rev", "1-x"}}));
}

// A listing reads the winner without the tree and the document in one pass over its body: both must give
// what the tree and the decoded body give, and refuse what they refuse in the same words.
TEST(DocWinnerTest, MatchesTheTreesFirstLeaf) {
    const auto flat = [](std::string revs) { return R"({"revs":[)" + revs + R"(],"seq":3})"; };
    // Some winners worked out: siblings 2-b and 2-c give 2-c by the hash; two tombstones give 4-z
    // by the generation; 6-s beats 2-t. Where the stored generations are 9 and 2 under a root at
    // 1, both children count as generation 2 and "c" wins. The node that names itself as parent
    // and the last three texts are refused.
    const std::vector<std::string> records = {
        flat(""),
        flat(R"({"pos":1,"hash":"a"})"),
        flat(R"({"pos":1,"hash":"a"},{"pos":2,"hash":"b","parent":0})"),
        // a live leaf beats a deeper deleted one; then the higher generation, then the higher hash
        flat(R"({"pos":1,"hash":"a"},{"pos":2,"hash":"b","parent":0},{"pos":3,"hash":"c","parent":1,"deleted":true})"),
        flat(R"({"pos":1,"hash":"a"},{"pos":2,"hash":"b","parent":0},{"pos":2,"hash":"c","parent":0})"),
        flat(R"({"pos":1,"hash":"a","deleted":true},{"pos":4,"hash":"z","deleted":true})"),
        flat(R"({"pos":5,"hash":"r"},{"pos":6,"hash":"s","parent":0},{"pos":2,"hash":"t"})"),
        // generations that disagree with the parents': the tree counts from the root
        flat(R"({"pos":1,"hash":"a"},{"pos":9,"hash":"b","parent":0},{"pos":2,"hash":"c","parent":0})"),
        flat(R"({"pos":1,"hash":"a"},{"pos":2,"hash":"b","parent":1})"),
        // a revision longer than the room a row keeps in place, then a short one in the same room
        flat(R"({"pos":18446744073709551615,"hash":")" + std::string(60, 'f') + R"("})"),
        flat(R"({"pos":3,"hash":"0123456789abcdef0123456789abcdef"})"),
        R"({"revs":[{"pos":1}],"seq":3})",
        R"({"revs":[],"seq":3,"seq":4})",
        "[",
    };
    // The reading that writes the revision in place, kept from record to record as a listing keeps it.
    DocWinnerRecord scratch;
    // Reused for every record, so what a longer revision left behind would show up in the next
    // comparison if it were not cleared.
    RevText in_place;
    for (const auto& bytes : records) {
        const auto tree = decode_doc_record(bytes);
        const auto winner = decode_doc_winner(bytes);
        const auto state = decode_doc_winner(bytes, scratch, in_place);
        // The quick readings may neither accept a record the full one refuses nor refuse one it
        // accepts.
        ASSERT_EQ(tree.has_value(), winner.has_value()) << bytes;
        ASSERT_EQ(state.has_value(), winner.has_value()) << bytes;
        // Errors must be equal as a whole, since a caller cannot tell which reading produced them.
        if (!tree) {
            EXPECT_EQ(winner.error(), tree.error()) << bytes;
            EXPECT_EQ(state.error(), tree.error()) << bytes;
            continue;
        }
        // There are two layers: the outer one says whether the record could be read, the inner one
        // whether it has a winner. The record without revisions reads well and has none.
        ASSERT_EQ(state->has_value(), winner->has_value()) << bytes;
        if (*winner) {
            EXPECT_EQ(in_place.view(), (*winner)->rev) << bytes;
            EXPECT_EQ((*state)->deleted, (*winner)->deleted) << bytes;
            EXPECT_EQ((*state)->live_leaves, (*winner)->live_leaves) << bytes;
        }
        const auto leaves = tree->tree.leaves();
        ASSERT_EQ(winner->has_value(), !leaves.empty()) << bytes;
        if (leaves.empty()) continue;
        // The full tree lists its winning leaf first, which makes that leaf the yardstick for both
        // quick readings.
        EXPECT_EQ((*winner)->rev, leaves.front().rev().to_string()) << bytes;
        EXPECT_EQ((*winner)->deleted, leaves.front().deleted) << bytes;
    }

    // Histories longer than the marks kept on the stack.
    std::string chain = R"({"pos":1,"hash":"h0"})";
    // The last round, with i at 99, adds h99 at generation 100 under index 98.
    for (int i = 1; i < 100; ++i) {
        chain += R"(,{"pos":)" + std::to_string(i + 1) + R"(,"hash":"h)" + std::to_string(i) + R"(","parent":)" +
            std::to_string(i - 1) + "}";
    }
    // Leaves a second leaf at generation 2, so the chain's tip has to win and is not simply the
    // last node read.
    chain += R"(,{"pos":2,"hash":"side","parent":0})";
    const auto long_winner = decode_doc_winner(flat(chain));
    ASSERT_TRUE(long_winner.has_value() && long_winner->has_value());
    EXPECT_EQ((*long_winner)->rev, "100-h99");
    // Runs with the same scratch as the short records above, which must grow to hold 101 nodes.
    const auto long_state = decode_doc_winner(flat(chain), scratch, in_place);
    ASSERT_TRUE(long_state.has_value() && long_state->has_value());
    EXPECT_EQ(in_place.view(), "100-h99");
}

// What a record read holds, as one text to compare.
std::string winner_fields(const DocWinnerRecord& record) {
    std::string out = "seq " + std::to_string(record.seq);
    for (const auto& n : record.revs) {
        // A node without a parent shows "-", which keeps it apart from one whose parent is index
        // 0. Flags appear only when set.
        out += " | " + std::to_string(n.pos) + " " + std::string(n.hash.text()) + " " +
            (n.parent ? std::to_string(*n.parent) : "-") + (n.missing ? " missing" : "") +
            (n.deleted ? " deleted" : "");
    }
    return out;
}

using ReadFields = std::function<std::optional<std::string>(std::string_view)>;

// `scan` takes each of `scanned` and reads it as `general` does, and takes none of `declined`, which `general`
// reads. Then every byte of each scanned record is deleted, replaced or preceded by another: whatever the scan
// takes, the general reader takes too and reads alike, so a scan never accepts bytes the records refuse.
void expect_scan_within_general(const std::vector<std::string>& scanned, const std::vector<std::string>& declined,
                                const ReadFields& scan, const ReadFields& general) {
    // The untouched records come first: a scan that declined them all would pass the variant loop
    // below without proving anything.
    for (const auto& bytes : scanned) {
        const auto fields = scan(bytes);
        ASSERT_TRUE(fields.has_value()) << bytes;
        EXPECT_EQ(fields, general(bytes)) << bytes;
    }
    // Declining is no error, it hands the record on, so the general reader has to be able to take
    // what was declined.
    for (const auto& bytes : declined) {
        EXPECT_FALSE(scan(bytes).has_value()) << bytes;
        EXPECT_TRUE(general(bytes).has_value()) << bytes;
    }
    // Counts variants so that the end of the function can tell whether the loop tested anything.
    int taken = 0;
    int checked = 0;
    for (const auto& bytes : scanned) {
        for (std::size_t i = 0; i < bytes.size(); ++i) {
            // Each position gives 31 variants: one deletion, then a replacement and an insertion
            // for each of the 15 characters.
            std::vector<std::string> variants{bytes.substr(0, i) + bytes.substr(i + 1)};
            for (const char c : std::string("0 9\"\\,}]{xt\x80-.e")) {
                variants.push_back(bytes.substr(0, i) + c + bytes.substr(i + 1));
                variants.push_back(bytes.substr(0, i) + c + bytes.substr(i));
            }
            for (const auto& variant : variants) {
                ++checked;
                const auto fields = scan(variant);
                // A variant the scan declines needs no check, because the general reader then
                // decides about it.
                if (!fields) continue;
                ++taken;
                // If the general reader refuses the variant it gives an empty optional, which
                // differs from the scan's fields and fails here.
                EXPECT_EQ(fields, general(variant)) << variant;
            }
        }
    }
    // Some variants must be taken and some declined; a scan that did the same with all of them
    // would make the comparison empty.
    EXPECT_GT(taken, 0);
    EXPECT_LT(taken, checked);
}

FlatRevNode flat_node(uint64_t pos, std::string hash, std::optional<uint32_t> parent = std::nullopt,
                      bool missing = false, bool deleted = false) {
    return FlatRevNode{pos, std::move(hash), parent, missing, deleted};
}

// Goes through the codec, so the bytes have exactly the written form the scan is made for.
std::string doc_bytes(std::vector<FlatRevNode> revs, uint64_t seq) {
    return common::json::encode(DocRecord{std::move(revs), seq});
}

TEST(WrittenFormTest, DocumentRecordsAreScannedAsTheGeneralReaderReadsThem) {
    const ReadFields scan = [](std::string_view bytes) -> std::optional<std::string> {
        // A record kept from an earlier read, as the listings keep theirs.
        DocWinnerRecord record;
        // Left-over nodes, a parent and a flag are planted first. The general reading starts from
        // an empty record, so anything the scan fails to reset shows as a difference.
        record.revs.resize(3);
        record.revs[0].parent = 7;
        record.revs[0].deleted = true;
        if (!read_written_doc_winner(bytes, record)) return std::nullopt;
        return winner_fields(record);
    };
    const ReadFields general = [](std::string_view bytes) -> std::optional<std::string> {
        DocWinnerRecord record;
        if (!common::json::decode_into(bytes, record)) return std::nullopt;
        return winner_fields(record);
    };
    // The last scanned record has one node whose parent is UINT32_MAX. Both readings take it,
    // because neither checks at this stage that a parent index exists; decode_doc_record refuses
    // such a record.
    expect_scan_within_general(
        {
            doc_bytes({}, 0),
            doc_bytes({flat_node(1, "0123456789abcdef0123456789abcdef")}, 10),
            doc_bytes({flat_node(1, "a"), flat_node(2, "b", 0), flat_node(3, "c", 1, false, true),
                       flat_node(2, "d", 0, true)},
                      12345),
            doc_bytes({flat_node(UINT64_MAX, "x", UINT32_MAX, true, true)}, UINT64_MAX),
        },
        // Written by the same writer, with texts the scan leaves to the general reader.
        {doc_bytes({flat_node(1, "a\"b")}, 1), doc_bytes({flat_node(1, "tab\there")}, 1),
         doc_bytes({flat_node(1, "çorba")}, 1)},
        scan, general);
}

TEST(WrittenFormTest, ALineTipIsTheWinnerTheBuiltTreeGives) {
    const auto fields = [](std::string_view rev, bool deleted, std::size_t live) {
        return std::string(rev) + (deleted ? " deleted " : " live ") + std::to_string(live);
    };
    // A line has a single leaf, so its live count follows from the tip alone: 1 when it is live, 0
    // when it is deleted.
    const ReadFields tip = [&](std::string_view bytes) -> std::optional<std::string> {
        const auto read = read_written_line_tip(bytes);
        if (!read) return std::nullopt;
        return fields(Revision::to_string_at(read->hash, read->pos), read->deleted, read->deleted ? 0 : 1);
    };
    // The tree built in full, apart from any reading that skips it.
    const ReadFields built = [&](std::string_view bytes) -> std::optional<std::string> {
        const auto doc = decode_doc_record(bytes);
        if (!doc) return std::nullopt;
        const auto winner = tree_winner(doc->tree);
        // A readable record without a winner gets a text of its own, to keep it apart from the
        // empty optional of a refused one.
        if (!winner) return std::string("no winner");
        return fields(winner->rev, winner->deleted, winner->live_leaves);
    };
    const std::string hash(32, 'e');
    // In the scanned records each node is the child of the node before it and one generation above
    // it; the line may begin at any generation and may include missing bodies. The declined ones
    // are an empty history, a fork, two roots, a jump from generation 1 to 3, a node hanging from
    // index 0 and not 1, an escaped hash and the older form.
    expect_scan_within_general(
        {
            doc_bytes({flat_node(1, "0123456789abcdef0123456789abcdef")}, 10),
            doc_bytes({flat_node(7, "a"), flat_node(8, "b", 0, true), flat_node(9, hash, 1, false, true)}, 12345),
            doc_bytes(
                {flat_node(1, "a"), flat_node(2, "b", 0), flat_node(3, "c", 1), flat_node(4, "d", 2, false, true)}, 3),
            doc_bytes({flat_node(UINT64_MAX, "x", std::nullopt, true, true)}, UINT64_MAX),
        },
        // Written by the same writer, and no line or not in the scanned form: the general readings take them.
        {
            doc_bytes({}, 0),
            doc_bytes({flat_node(1, "a"), flat_node(2, "b", 0), flat_node(2, "c", 0, false, true)}, 4),
            doc_bytes({flat_node(1, "a"), flat_node(1, "b")}, 2),
            doc_bytes({flat_node(1, "a"), flat_node(3, "b", 0)}, 2),
            doc_bytes({flat_node(1, "a"), flat_node(2, "b", 0), flat_node(3, "c", 0)}, 2),
            doc_bytes({flat_node(1, "a\"b")}, 1),
            R"({"rev_tree":[{"pos":1,"tree":{"hash":"a","status":"available","deleted":false,"children":[]}}],"seq":1})",
        },
        tip, built);
    // Every listing reading agrees with the built tree on what the tip takes and on what it leaves.
    const auto general = [&](std::string_view bytes) -> std::optional<std::string> {
        DocWinnerRecord scratch;
        // Calls the reading used for listings, which has to give the right winner whether or not
        // the record is a line.
        const auto winner = decode_doc_winner(bytes, scratch);
        if (!winner) return std::nullopt;
        if (!*winner) return std::string("no winner");
        return fields((*winner)->rev, (*winner)->deleted, (*winner)->live_leaves);
    };
    // A fork, a line, an empty history and a node that is its own parent. The last is refused by
    // both sides, and two empty optionals compare equal.
    for (const auto& bytes :
         {doc_bytes({flat_node(1, "a"), flat_node(2, "b", 0), flat_node(2, "c", 0, false, true)}, 4),
          doc_bytes({flat_node(1, "a"), flat_node(2, "b", 0, false, true)}, 4), doc_bytes({}, 0),
          std::string(R"({"revs":[{"pos":1,"hash":"a"},{"pos":2,"hash":"b","parent":1}],"seq":1})")}) {
        EXPECT_EQ(general(bytes), built(bytes)) << bytes;
    }
}

TEST(WrittenFormTest, ChangeRecordsAreScannedAsTheGeneralReaderReadsThem) {
    const auto encoded = [](std::string id, bool deleted) { return ChangeRecord::to_json(id, deleted).value_or(""); };
    const auto fields = [](const ChangeRecord& record) {
        return record.doc_id + (record.deleted ? " deleted" : " live");
    };
    // Builds the text from the record it returns, so both the id and the flag are compared with
    // the general reading.
    const ReadFields scan = [&](std::string_view bytes) -> std::optional<std::string> {
        auto record = read_written_change(bytes);
        if (!record) return std::nullopt;
        return fields(*record);
    };
    const ReadFields general = [&](std::string_view bytes) -> std::optional<std::string> {
        auto record = common::json::decode<ChangeRecord>(bytes);
        if (!record) return std::nullopt;
        return fields(*record);
    };
    // Longer ids are scanned a word at a time: what stops the scan may stand anywhere in a word, or after it.
    expect_scan_within_general({encoded("doc-00000001", false), encoded("a", true), encoded("", false),
                                encoded("check-event:2026-12-21:masa-12:0000000042", false)},
                               {encoded("masa \"7\"", false), encoded("çorba", true),
                                encoded("check-event:masa \"12\"", false), encoded("check-event:2026-çorba", true),
                                encoded("check-event:12345678\x01", false)},
                               scan, general);
}

TEST(WrittenFormTest, RevisionBodiesAreReadAsTheGeneralReaderReadsThem) {
    // Written without attachments, the form the scan accepts; the record with one, built next, has
    // to be declined.
    const auto encoded = [](std::string body, bool deleted) {
        return WrittenRevDataRecord{{body}, deleted, {}}.to_json();
    };
    const auto with_attachment = [] {
        RevDataRecord record;
        record.data.value = boost::json::object{{"a", 1}};
        record.attachments["r.bin"] = AttachmentRecord{};
        return record.to_json();
    }();
    // These two members are to appear in the document that is read, listed here in name order.
    const common::json::SortedMember members[] = {{"_id", std::string_view("doc-1")},
                                                  {"_rev", std::string_view("1-ab")}};
    const auto fields = [](const RevDataDoc& record) {
        // A record can be read although its body did not become a document, and the text then says
        // "no doc". The attachment count is included so that left-over entries become visible.
        return (record.data.doc ? common::json::to_string(*record.data.doc) : std::string("no doc")) +
            (record.deleted ? " deleted " : " live ") + std::to_string(record.attachments.size());
    };
    const ReadFields scan = [&](std::string_view bytes) -> std::optional<std::string> {
        RevDataDoc record;
        record.data.members = members;
        // A stale attachment from an earlier read: unless the scan clears it, the count is 1 where
        // the general reading has 0.
        record.attachments["stale"] = AttachmentRecord{};
        if (!read_written_rev_data_doc(bytes, record)) return std::nullopt;
        return fields(record);
    };
    const ReadFields general = [&](std::string_view bytes) -> std::optional<std::string> {
        RevDataDoc record;
        record.data.members = members;
        if (!common::json::decode_into(bytes, record)) return std::nullopt;
        return fields(record);
    };
    // 126 levels of body are the most a record holds; one more is left to the general reader, as is a body the
    // one-pass reading does not take (names out of order).
    expect_scan_within_general({encoded(R"({"a":[1,{"b":"ç\"x"}],"n":-0.5})", false), encoded("{}", true),
                                encoded(R"({"d":)" + nested_arrays(125) + "}", false)},
                               {with_attachment}, scan, general);
    // 126 arrays inside the object make 127 levels, one more than the scanned example with 125.
    // The other body has its names out of order.
    for (const auto& bytes :
         {encoded(R"({"d":)" + nested_arrays(126) + "}", false), encoded(R"({"b":1,"a":2})", false)}) {
        EXPECT_FALSE(scan(bytes).has_value());
        // The general reader accepts the record itself but leaves the document unset, so a caller
        // must handle that case separately.
        EXPECT_EQ(general(bytes), std::optional<std::string>("no doc live 0"));
    }
}

TEST(DocJsonTest, StoredBytesGiveTheDocumentOfTheDecodedBody) {
    const auto record = [](std::string data) { return R"({"data":)" + data + R"(,"deleted":false})"; };
    // The list mixes bodies the one-pass reading can take with ones it cannot, such as unsorted or
    // repeated names, bodies that are no object and deep nesting, and ends with broken records.
    // The result must not reveal which way was taken.
    const std::vector<std::string> stored = {
        record(R"({"a":1,"b":{"z":1,"a":[1.5,"x"]},"pad":"ç\"})"),
        record(R"({"_attachments":{},"_conflicts":1,"a":1,"zz":null})"),
        record(R"({"z":1,"a":2})"),          // names out of order
        record(R"({"a":1,"a":2})"),          // a repeated name: the last one holds
        record(R"({"_id":"other","a":1})"),  // members the document sets
        record(R"({"_deleted":true,"a":1})"),
        record(R"({})"),
        record(R"([1,2])"),
        record(R"("text")"),
        record(std::string(126, '[') + std::string(126, ']')),
        record(R"({"a":)" + std::string(130, '[') + std::string(130, ']') + "}"),
        record(R"({"a":1e999999999999})"),
        R"({"data":{"a":1},"deleted":false,"attachments":{"f":{"content_type":"text/plain","digest":"d","length":1,"revpos":1}}})",
        R"({"data":{"a":1}})",
        R"({"data":{"a":1},"deleted":false,"attachments":[]})",
        R"({"data":{"a":},"deleted":false})",
        R"({"data":{"a":1},"deleted":false} x)",
    };
    for (const auto& bytes : stored) {
        // The flag is an argument and independent of the record, whose own "deleted" is false
        // wherever it is present.
        for (const bool deleted : {false, true}) {
            // The slow way, used as the yardstick: decode the full record, build the document from
            // its body, then add the attachment stubs. An empty attachment list adds no member.
            const auto expected = [&]() -> std::expected<boost::json::object, DbError> {
                auto body = decode_deep_rev_data(bytes, MAX_JSON_DEPTH);
                if (!body) return std::unexpected(json_error(body.error()));
                auto doc = doc_json_from_body("doc-1", "2-ab", std::move(body->data.value), deleted);
                if (!body->attachments.empty()) doc["_attachments"] = attachment_stubs_json(body->attachments);
                return doc;
            }();
            const auto doc = doc_json_from_stored("doc-1", "2-ab", bytes, deleted);
            ASSERT_EQ(doc.has_value(), expected.has_value()) << bytes;
            if (!expected) {
                // Refusals must match in full, so the faster reading cannot change what a caller
                // reports.
                EXPECT_EQ(doc.error(), expected.error()) << bytes;
                continue;
            }
            // The document comes in name order, "_attachments" included.
            EXPECT_EQ(common::json::to_string(*doc, common::json::MemberOrder::as_stored),
                      common::json::to_string(*expected, common::json::MemberOrder::sorted))
                << bytes;
        }
    }
}

TEST(IntoDbErrorTest, KeepsNotFoundAndConflictOnly) {
    // A conflict takes the fixed error and drops the result's own reason, while not-found keeps
    // its reason.
    EXPECT_EQ(into_db_error(DocResult::failure("d", DbErrorKind::Conflict, "any")), DbError::conflict());
    EXPECT_EQ(into_db_error(DocResult::failure("d", DbErrorKind::NotFound, "gone")), DbError::not_found("gone"));
    EXPECT_EQ(into_db_error(DocResult::failure("d", DbErrorKind::Forbidden, "x")), DbError::bad_request("x"));
    // Without kind and reason it still becomes a bad request, with empty text.
    EXPECT_EQ(into_db_error(DocResult{"d", std::nullopt, std::nullopt, std::nullopt, false}), DbError::bad_request(""));
}

TEST(CanonicalRevTest, LowerCasesFullHashesOnly) {
    // All 32 digits are present, so the hash is lower-cased; the short "ABC" below is not a full
    // hash and stays as it is.
    EXPECT_EQ(canonical_rev("3-ABCDEF0123456789ABCDEF0123456789").value(), "3-abcdef0123456789abcdef0123456789");
    EXPECT_EQ(canonical_rev("3-ABC").value(), "3-ABC");
    // One malformed entry refuses the whole list, even though the first is valid.
    auto bad = canonical_revs({"1-a", "x", "also-bad"});
    ASSERT_FALSE(bad.has_value());
    EXPECT_EQ(bad.error().kind(), DbErrorKind::InvalidRev);
}

TEST(RepliesTest, RowsAndRefusalsCarryTheFixedTexts) {
    const AllDocsRow found = all_docs_row("d", AllDocsRowValue{"1-a", std::nullopt});
    EXPECT_EQ(found.id, "d");
    EXPECT_EQ(found.key, "d");
    // One check for both optional members: a found row has neither document nor error unless they
    // are added.
    EXPECT_FALSE(found.doc || found.error);
    const AllDocsRow missing = all_docs_missing_row("k");
    EXPECT_EQ(missing.key, "k");
    EXPECT_EQ(missing.error, "not_found");
    // A missing row names just the key that was asked for; having no id sets it apart from a found
    // row.
    EXPECT_FALSE(missing.id || missing.value || missing.doc);
    const BulkGetError refused = bulk_get_missing("d", "2-b");
    EXPECT_EQ(refused.error, "not_found");
    EXPECT_EQ(refused.reason, "missing");
    // The entries keep the order in which they were passed.
    EXPECT_EQ(common::json::to_string(revs_info_json({{"2-b", "available"}, {"1-a", "missing"}})),
              R"([{"rev":"2-b","status":"available"},{"rev":"1-a","status":"missing"}])");
}

}  // namespace
}  // namespace dorvikdb
