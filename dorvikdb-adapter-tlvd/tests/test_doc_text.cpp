// A listed document handed over as text is spliced from the stored body: it must be the very text the sorted
// writer gives for the document built from that body, and every record the splice cannot vouch for is left
// to the built document.
#include "test_ops_support.hpp"

#include "readers.hpp"
#include "records.hpp"
#include "rev_data_key.hpp"
#include "tables.hpp"

#include <common/json.hpp>

#include <tlvd/db.hpp>

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

using namespace ops_test;

namespace {

namespace cj = common::json;

constexpr std::string_view REV = "2-0123456789abcdef0123456789abcdef";

// The document text a reply shows today: the document built from the stored bytes, written.
std::string built_text(std::string_view id, std::string_view bytes, bool deleted) {
    auto doc = doc_json_from_stored(id, REV, bytes, deleted);
    EXPECT_TRUE(doc) << bytes;
    return doc ? cj::to_string(boost::json::value(std::move(*doc))) : std::string();
}

TEST(DocText, SplicedTextIsTheBuiltDocumentsText) {
    // Bodies as the write path stores them: written by the sorted writer.
    const char* BODIES[] = {
        "{}",
        R"({"a":1})",
        // Names below "_deleted", between the spliced members, and above "_rev".
        R"({"A":1,"Z":"x","_a":1,"_e":2,"_j":3,"_s":4,"a":2,"z":{}})",
        R"({"_deleted":false,"a":1})",
        R"({"n":{"b":[1,{"c":{"d":[[],{},[{}]]}}],"a":null},"t":true,"f":false,"e":[]})",
        R"({"s":"çay \"quoted\" \\ back\n\t\b\f\r\u0001\u001f é 🍕 \u2028","ş":"Türkçe","\u00e7":"é"})",
        R"({"i":0,"neg":-12,"big":18446744073709551615,"min":-9223372036854775808,"d":1.5,"e":1e300,
            "small":1.0e-7,"z":-0.0,"r":0.1,"w":100.0,"huge":12345678901234567890123,"tiny":5e-324,"c":1e16})",
        R"({"deep":[[[[[[[[[[{"x":[[[[1]]]]}]]]]]]]]]]})",
    };
    const std::string_view IDS[] = {"doc", "a\"quoted\\id\u0001", "_design/x", "ü"};
    for (const char* body : BODIES) {
        const std::string written = cj::to_string(ops_test::json(body));
        for (const bool deleted : {false, true}) {
            const std::string bytes = WrittenRevDataRecord{{written}, deleted, {}}.to_json();
            for (const std::string_view id : IDS) {
                const auto spliced = doc_text_from_stored(id, REV, bytes, deleted);
                // "_deleted" in a deletion's body is replaced: that body is built.
                if (deleted && std::string_view(body).find("\"_deleted\"") != std::string_view::npos) {
                    EXPECT_FALSE(spliced) << bytes;
                    continue;
                }
                ASSERT_TRUE(spliced) << bytes;
                EXPECT_EQ(*spliced, built_text(id, bytes, deleted)) << bytes;
            }
        }
    }
}

TEST(DocText, LeavesToTheBuiltDocumentWhatItCannotVouchFor) {
    AttachmentRecords attachments;
    attachments.emplace("a.txt", AttachmentRecord{"text/plain", "md5-AAAAAAAAAAAAAAAAAAAAAA==", 3});
    const std::string with_attachments = WrittenRevDataRecord{{R"({"a":1})"}, false, attachments}.to_json();
    const std::string deep = R"({"data":{"a":)" + std::string(cj::RECORD_DEPTH, '[') +
        std::string(cj::RECORD_DEPTH, ']') + R"(},"deleted":false})";
    const std::string cases[] = {
        with_attachments,
        deep,
        R"({"data":{"a":1 },"deleted":false})",
        R"({"data":{ "a":1},"deleted":false})",
        R"({"data":{"a":[1, 2]},"deleted":false})",
        R"({"data":{"b":1,"a":2},"deleted":false})",
        R"({"data":{"a":{"y":1,"x":2}},"deleted":false})",
        R"({"data":{"a":{"x":1,"x":2}},"deleted":false})",
        R"({"data":{"a":1,"a":2},"deleted":false})",
        R"({"data":{"\u0061":1},"deleted":false})",
        R"({"data":{"a":{"\u0062":1}},"deleted":false})",
        R"({"data":{"a":"\u0041"},"deleted":false})",
        R"({"data":{"a":"\/"},"deleted":false})",
        R"({"data":{"a":"\u000A"},"deleted":false})",
        R"({"data":{"a":1E2},"deleted":false})",
        R"({"data":{"a":1.50},"deleted":false})",
        R"({"data":{"a":-0},"deleted":false})",
        R"({"data":{"a":1e+2},"deleted":false})",
        R"({"data":{"a":100000000000000000000},"deleted":false})",
        R"({"data":{"_id":"other","a":1},"deleted":false})",
        R"({"data":{"_rev":"1-x"},"deleted":false})",
        R"({"data":[1],"deleted":false})",
        R"({"data":"text","deleted":false})",
        R"({"deleted":false,"data":{"a":1}})",
    };
    for (const auto& bytes : cases) {
        EXPECT_FALSE(doc_text_from_stored("doc", REV, bytes, false)) << bytes;
        // The built document still answers them.
        EXPECT_FALSE(built_text("doc", bytes, false).empty()) << bytes;
    }
}

// Strings are read two ways: a short body without escapes or control bytes ends each string at the next quote,
// any other body is scanned string by string. Both must accept and refuse the same texts: each case is read as
// it stands and again with a member long enough to be scanned, and quotes are placed on both sides of the
// 64-byte steps the quotes are marked in.
TEST(DocText, StringsEndTheSameWhateverTheBodysLength) {
    struct Case {
        std::string body;
        bool spliced;
    };
    std::vector<Case> cases = {
        {R"({"a":"x"})", true},
        {R"({"":"","a":["","x",{"c":"d"}]})", true},
        {R"({"a":"Türkçe","b":"🍕"})", true},
        {R"({"a":"x\n"})", true},
        {R"({"a":"x})", false},
        {R"({"a:1})", false},
        {R"({"a"1})", false},
        {R"({"a":"x""b":1})", false},
        {R"({"a":"x","b":"y"z"})", false},
        {R"({"b":"x","a":"y"})", false},
        {R"({"a":"x","a":"y"})", false},
        {R"({"a":"\u0041"})", false},
        {"{\"a\":\"x\ty\"}", false},
        {"{\"a\":\"x\x01\"}", false},
    };
    for (std::size_t n = 50; n < 80; ++n) {
        cases.push_back({R"({"a":")" + std::string(n, 'x') + R"(","b":"y"})", true});
        cases.push_back({R"({"a":")" + std::string(n, 'x') + R"(})", false});
    }
    for (std::size_t n = 4080; n < 4100; ++n) {
        cases.push_back({R"({"a":")" + std::string(n, 'x') + R"("})", true});
        cases.push_back({R"({"a":")" + std::string(n, 'x') + R"(})", false});
    }
    const std::string pad = R"(,"~pad":")" + std::string(5000, 'y') + R"(")";
    for (const Case& c : cases) {
        for (const bool padded : {false, true}) {
            std::string body = c.body;
            if (padded) body.insert(body.size() - 1, pad);
            const std::string bytes = R"({"data":)" + body + R"(,"deleted":false})";
            const auto spliced = doc_text_from_stored("doc", REV, bytes, false);
            ASSERT_EQ(spliced.has_value(), c.spliced) << bytes;
            if (!spliced) continue;
            EXPECT_EQ(*spliced, built_text("doc", bytes, false)) << bytes;
        }
    }
}

// The body check must take a body exactly when the general reading reads it back as the same bytes, the
// splice then being the built document's text: a reading that parses the body, writes it again and compares,
// refusing only what the check leaves to the built document besides (names with escapes, the members the
// splice sets, nesting past the record's limit).
bool reads_back_as_written(std::string_view body, bool deleted) {
    auto value = cj::parse(body, {.max_depth = cj::RECORD_DEPTH - 1});
    if (!value || !value->is_object() || cj::to_string(*value) != body) return false;
    for (const std::string_view set : {"_id", "_rev"}) {
        if (value->as_object().contains(set)) return false;
    }
    if (deleted && value->as_object().contains("_deleted")) return false;
    std::vector<const boost::json::value*> open{&*value};
    while (!open.empty()) {
        const boost::json::value* at = open.back();
        open.pop_back();
        if (const auto* object = at->if_object()) {
            for (const auto& member : *object) {
                std::string written;
                cj::write_string(written, member.key());
                if (written.find('\\') != std::string::npos) return false;
                open.push_back(&member.value());
            }
        } else if (const auto* array = at->if_array()) {
            for (const auto& element : *array) open.push_back(&element);
        }
    }
    return true;
}

TEST(DocText, TakesABodyExactlyWhenItReadsBackAsWritten) {
    std::vector<std::string> bodies = {
        "{}",
        R"({"a":{},"b":[],"c":[{}],"d":[[]],"e":{"f":{}}})",
        R"({"":1,"a":"","b":["",""]})",
        R"({"a":"\"\\\b\f\n\r\t\u0000\u001f","b":"\u0020","c":"\/","d":"\u00e7","e":"\u00E7","f":"ç"})",
        R"({"a":"\u001F","b":"\u000a","c":"\x","d":"\u00g0","e":"\u00","f":"\"})",
        R"({"a\n":1,"b":{"c\"d":2}})",
        R"({"a":0,"b":-0,"c":1e5,"d":1.0,"e":-1.5,"f":1E5,"g":1e+5,"h":1e-5,"i":1.0e-5,"j":0.1,"k":01})",
        R"({"a":1234567890123456789,"b":9223372036854775807,"c":9223372036854775808,"d":18446744073709551615})",
        R"({"a":18446744073709551616,"b":-9223372036854775808,"c":-9223372036854775809,"d":-1234567890123456789})",
        R"({"a":123456789012345678,"b":-123456789012345678,"c":1.5e300,"d":1e400,"e":5e-324,"f":1e16,"g":1e15})",
        R"({"a":1e-7,"b":1.0e-7,"c":100000000000000000.0,"d":1.0e16,"e":.5,"f":5.,"g":-,"h":+1,"i":1e})",
        R"({"a":true,"b":false,"c":null,"d":tru,"e":nul,"f":True})",
        R"({"b":1,"a":2})",
        R"({"a":1,"a":2})",
        R"({"a":{"y":1,"x":2}})",
        R"({"a":{"x":1,"x":2}})",
        R"({"a":[{"b":1,"a":2}]})",
        R"({"ab":1,"a":2})",
        R"({"a":1,"ab":2,"b":3,"ba":4})",
        R"({"A":1,"_":2,"a":3,"é":4,"ü":5})",
        R"({"_deleted":false,"a":1})",
        R"({"_id":"x","a":1})",
        R"({"_rev":"1-x"})",
        R"({"_idx":1,"_re":2,"_revs":3})",
        R"({"a":1 })",
        R"({ "a":1})",
        R"({"a" :1})",
        R"({"a":[1,2,]})",
        R"({"a":[,1]})",
        R"({"a":1,})",
        R"({"a":1}})",
        R"({"a":1}{})",
        R"({"a":[1}})",
        R"({"a":{1:2}})",
        R"({"a")",
        R"({"a":)",
        R"({"a":1)",
        "{\"a\":\"\x01\"}",
        "{\"a\":\"\x7f\"}",
        "{\"a\":\"x\ty\"}",
    };
    // Nesting at the limit and one past it, in arrays and in objects.
    for (const std::size_t depth : {cj::RECORD_DEPTH - 3, cj::RECORD_DEPTH - 2, cj::RECORD_DEPTH - 1}) {
        bodies.push_back(R"({"a":)" + std::string(depth, '[') + std::string(depth, ']') + "}");
        std::string objects = R"({"a":)";
        for (std::size_t i = 0; i < depth; ++i) objects += R"({"b":)";
        objects += "1" + std::string(depth + 1, '}');
        bodies.push_back(objects);
    }
    // More members than are listed without an allocation, the set members going before, among and after them.
    for (const char* prefix : {"A", "_j", "a"}) {
        std::string many = "{";
        for (int i = 0; i < 60; ++i) {
            many += std::string(i == 0 ? "" : ",") + "\"" + prefix + std::to_string(10 + i) + "\":" + std::to_string(i);
        }
        bodies.push_back(many + "}");
        bodies.push_back(many + R"(,"z":"\n"})");
    }
    // Bodies longer than the quotes are marked for, with and without escapes.
    bodies.push_back(R"({"a":")" + std::string(5000, 'x') + R"(","b":[1,"y",{"c":"\n"}]})");
    bodies.push_back(R"({"a":")" + std::string(5000, 'x') + R"(","b":[1,"y",{"c":"z"}]})");
    bodies.push_back(R"({"a":")" + std::string(5000, 'x') + R"(","c":1,"b":2})");
    // Each body again with one byte taken out, doubled, or replaced by a byte that matters to the check. Bytes of
    // longer UTF-8 sequences are left whole: the check does not look into them (stored bodies are written from
    // values read, so their text is always valid), while the general reading refuses a broken one.
    const std::string_view MATTERS = "\"\\{}[],:0-.e1 ";
    const std::size_t seeds = bodies.size();
    for (std::size_t b = 0; b < seeds; ++b) {
        const std::string seed = bodies[b];
        if (seed.size() > 200) continue;
        for (std::size_t i = 0; i < seed.size(); ++i) {
            if (static_cast<unsigned char>(seed[i]) >= 0x80) continue;
            bodies.push_back(seed.substr(0, i) + seed.substr(i + 1));
            bodies.push_back(seed.substr(0, i + 1) + seed.substr(i));
            for (const char c : MATTERS) bodies.push_back(seed.substr(0, i) + c + seed.substr(i + 1));
        }
    }
    std::size_t taken = 0;
    for (const std::string& body : bodies) {
        for (const bool deleted : {false, true}) {
            const std::string bytes = R"({"data":)" + body + (deleted ? R"(,"deleted":true})" : R"(,"deleted":false})");
            const auto spliced = doc_text_from_stored("doc\"id", REV, bytes, deleted);
            ASSERT_EQ(spliced.has_value(), reads_back_as_written(body, deleted)) << bytes;
            if (!spliced) continue;
            ++taken;
            EXPECT_EQ(*spliced, built_text("doc\"id", bytes, deleted)) << bytes;
        }
    }
    // Both decisions are met many times over.
    EXPECT_GT(taken, 1000u);
    EXPECT_GT(2 * bodies.size() - taken, 1000u);
}

// Generated bodies of the shapes a history holds, from a few bytes to a few hundred (their strings, names and
// numbers falling on every side of the 16- and 64-byte steps the check reads in), each as written and with one
// byte taken out, doubled or replaced: the check decides as the general reading does, and a spliced text is the
// built document's.
TEST(DocText, GeneratedAndMutatedBodiesAreDecidedAsTheGeneralReadingDecides) {
    std::mt19937 generator(97);
    const auto pick = [&](std::size_t n) { return static_cast<std::size_t>(generator() % n); };
    const std::vector<std::string> names = {"a", "actorId", "b", "checkNo", "db_name", "items", "payload", "q",
                                            "quantity", "status", "type", "unitPrice", "x", "_deleted", "_idx", "A"};
    const std::vector<std::string> words = {"", "x", "staff-1", "2026-01-01T12:00:00.000Z", "Masa 1", "Ürün",
                                            "line-d0001-c001-line-1", "a\"b", "tab\t", std::string(70, 'y')};
    std::function<boost::json::value(int)> value = [&](int depth) -> boost::json::value {
        switch (pick(depth > 3 ? 5 : 7)) {
            case 0:
                return boost::json::value(words[pick(words.size())]);
            case 1:
                return boost::json::value(static_cast<int64_t>(generator() % 100000) - (pick(4) == 0 ? 50000 : 0));
            case 2:
                return boost::json::value(static_cast<double>(generator() % 10000) / 8.0);
            case 3:
                return pick(3) == 0 ? boost::json::value(nullptr) : boost::json::value(pick(2) == 0);
            case 4:
                return boost::json::value(words[pick(3)]);
            case 5: {
                boost::json::array array;
                for (std::size_t n = pick(4); n-- > 0;) array.push_back(value(depth + 1));
                return array;
            }
            default: {
                boost::json::object object;
                for (std::size_t n = pick(6); n-- > 0;) object[names[pick(names.size())]] = value(depth + 1);
                return object;
            }
        }
    };
    const std::string_view MATTERS = "\"\\{}[],:0-.e1 ";
    std::size_t taken = 0;
    std::size_t refused = 0;
    std::size_t taken_as_written = 0;
    for (int n = 0; n < 400; ++n) {
        boost::json::object top;
        for (std::size_t members = 1 + pick(14); members-- > 0;) top[names[pick(names.size())]] = value(1);
        const std::string body = cj::to_string(boost::json::value(std::move(top)));
        // As the writer wrote it, the body is taken from a database that marks its bodies so without a walk, and
        // left to the built document only where the walk leaves it too (a set member's name, a name before them
        // that the walk refuses).
        for (const bool deleted : {false, true}) {
            const std::string bytes = R"({"data":)" + body + (deleted ? R"(,"deleted":true})" : R"(,"deleted":false})");
            DocTextBuffers written_sorted(true);
            const auto text = written_sorted.splice("doc", REV, bytes, deleted);
            if (text) {
                ++taken_as_written;
                EXPECT_EQ(text->view(), built_text("doc", bytes, deleted)) << bytes;
            } else {
                EXPECT_FALSE(doc_text_from_stored("doc", REV, bytes, deleted)) << bytes;
            }
        }
        std::vector<std::string> bodies = {body};
        for (int m = 0; m < 12; ++m) {
            const std::size_t i = pick(body.size());
            if (static_cast<unsigned char>(body[i]) >= 0x80) continue;  // UTF-8 left whole, as above
            switch (pick(3)) {
                case 0:
                    bodies.push_back(body.substr(0, i) + body.substr(i + 1));
                    break;
                case 1:
                    bodies.push_back(body.substr(0, i + 1) + body.substr(i));
                    break;
                default:
                    bodies.push_back(body.substr(0, i) + MATTERS[pick(MATTERS.size())] + body.substr(i + 1));
            }
        }
        for (const std::string& candidate : bodies) {
            const bool deleted = pick(4) == 0;
            const std::string bytes =
                R"({"data":)" + candidate + (deleted ? R"(,"deleted":true})" : R"(,"deleted":false})");
            const auto spliced = doc_text_from_stored("doc", REV, bytes, deleted);
            ASSERT_EQ(spliced.has_value(), reads_back_as_written(candidate, deleted)) << bytes;
            if (!spliced) {
                ++refused;
                continue;
            }
            ++taken;
            EXPECT_EQ(*spliced, built_text("doc", bytes, deleted)) << bytes;
        }
    }
    EXPECT_GT(taken_as_written, 500u);
    EXPECT_GT(taken, 500u);
    EXPECT_GT(refused, 500u);
}

// Through the store: rows asked for as text carry the same documents as rows asked for as documents, over
// live and deleted documents, conflicts and a row that shows them.
class DocTextListings : public AdapterTest {
protected:
    void SetUp() override {
        write({doc(R"({"_id":"plain","A":1,"z":[1.5,-0.0,"é\n"],"n":{"y":{},"b":null}})"), doc(R"({"_id":"empty"})"),
               doc(R"({"_id":"q\"ü\\te","x":"\u0001"})")});
        const std::string gone = put(R"({"_id":"gone","a":1})");
        put(R"({"_id":"gone","_rev":")" + gone + R"(","_deleted":true,"left":"behind"})");
        write({replicated("split", "1-11111111111111111111111111111111", R"({"side":1})"),
               replicated("split", "1-22222222222222222222222222222222", R"({"side":2})")},
              false);
    }

    static std::string shown(const std::optional<boost::json::value>& doc, const std::optional<DocText>& text) {
        if (text) return std::string(text->view());
        return doc ? cj::to_string(*doc) : "none";
    }
};

// A change row as the reply object writes it: its members sorted, the document's too.
std::string sorted_row(const ChangeRow& row) {
    return row.row_text ? std::string(row.row_text->view()) : cj::to_string(to_json(row));
}

TEST_F(DocTextListings, ChangesRowsAsTextMatchRowsAsDocuments) {
    for (const bool conflicts : {false, true}) {
        ChangesQuery query{.include_docs = true, .conflicts = conflicts};
        auto built = run(db().changes(query));
        query.doc_text = true;
        auto spliced = run(db().changes(query));
        ASSERT_TRUE(built && spliced);
        ASSERT_EQ(built->results.size(), 5u);
        ASSERT_EQ(spliced->results.size(), built->results.size());
        for (std::size_t i = 0; i < built->results.size(); ++i) {
            const auto& row = spliced->results[i];
            EXPECT_FALSE(built->results[i].doc_text);
            EXPECT_TRUE(row.doc_text) << row.id;
            EXPECT_EQ(shown(row.doc, row.doc_text), shown(built->results[i].doc, std::nullopt)) << row.id;
            EXPECT_EQ(row.conflicts, built->results[i].conflicts) << row.id;
        }
        // Rows written whole: an id that needs escapes, a deleted document, one with a conflict it does not show.
        query.row_text = true;
        auto whole = run(db().changes(query));
        ASSERT_TRUE(whole);
        ASSERT_EQ(whole->results.size(), built->results.size());
        for (std::size_t i = 0; i < built->results.size(); ++i) {
            const auto& row = whole->results[i];
            const auto& expected = built->results[i];
            // A row that shows conflicts is written from its members.
            EXPECT_EQ(row.row_text.has_value(), !conflicts) << expected.id;
            EXPECT_EQ(row.seq, expected.seq);
            EXPECT_EQ(row.deleted, expected.deleted);
            EXPECT_EQ(sorted_row(row), sorted_row(expected)) << expected.id;
        }
    }
}

TEST_F(DocTextListings, AllDocsRowsAsTextMatchRowsAsDocuments) {
    for (const bool conflicts : {false, true}) {
        AllDocsOptions options{.include_docs = true, .conflicts = conflicts};
        auto built = run(db().all_docs(options));
        options.doc_text = true;
        auto spliced = run(db().all_docs(options));
        ASSERT_TRUE(built && spliced);
        ASSERT_EQ(built->rows.size(), 4u);
        ASSERT_EQ(spliced->rows.size(), built->rows.size());
        for (std::size_t i = 0; i < built->rows.size(); ++i) {
            const auto& row = spliced->rows[i];
            // A row that shows conflicts gains "_conflicts": built, not spliced.
            EXPECT_EQ(row.doc_text.has_value(), !conflicts) << row.key;
            EXPECT_EQ(shown(row.doc, row.doc_text), shown(built->rows[i].doc, std::nullopt)) << row.key;
        }
    }
}

// A database laid out new marks its bodies as the sorted writer's, and its listings take each without a walk:
// bodies of many shapes, written as new edits and as replicated revisions, and a deletion, read as text the same
// as the built documents. Without the mark (tables laid out over an older file's records) each body is walked
// still, so one the sorted writer would not have written is built, not copied.
TEST_F(AdapterTest, ANewDatabasesBodiesAreTakenAsWrittenAndOnesWithoutTheMarkAreWalked) {
    const std::vector<std::string> bodies = {
        R"({"_id":"unsorted","z":{"y":1,"b":[-0.0,1e300,"\u0001é\"\\"]},"a":"x\"y","n":12345678901234567890})",
        R"({"_id":"before","A":1,"a":2})",
        R"({"_id":"digit","0":[],"b":{}})",
        R"({"_id":"escaped","q\"":1,"r":2})",
        R"({"_id":"empty"})",
        R"({"_id":"deep","a":)" + std::string(200, '[') + std::string(200, ']') + "}",
        R"({"_id":"twice","b":1,"c":{"d":1,"d":2},"b":2})",
    };
    std::vector<Document> docs;
    for (const auto& body : bodies) docs.push_back(doc(body));
    const std::string rev = write(std::move(docs)).at(1).rev.value_or("");
    write({replicated("copied", "3-33333333333333333333333333333333", R"({"w":[1.5,"\n"],"v":null})")}, false);
    const std::string gone = put(R"({"_id":"gone","k":1})");
    put(R"({"_id":"gone","_rev":")" + gone + R"(","_deleted":true,"left":"behind"})");

    // The rows' documents; with `built`, the ids of those not given as text.
    const auto listing = [&](bool as_text, std::vector<std::string>* built = nullptr) {
        auto listed = run(db().all_docs({.include_docs = true, .doc_text = as_text}));
        EXPECT_TRUE(listed);
        std::vector<std::string> out;
        if (!listed) return out;
        for (const auto& row : listed->rows) {
            if (built && !row.doc_text) built->push_back(row.key);
            out.push_back(row.doc_text ? std::string(row.doc_text->view()) : cj::to_string(*row.doc));
        }
        return out;
    };
    const auto feed = [&](bool as_text, std::vector<std::string>* built = nullptr) {
        auto fed = run(db().changes({.include_docs = true, .doc_text = as_text, .row_text = as_text}));
        EXPECT_TRUE(fed);
        std::vector<std::string> out;
        if (!fed) return out;
        for (const auto& row : fed->results) {
            if (built && !row.row_text) built->push_back(row.id);
            out.push_back(sorted_row(row));
        }
        return out;
    };
    const auto built = listing(false);
    ASSERT_EQ(built.size(), 8u);
    std::vector<std::string> not_as_text;
    EXPECT_EQ(listing(true, &not_as_text), built);
    const auto built_feed = feed(false);
    ASSERT_EQ(built_feed.size(), 9u);
    EXPECT_EQ(feed(true, &not_as_text), built_feed);
    // Every body is taken as written, the nesting and the escaped name that a walk leaves to the built document too.
    EXPECT_TRUE(not_as_text.empty()) << not_as_text.front();

    // The mark taken away and one body stored with its names out of order, as the sorted writer never writes it.
    close();
    {
        auto store = tlvd::KvDatabase::create(file());
        ASSERT_TRUE(store) << store.error().to_string();
        {
            auto txn = store->begin_read();
            ASSERT_TRUE(txn);
            auto meta = txn->open_table_str(META_TABLE);
            ASSERT_TRUE(meta);
            auto marked = bodies_written_sorted(*meta);
            ASSERT_TRUE(marked);
            EXPECT_TRUE(*marked);
        }
        auto txn = store->begin_write();
        ASSERT_TRUE(txn);
        {
            auto meta = txn->open_table_str(META_TABLE);
            ASSERT_TRUE(meta);
            auto removed = meta->remove(tlvd::Key(BODIES_KEY));
            ASSERT_TRUE(removed && *removed);
            auto rev_data = txn->open_table_str(REV_DATA_TABLE);
            ASSERT_TRUE(rev_data);
            const std::string key = rev_data_key("before", rev);
            ASSERT_TRUE(rev_data->insert(tlvd::Key(key), std::string_view(R"({"data":{"a":2,"A":1},"deleted":false})")));
        }
        ASSERT_TRUE(txn->commit());
    }
    not_as_text.clear();
    const auto walked = listing(true, &not_as_text);
    EXPECT_EQ(not_as_text, (std::vector<std::string>{"before", "deep", "escaped"}));
    EXPECT_EQ(walked, built);  // "before" built in name order from its stored members
    EXPECT_EQ(feed(true), feed(false));
}

// The texts of one read share buffers of a few hundred kilobytes: a read whose texts fill several of them, and
// a body larger than one, give each row its own document.
TEST_F(AdapterTest, RowsAsTextAcrossManyBuffersKeepTheirOwnDocuments) {
    std::vector<Document> docs;
    for (int i = 0; i < 1500; ++i) {
        docs.push_back(doc(R"({"_id":"d)" + std::to_string(10000 + i) + R"(","n":)" + std::to_string(i) +
                           R"(,"pad":")" + std::string(static_cast<std::size_t>(200 + i % 400), 'a' + i % 26) +
                           R"("})"));
    }
    docs.push_back(doc(R"({"_id":"d10700big","pad":")" + std::string(700u << 10, 'x') + R"("})"));
    write(std::move(docs));

    AllDocsOptions options{.include_docs = true};
    auto built = run(db().all_docs(options));
    options.doc_text = true;
    auto spliced = run(db().all_docs(options));
    ASSERT_TRUE(built && spliced);
    ASSERT_EQ(spliced->rows.size(), 1501u);
    ASSERT_EQ(built->rows.size(), spliced->rows.size());
    for (std::size_t i = 0; i < built->rows.size(); ++i) {
        ASSERT_TRUE(spliced->rows[i].doc_text) << spliced->rows[i].key;
        EXPECT_EQ(spliced->rows[i].doc_text->view(), cj::to_string(*built->rows[i].doc)) << spliced->rows[i].key;
    }

    // Rows written whole are the rows the built documents give, written with their members in order.
    options.row_text = true;
    auto whole = run(db().all_docs(options));
    ASSERT_TRUE(whole);
    ASSERT_EQ(whole->rows.size(), built->rows.size());
    for (std::size_t i = 0; i < built->rows.size(); ++i) {
        ASSERT_TRUE(whole->rows[i].row_text) << whole->rows[i].key_view();
        EXPECT_EQ(whole->rows[i].key_view(), built->rows[i].key);
        EXPECT_EQ(whole->rows[i].row_text->view(), cj::to_string(to_json(built->rows[i]))) << built->rows[i].key;
    }

    ChangesQuery query{.include_docs = true};
    auto built_feed = run(db().changes(query));
    query.doc_text = true;
    auto spliced_feed = run(db().changes(query));
    ASSERT_TRUE(built_feed && spliced_feed);
    ASSERT_EQ(spliced_feed->results.size(), 1501u);
    for (std::size_t i = 0; i < built_feed->results.size(); ++i) {
        ASSERT_TRUE(spliced_feed->results[i].doc_text) << spliced_feed->results[i].id;
        EXPECT_EQ(spliced_feed->results[i].doc_text->view(), cj::to_string(*built_feed->results[i].doc))
            << spliced_feed->results[i].id;
    }
    query.row_text = true;
    auto whole_feed = run(db().changes(query));
    ASSERT_TRUE(whole_feed);
    ASSERT_EQ(whole_feed->results.size(), 1501u);
    for (std::size_t i = 0; i < built_feed->results.size(); ++i) {
        ASSERT_TRUE(whole_feed->results[i].row_text) << built_feed->results[i].id;
        EXPECT_EQ(sorted_row(whole_feed->results[i]), sorted_row(built_feed->results[i])) << built_feed->results[i].id;
    }
}

// A whole listing of a short store is read from both ends at once, and gives the rows, in their order either way,
// that the listing of the same rows read as a range from its first key gives; a feed read to the log's end fills
// its rows from both ends of their id order, and gives the rows the same feed read up to a limit gives: over
// stores just long enough for that and one page long, written out of id order, with deleted documents among the
// rows and at both ends.
TEST_F(AdapterTest, AShortStoresWholeListingAndFeedReadFromBothEndsAreTheRowsReadInOrder) {
    for (const int docs : {64, 65, 301, 1000}) {
        SCOPED_TRACE(docs);
        db_.reset();
        std::filesystem::remove(file());
        // Written in an order of their own (37 is prime to every size here): the feed's id order is not its
        // sequence order.
        const auto number = [&](int i) { return i * 37 % docs; };
        std::vector<Document> written;
        for (int i = 0; i < docs; ++i) {
            const int n = number(i);
            written.push_back(doc(R"({"_id":"d)" + std::to_string(10000 + n) + R"(","n":)" + std::to_string(n) +
                                  R"(,"pad":")" + std::string(static_cast<std::size_t>(n % 300), 'p') + R"("})"));
        }
        const auto results = write(std::move(written));
        std::vector<Document> gone;
        for (int i = 0; i < docs; ++i) {
            const int n = number(i);
            if (n == 0 || n == docs - 1 || n % 7 == 3) {
                gone.push_back(doc(R"({"_id":")" + results[i].id + R"(","_rev":")" + *results[i].rev +
                                   R"(","_deleted":true})"));
            }
        }
        write(std::move(gone));
        for (const bool descending : {false, true}) {
            SCOPED_TRACE(descending);
            AllDocsOptions whole{.descending = descending, .include_docs = true, .doc_text = true, .row_text = true};
            AllDocsOptions ranged = whole;
            (descending ? ranged.end_key : ranged.start_key) = "";
            auto both = run(db().all_docs(whole));
            auto range = run(db().all_docs(ranged));
            ASSERT_TRUE(both && range);
            EXPECT_EQ(both->total_rows, range->total_rows);
            ASSERT_EQ(both->rows.size(), range->rows.size());
            ASSERT_EQ(both->rows.size(), static_cast<std::size_t>(docs - 2 - (docs - 4) / 7 - 1));
            for (std::size_t i = 0; i < both->rows.size(); ++i) {
                ASSERT_TRUE(both->rows[i].row_text) << i;
                EXPECT_EQ(both->rows[i].key_view(), range->rows[i].key_view());
                EXPECT_EQ(both->rows[i].row_text->view(), range->rows[i].row_text->view());
            }

            ChangesQuery feed{.since = Seq(0), .descending = descending, .include_docs = true, .doc_text = true,
                              .row_text = true};
            auto to_the_end = run(db().changes(feed));
            ASSERT_TRUE(to_the_end);
            feed.limit = to_the_end->results.size();
            auto up_to_limit = run(db().changes(feed));
            ASSERT_TRUE(up_to_limit);
            ASSERT_EQ(to_the_end->results.size(), static_cast<std::size_t>(docs));
            ASSERT_EQ(up_to_limit->results.size(), to_the_end->results.size());
            EXPECT_EQ(to_the_end->last_seq, up_to_limit->last_seq);
            for (std::size_t i = 0; i < to_the_end->results.size(); ++i) {
                ASSERT_TRUE(to_the_end->results[i].row_text) << i;
                EXPECT_EQ(to_the_end->results[i].seq, up_to_limit->results[i].seq);
                EXPECT_EQ(sorted_row(to_the_end->results[i]), sorted_row(up_to_limit->results[i]));
            }
        }
    }
}

// The ids of rows written whole are read where the walk found them, and a body that cannot be spliced leaves
// its row to be written from them after the walk moved on: with a cache far smaller than the tables, the pages
// the walk left are evicted and reused meanwhile, yet every row keeps its own id.
TEST_F(AdapterTest, RowsWrittenWholeKeepTheirIdsWhenTheWalkOutrunsASmallCache) {
    db_ = open({.cache_bytes = 96u << 10});
    std::vector<Document> docs;
    for (int i = 0; i < 3000; ++i) {
        const std::string id = "doc-" + std::string(40, static_cast<char>('a' + i % 26)) + std::to_string(100000 + i);
        // Every seventh body starts with a name with an escape, ahead of the set members: not spliced, its row is
        // built from its members.
        const std::string name = i % 7 == 0 ? R"(Odd\"name)" : "n";
        docs.push_back(doc(R"({"_id":")" + id + R"(",")" + name + R"(":)" + std::to_string(i) + R"(,"pad":")" +
                           std::string(static_cast<std::size_t>(60 + i % 90), 'p') + R"("})"));
    }
    write(std::move(docs));

    auto built = run(db().all_docs({.include_docs = true}));
    auto whole = run(db().all_docs({.include_docs = true, .doc_text = true, .row_text = true}));
    ASSERT_TRUE(built && whole);
    ASSERT_EQ(built->rows.size(), 3000u);
    ASSERT_EQ(whole->rows.size(), built->rows.size());
    std::size_t unspliced = 0;
    for (std::size_t i = 0; i < built->rows.size(); ++i) {
        const AllDocsRow& row = whole->rows[i];
        if (!row.row_text) ++unspliced;
        EXPECT_EQ(row.key_view(), built->rows[i].key);
        EXPECT_EQ(row.row_text ? std::string(row.row_text->view()) : cj::to_string(to_json(row)),
                  cj::to_string(to_json(built->rows[i])))
            << built->rows[i].key;
    }
    EXPECT_GT(unspliced, 400u);

    auto built_feed = run(db().changes({.include_docs = true}));
    auto whole_feed = run(db().changes({.include_docs = true, .doc_text = true, .row_text = true}));
    ASSERT_TRUE(built_feed && whole_feed);
    ASSERT_EQ(whole_feed->results.size(), built_feed->results.size());
    for (std::size_t i = 0; i < built_feed->results.size(); ++i) {
        EXPECT_EQ(sorted_row(whole_feed->results[i]), sorted_row(built_feed->results[i])) << built_feed->results[i].id;
    }
}

// Texts are spliced on a second thread while the read walks on, yet a damaged body still fails the read with
// the error the rows' own order meets first: by id in a listing, by sequence in the feed (written here in
// descending id order, so the two orders meet different damage first).
TEST_F(AdapterTest, ADamagedBodyAmongTextsSplicedBesideGivesTheErrorItsOrderMeetsFirst) {
    std::vector<Document> docs;
    for (int i = 1199; i >= 0; --i) {
        docs.push_back(doc(R"({"_id":"d)" + std::to_string(10000 + i) + R"(","n":)" + std::to_string(i) + "}"));
    }
    std::map<std::string, std::string> revs;
    const auto written = write(std::move(docs));
    for (const auto& result : written) revs[result.id] = result.rev.value_or("");
    // Overwrites (or with "-" removes) the body of `id` behind the store's back.
    const auto damage = [&](const std::string& id, const std::string& bytes) {
        close();
        auto store = tlvd::KvDatabase::create(file());
        ASSERT_TRUE(store) << store.error().to_string();
        auto txn = store->begin_write();
        ASSERT_TRUE(txn);
        {
            auto table = txn->open_table_str(REV_DATA_TABLE);
            ASSERT_TRUE(table);
            const std::string stored_key = rev_data_key(id, revs[id]);
            const tlvd::Key key(stored_key);
            auto changed = bytes == "-" ? table->remove(key) : table->insert(key, std::string_view(bytes));
            ASSERT_TRUE(changed && *changed) << id;
        }
        ASSERT_TRUE(txn->commit());
    };
    // A row whose body is gone shows no document, in every form.
    damage("d10600", "-");
    const auto shown = [](const AllDocsResponse& listing) {
        std::string out;
        for (const auto& row : listing.rows) out += cj::to_string(to_json(row)) + "\n";
        return out;
    };
    auto built = run(db().all_docs({.include_docs = true}));
    ASSERT_TRUE(built);
    EXPECT_NE(shown(*built).find(R"({"id":"d10600","key":"d10600","value":{"rev":")"), std::string::npos);
    const auto shown_feed = [](const ChangesResponse& feed) {
        std::string out;
        for (const auto& row : feed.results) out += sorted_row(row) + "\n";
        return out;
    };
    auto built_feed = run(db().changes({.include_docs = true}));
    ASSERT_TRUE(built_feed);
    for (const bool row_text : {false, true}) {
        auto spliced = run(db().all_docs({.include_docs = true, .doc_text = true, .row_text = row_text}));
        ASSERT_TRUE(spliced);
        EXPECT_EQ(shown(*spliced), shown(*built)) << row_text;
        auto fed = run(db().changes({.include_docs = true, .doc_text = true, .row_text = row_text}));
        ASSERT_TRUE(fed);
        EXPECT_EQ(shown_feed(*fed), shown_feed(*built_feed)) << row_text;
    }

    const std::string truncated = R"({"data":)";
    const std::string wrong_flag = R"({"data":{"n":1},"deleted":"no"})";
    damage("d10300", truncated);
    damage("d10900", wrong_flag);
    const auto error_of = [](std::string_view id, std::string_view rev, std::string_view bytes) {
        auto built = doc_json_from_stored(id, rev, bytes, false);
        return built ? std::string("none") : built.error().message();
    };
    const std::string by_id = error_of("d10300", revs["d10300"], truncated);
    const std::string by_seq = error_of("d10900", revs["d10900"], wrong_flag);
    ASSERT_NE(by_id, "none");
    ASSERT_NE(by_seq, "none");
    ASSERT_NE(by_id, by_seq);

    for (const auto& [doc_text, row_text] : {std::pair{false, false}, {true, false}, {true, true}}) {
        auto listed = run(db().all_docs({.include_docs = true, .doc_text = doc_text, .row_text = row_text}));
        ASSERT_FALSE(listed) << doc_text << row_text;
        EXPECT_EQ(listed.error().message(), by_id) << doc_text << row_text;
        auto fed = run(db().changes({.include_docs = true, .doc_text = doc_text, .row_text = row_text}));
        ASSERT_FALSE(fed) << doc_text << row_text;
        EXPECT_EQ(fed.error().message(), by_seq) << doc_text << row_text;
    }
}

}  // namespace
