// A find that lets the store leave out documents unbuilt answers exactly what testing every built document
// answers: generated documents (conflicted, deleted and design ones among them) and generated selectors.
#include "dorvikdb/adapter_tlvd/adapter.hpp"
#include "dorvikdb/query/local_find.hpp"
#include "dorvikdb/query/match.hpp"
#include "dorvikdb/query/prefilter.hpp"
#include "dorvikdb/query/store_find.hpp"

#include "helpers.hpp"

#include <common/json.hpp>

#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <unistd.h>

namespace dorvikdb {
namespace {

using testing::J;
using testing::run;
namespace json = boost::json;

// Draws documents and selectors from one seeded engine, so a run can be repeated with the same
// standard library. Names and values come from small pools to make conditions hit often. Each draw
// moves the engine on: adding one changes everything generated after it.
class Generator {
public:
    explicit Generator(uint32_t seed) : random_(seed) {}

    // Gives 0 to n - 1. n must be at least 1, because 0 - 1 wraps around to the largest uint32_t.
    uint32_t below(uint32_t n) { return std::uniform_int_distribution<uint32_t>(0, n - 1)(random_); }

    json::value scalar() {
        switch (below(8)) {
            case 0:
                return nullptr;
            case 1:
                return below(2) == 1;
            case 2:
                // From -3 to 3; the next case gives the same numbers as doubles, so equality
                // across number kinds is tried.
                return static_cast<int64_t>(below(7)) - 3;
            case 3:
                return static_cast<double>(below(7)) - 3.0;  // 1.0 beside 1
            case 4:
                return below(3) + 0.5;
            case 5:
                // Above the range of int64_t, and the two possible values round to the same
                // double, so a comparison through double could not tell them apart.
                return std::numeric_limits<uint64_t>::max() - below(2);
            default: {
                // Four of the six match the "^s" used by condition. The default case takes two
                // draws in eight.
                static constexpr const char* TEXTS[] = {"", "s", "s1", "s2", "t", "sa"};
                return TEXTS[below(6)];
            }
        }
    }

    json::value value(int depth) {
        // At depth 0 the pick is a scalar, which ends the recursion; above that, four draws in six
        // are scalars.
        const uint32_t pick = depth > 0 ? below(6) : 0;
        if (pick == 4) {
            json::array elements;
            for (uint32_t i = below(4); i > 0; --i) elements.push_back(value(depth - 1));
            return elements;
        }
        if (pick == 5) {
            json::object members;
            // A name drawn twice replaces its earlier value, so an object may end up with fewer
            // members than were drawn.
            for (uint32_t i = below(3); i > 0; --i) members[name()] = value(depth - 1);
            return members;
        }
        return scalar();
    }

    // Member names of documents: "a.b" is one name, never the path a → b.
    std::string name() {
        static constexpr const char* NAMES[] = {"a", "b", "c", "a.b", "n"};
        return NAMES[below(5)];
    }

    json::object body() {
        json::object members;
        for (uint32_t i = below(5); i > 0; --i) members[name()] = value(2);
        return members;
    }

    std::string field() {
        // Holds paths, the escaped form that means the single name "a.b", array positions, special
        // members, and "zz", which body never produces.
        static constexpr const char* FIELDS[] = {
            "a",   "b",   "c",    "n",  "a.b", "a\\.b", "b.a",          "c.0",
            "c.1", "_id", "_rev", "zz", "b.n", "a.b.c", "_attachments", "_deleted"};
        return FIELDS[below(16)];
    }

    json::value condition(int depth) {
        static constexpr const char* COMPARE[] = {"$eq", "$ne", "$gt", "$gte", "$lt", "$lte"};
        // Depth 0 leaves out the last two cases, the ones that nest, so the recursion ends.
        switch (below(depth > 0 ? 12 : 10)) {
            case 0:
                return scalar();  // an implicit "$eq"
            case 1:
                return json::object{{"$exists", below(2) == 1}};
            case 2:
            case 3:
                return json::object{{COMPARE[below(6)], scalar()}};
            case 4:
                return json::object{{below(2) ? "$in" : "$nin", json::array{scalar(), scalar()}}};
            case 5: {
                static constexpr const char* TYPES[] = {"null", "boolean", "number", "string", "array", "object"};
                return json::object{{"$type", TYPES[below(6)]}};
            }
            case 6:
                return json::object{{"$size", below(3)}};
            case 7:
                return json::object{{"$regex", "^s"}};
            case 8:
                return json::object{{"$all", json::array{scalar()}}};
            case 9:
                return json::object{{"$mod", json::array{3, 1}}};
            case 10:
                return json::object{{"$not", condition(depth - 1)}};
            default:
                // The elements are tested either directly by operators or by a selector over their
                // own members.
                return json::object{{"$elemMatch", below(2) ? condition(depth - 1) : selector(depth - 1)}};
        }
    }

    json::object selector(int depth) {
        json::object out;
        // One to three entries, fewer when a key repeats.
        for (uint32_t i = below(3) + 1; i > 0; --i) {
            if (depth > 0 && below(4) == 0) {
                static constexpr const char* COMBINE[] = {"$and", "$or", "$nor"};
                json::array items;
                // Zero to two items, so empty combinations are tried as well.
                for (uint32_t j = below(3); j > 0; --j) items.push_back(selector(depth - 1));
                out[COMBINE[below(3)]] = std::move(items);
            } else {
                out[field()] = condition(depth);
            }
        }
        return out;
    }

private:
    std::mt19937 random_;
};

std::filesystem::path scratch_file() {
    // The process id keeps test processes running side by side apart; clearing first removes what
    // an earlier process with the same id left behind.
    auto dir = std::filesystem::temp_directory_path() / ("tz-find-prefilter-" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    return dir / "docs.tlvd";
}

// Without a revision, so it is written as a new document.
Document document(std::string id, json::object body) {
    Document doc;
    doc.id = std::move(id);
    doc.body = std::move(body);
    return doc;
}

// A first revision with a chosen hash. Two calls with one id and different hashes make sibling
// branches, provided they are written with new_edits off, which keeps revisions as given.
Document replicated(std::string id, char hash, json::object body, bool deleted = false) {
    Document doc = document(std::move(id), std::move(body));
    doc.rev = Revision{1, std::string(32, hash)};
    doc.deleted = deleted;
    return doc;
}

// Gives each test a store in a new file and two ways to answer a find: find_unfiltered tests every
// listed document, find goes through the cursor. Both turn errors into text too, so a single
// comparison covers answers and failures.
class FindPrefilterTest : public ::testing::Test {
protected:
    void SetUp() override {
        path_ = scratch_file();
        auto opened = TlvdAdapter::open_with(path_, "prefilter");
        ASSERT_TRUE(opened) << opened.error().message();
        db_ = std::make_unique<TlvdAdapter>(std::move(*opened));
    }
    void TearDown() override {
        // The store is closed before its directory is removed.
        db_.reset();
        std::filesystem::remove_all(path_.parent_path());
    }

    void write(std::vector<Document> docs, bool new_edits = true) {
        BulkDocsOptions options;
        options.new_edits = new_edits;
        auto written = run(db_->bulk_docs(std::move(docs), std::move(options)));
        ASSERT_TRUE(written) << written.error().message();
    }

    // Every document generated, plus conflicted, deleted and design documents.
    void fill(Generator& generate, int count) {
        std::vector<Document> docs;
        for (int i = 0; i < count; ++i) docs.push_back(document("d" + std::to_string(i), generate.body()));
        docs.push_back(document("_design/x", generate.body()));
        docs.push_back(document("gone", generate.body()));
        write(std::move(docs));
        std::vector<Document> branches;
        for (int i = 0; i < 10; ++i) {
            const std::string id = "conflicted" + std::to_string(i);
            branches.push_back(replicated(id, 'a', generate.body()));
            // Branch b is deleted for 0, 3, 6 and 9, leaving one live revision; the other six
            // documents have two live revisions in conflict.
            branches.push_back(replicated(id, 'b', generate.body(), i % 3 == 0));
        }
        // A write of its own, as new_edits applies to a whole batch.
        write(std::move(branches), false);
        GetOptions latest;  // named: g++ 12 ends brace-initialised coroutine arguments too early
        auto gone = run(db_->get("gone", std::move(latest)));
        ASSERT_TRUE(gone);
        Document removal = document("gone", {});
        // The removal has to name the current revision to be accepted.
        removal.rev = gone->rev;
        removal.deleted = true;
        write({std::move(removal)});
        // A document with an attachment lists it as its body shows it.
        GetOptions current;
        // Needs d0 to exist, so count must be at least 1.
        auto d0 = run(db_->get("d0", std::move(current)));
        ASSERT_TRUE(d0);
        const std::string rev = d0->rev->to_string();
        auto attached = run(db_->put_attachment("d0", "note.txt", rev, std::string("hello"), "text/plain"));
        ASSERT_TRUE(attached) << attached.error().message();
    }

    // Every listed document tested in full.
    std::string find_unfiltered(const FindOptions& options) {
        AllDocsOptions listing;
        listing.include_docs = true;
        auto listed = run(db_->all_docs(std::move(listing)));
        if (!listed) return "error: " + listed.error().message();
        auto found = collect_find_matches(std::move(listed->rows), options);
        if (!found) return "error: " + found.error().message();
        // Comparing the text checks the order of the documents as well as their contents.
        return common::json::to_string(json::array(found->begin(), found->end()));
    }

    std::string find(const FindOptions& options) {
        auto found = run(find_local(*db_, registry_, options));
        if (!found) return "error: " + found.error().message();
        return common::json::to_string(json::array(found->begin(), found->end()));
    }

    std::filesystem::path path_;
    std::unique_ptr<TlvdAdapter> db_;
    // The tests here add no index, so each find takes the listing path with its prefilter.
    IndexRegistry registry_;
};

TEST_F(FindPrefilterTest, GeneratedSelectorsFindWhatFullTestingFinds) {
    Generator generate(20261217);
    fill(generate, 150);
    int prefiltered = 0;
    for (int i = 0; i < 1500; ++i) {
        FindOptions options;
        options.selector = generate.selector(2);
        // Above the 161 live documents that fill leaves here (150 plain, one design, ten
        // conflicted), so the limit hides no difference.
        options.limit = 1000;
        const std::string expected = find_unfiltered(options);
        EXPECT_EQ(find(options), expected) << common::json::to_string(options.selector);
        // A selector that does not parse must still give the same error both ways, but is not
        // counted.
        if (auto query = parse_find_query(options)) {
            if (selector_prefilter(std::make_shared<const Selector>(query->selector))) ++prefiltered;
        }
    }
    // Without this the comparison could pass with hardly any prefilter in use.
    EXPECT_GT(prefiltered, 1000);  // the generator mostly makes selectors a listing can use
}

TEST_F(FindPrefilterTest, ListingLeavesOutOnlyDocumentsThatFail) {
    Generator generate(7);
    fill(generate, 40);
    const auto query = parse_find_query({.selector = J(R"({"a": {"$exists": true}, "c": {"$ne": 1}})")});
    ASSERT_TRUE(query);
    AllDocsOptions listing;
    listing.include_docs = true;
    listing.prefilter = selector_prefilter(std::make_shared<const Selector>(query->selector));
    ASSERT_NE(listing.prefilter, nullptr);
    EXPECT_EQ(listing.prefilter->members, (std::vector<std::string>{"a", "c"}));
    auto listed = run(db_->all_docs(std::move(listing)));
    ASSERT_TRUE(listed);
    AllDocsOptions all;
    all.include_docs = true;
    auto everything = run(db_->all_docs(std::move(all)));
    ASSERT_TRUE(everything);
    std::size_t passing = 0;
    for (const auto& row : everything->rows) {
        if (row.doc && selector_matches(query->selector, *row.doc)) ++passing;
    }
    // Some documents must fail, or leaving none out would pass as well.
    ASSERT_LT(passing, everything->rows.size());
    // Equal counts, with each listed row passing below, show that no matching document was left
    // out.
    ASSERT_EQ(listed->rows.size(), passing);
    for (const auto& row : listed->rows) EXPECT_TRUE(row.doc && selector_matches(query->selector, *row.doc));
}

// Candidates are read a page at a time and only what the reply can show is kept: the result is that of testing
// one whole listing, sorted or not, with skips, limits and fields, ties among sorted values included.
TEST_F(FindPrefilterTest, AFindOverManyPagesFindsWhatOneWholeReadFinds) {
    Generator generate(20261219);
    // More than two full pages of documents, so a find that reads them all needs at least three
    // reads.
    fill(generate, static_cast<int>(FIND_PAGE_ROWS) * 2 + 300);
    // The values of "a" and "b" come from small pools, so sorted finds meet many ties, as well as
    // documents lacking the member.
    const std::vector<std::optional<SortFields>> sorts{
        std::nullopt, SortFields{J(R"({"a":"asc"})")}, SortFields{J(R"({"a":"desc"})")},
        SortFields{J(R"("b")"), J(R"("c")")}};
    int answered = 0;
    int long_answers = 0;
    for (int i = 0; i < 48; ++i) {
        FindOptions options;
        // Eight of the 48 rounds match everything. As 6 is a multiple of 3, they also get the
        // limit of 5000 and give the long answers counted below.
        options.selector = i % 6 == 0 ? J("{}") : generate.selector(1);
        options.sort = sorts[static_cast<std::size_t>(i) % sorts.size()];
        options.limit = i % 3 == 0 ? 5000 : 25;
        // The remainder by 4 picks the sort too, so a skip goes together with ascending "a".
        if (i % 4 == 1) options.skip = 7;
        if (i % 5 == 2) options.fields = SortFields{J(R"("_id")"), J(R"("a")")};
        SCOPED_TRACE(common::json::to_string(options.selector));
        const std::string expected = find_unfiltered(options);
        EXPECT_EQ(find(options), expected);
        // An empty answer is "[]", two characters, so anything longer that is no error holds a
        // document.
        if (expected.size() > 2 && !expected.starts_with("error")) ++answered;
        if (expected.size() > 100000) ++long_answers;
    }
    // Guards against rounds that agree merely because both sides found nothing.
    EXPECT_GT(answered, 12);
    EXPECT_GT(long_answers, 2) << "answers longer than a page of candidates";
}

TEST(SelectorTopMembers, NamesFirstPartsAndRefusesWholeDocumentConditions) {
    // "a.b" is a path and needs "a", while the escaped form needs the member "a.b" itself. Names
    // are gathered through combinations and negations, with "x" given once though it occurs twice.
    // An empty selector needs no members and gives an empty list; a condition on the document
    // itself cannot be decided from named members and gives null.
    const struct {
        const char* selector;
        std::optional<std::vector<std::string>> members;
    } CASES[] = {
        {R"({"shop": "s1", "totalKurus": {"$gt": 5000}})", std::vector<std::string>{"shop", "totalKurus"}},
        {R"({"a.b": 1, "a\\.b": 2, "c": {"$elemMatch": {"d": 1}}})", std::vector<std::string>{"a", "a.b", "c"}},
        {R"({"$or": [{"x": 1}, {"$nor": [{"y": 1}, {"x": {"$not": {"$size": 2}}}]}]})",
         std::vector<std::string>{"x", "y"}},
        {R"({})", std::vector<std::string>{}},
        {R"({"$and": [{"$exists": true}]})", std::nullopt},
    };
    for (const auto& c : CASES) {
        auto selector = parse_selector(J(c.selector));
        ASSERT_TRUE(selector) << c.selector;
        EXPECT_EQ(selector_top_members(*selector), c.members) << c.selector;
    }
}

}  // namespace
}  // namespace dorvikdb
