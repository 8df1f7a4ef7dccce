/*
 * Checks what the adapter's reads return: get, bulk_get, revs_diff, changes, count_changes and
 * all_docs. Most tests run over one branched document that the fixture writes first, so their own
 * writes start at sequence 4. Expected sequences, row counts and winners below depend on that.
 * Several tests ask for one answer by two routes and compare them, such as bulk_get against get,
 * or a count against the rows of a changes read.
 */
#include "test_ops_support.hpp"

#include <map>

using namespace ops_test;

namespace ops_read_test {

// The letters stand in for hashes, and their order decides ties: of two live leaves in one
// generation, the higher letter wins.
const std::string A = std::string(32, 'a');
const std::string B = std::string(32, 'b');
const std::string C = std::string(32, 'c');
const std::string D = std::string(32, 'd');
const std::string E = std::string(32, 'e');

// "c": 1-a with three branches: live leaves 2-b and 2-c (the winner, by hash) and a deleted leaf 3-d above 2-e.
class Reads : public AdapterTest {
protected:
    void SetUp() override {
        // Takes the history newest hash first, with the generation read from the first character
        // of top, so one digit only. path("3-" + D, {D, E, A}, true) yields start 3 and the ids d,
        // e, a, which places 2-e and 1-a in the tree without bodies.
        auto path = [](std::string top, std::vector<std::string> ids, bool deleted, std::string_view extra = "") {
            std::string list;
            for (const auto& id : ids) list += (list.empty() ? "\"" : ",\"") + id + "\"";
            Document d = replicated("c", top,
                                    std::string(R"({"_revisions":{"start":)") + top.substr(0, 1) + R"(,"ids":[)" +
                                        list + "]}" + std::string(extra) + "}",
                                    deleted);
            return d;
        };
        // Three writes to one document take sequences 1 to 3, and the change log keeps "c" at the
        // last of them.
        write({path("2-" + B, {B, A}, false, R"(,"side":"b")"), path("2-" + C, {C, A}, false, R"(,"side":"c")"),
               path("3-" + D, {D, E, A}, true)},
              false);
    }
};

TEST_F(Reads, GetChoosesTheRevisionAndAddsTheAskedMembers) {
    auto winner = run(db().get("c", {}));
    ASSERT_TRUE(winner) << winner.error().message();
    // 3-d has the higher generation but is deleted, and a live leaf goes before a deleted one.
    // Between 2-b and 2-c the hash decides.
    EXPECT_EQ(winner->rev->to_string(), "2-" + C);
    EXPECT_EQ(text(winner->body), R"({"side":"c"})");

    GetOptions all;
    all.conflicts = all.revs = all.revs_info = true;
    auto full = run(db().get("c", all));
    ASSERT_TRUE(full);
    // Only live losing leaves count as conflicts, so the deleted 3-d is not listed.
    EXPECT_EQ(text(full->body.as_object().at("_conflicts")), "[\"2-" + B + "\"]");
    EXPECT_EQ(text(full->body.as_object().at("_revisions")), R"({"ids":[")" + C + "\",\"" + A + R"("],"start":2})");
    // 1-a is known only from the histories. Its body was never written, hence "missing".
    EXPECT_EQ(text(full->body.as_object().at("_revs_info")),
              R"([{"rev":"2-)" + C + R"(","status":"available"},{"rev":"1-)" + A + R"(","status":"missing"}])");

    // A losing leaf named by rev lists itself among the conflicts: they are taken relative to the winner.
    GetOptions loser;
    loser.rev = "2-" + std::string(32, 'B');  // upper case reads the same revision
    loser.conflicts = true;
    auto side = run(db().get("c", loser));
    ASSERT_TRUE(side);
    EXPECT_EQ(side->rev->to_string(), "2-" + B);
    EXPECT_EQ(text(side->body.as_object().at("_conflicts")), "[\"2-" + B + "\"]");

    // latest from the root goes to the winning leaf below it; the deleted leaf is returned when named.
    GetOptions latest;
    latest.rev = "1-" + A;
    latest.latest = true;
    EXPECT_EQ(run(db().get("c", latest))->rev->to_string(), "2-" + C);
    GetOptions deleted;
    deleted.rev = "3-" + D;
    auto tomb = run(db().get("c", deleted));
    ASSERT_TRUE(tomb);
    // Asking for a revision by name is what makes a deleted leaf readable; without it, get()
    // answers with the live winner.
    EXPECT_TRUE(tomb->deleted);
}

TEST_F(Reads, GetRefusalsNameWhatIsMissing) {
    struct Case {
        std::string id;
        GetOptions options;
        std::string message;
    };
    GetOptions open_revs;
    // A valid rev is set as well, to show that open_revs is refused even when the rest of the
    // request could be answered.
    open_revs.rev = "2-" + B;
    open_revs.open_revs = AllLeaves{};
    GetOptions bad_rev;
    bad_rev.rev = "nonsense";
    GetOptions absent_rev;
    absent_rev.rev = "9-" + A;
    // latest needs a node to start from. 9-a is not in the tree, though the hash a is there under
    // generation 1, so the flag cannot rescue the read.
    absent_rev.latest = true;
    GetOptions inner;
    inner.rev = "1-" + A;  // in the tree, its body was never stored
    // An unknown document is named in its message. A revision that cannot be read, and a local
    // document asked for through get(), just say "missing".
    const std::vector<Case> cases = {
        {"c", open_revs, "bad request: open_revs is not supported by get(); use bulk_get"},
        {"c", bad_rev, "invalid revision format: nonsense"},
        {"nobody", {}, "not found: nobody"},
        {"c", absent_rev, "not found: missing"},
        {"c", inner, "not found: missing"},
        {"_local/none", {}, "not found: missing"},
    };
    for (const auto& c : cases) {
        auto read = run(db().get(c.id, c.options));
        ASSERT_FALSE(read) << c.message;
        EXPECT_EQ(read.error().message(), c.message);
    }
    // Every leaf deleted: not found without rev.
    write({replicated("gone", "1-" + A, "{}", true)}, false);
    EXPECT_EQ(run(db().get("gone", {})).error().message(), "not found: gone");
}

TEST_F(Reads, AttachmentsComeAsStubsOrWithTheirBytes) {
    const std::string rev =
        put(R"({"_id":"att","_attachments":{"a.txt":{"content_type":"text/plain","data":"aGk="}}})");
    auto stub = run(db().get("att", {}));
    ASSERT_TRUE(stub);
    ASSERT_EQ(stub->attachments.count("a.txt"), 1u);
    EXPECT_TRUE(stub->attachments.at("a.txt").stub);
    // A stub must not carry bytes, so a caller can tell an attachment left out from one that is
    // empty.
    EXPECT_FALSE(stub->attachments.at("a.txt").data);
    GetOptions with;
    with.attachments = true;
    auto full = run(db().get("att", with));
    ASSERT_TRUE(full);
    EXPECT_EQ(full->attachments.at("a.txt").data, "hi");
    EXPECT_FALSE(full->attachments.at("a.txt").stub);

    // The same document may be asked for repeatedly, and the answers keep the order of the
    // requests. A request that cannot be met gets an error entry in its own place and does not
    // fail the call.
    auto bulk = run(db().bulk_get({{"att", std::nullopt},
                                   {"c", std::nullopt},
                                   {"nobody", std::nullopt},
                                   {"c", "2-" + std::string(32, 'B')},
                                   {"c", "1-" + A},
                                   {"c", "junk"}}));
    ASSERT_TRUE(bulk);
    ASSERT_EQ(bulk->results.size(), 6u);
    const auto& att = bulk->results[0].docs.at(0).ok->as_object();
    // In bulk_get the bytes come inside the JSON body, as base64 again, while get() hands them
    // over decoded as "hi". The digest is taken from the get() above, so both reads must agree on
    // it.
    EXPECT_EQ(text(att.at("_attachments")),
              R"({"a.txt":{"content_type":"text/plain","data":"aGk=","digest":")" +
                  full->attachments.at("a.txt").digest + R"(","length":2,"revpos":1,"stub":false}})");
    EXPECT_EQ(att.at("_rev").as_string(), rev);
    // A document without attachments gets no member at all, not an empty one.
    EXPECT_FALSE(bulk->results[1].docs[0].ok->as_object().contains("_attachments"));
    // The error repeats the revision as it was asked for: empty when none was named, and "junk"
    // below, although that cannot be parsed.
    EXPECT_EQ(bulk->results[2].docs[0].error->rev, "");
    EXPECT_EQ(bulk->results[3].docs[0].ok->as_object().at("_rev").as_string(), "2-" + B);  // upper case
    EXPECT_EQ(bulk->results[4].docs[0].error->reason, "missing");                          // in the tree, no body
    EXPECT_EQ(bulk->results[5].docs[0].error->rev, "junk");
}

// get() answers "not found" for a document whose leaves are all deleted. bulk_get hands out the
// deleted winner, marked with _deleted, and adds its history without being asked.
TEST_F(Reads, BulkGetReturnsADeletedWinnerThatGetRefuses) {
    write({replicated("gone", "1-" + A, "{}", true)}, false);
    auto bulk = run(db().bulk_get({{"gone", std::nullopt}}));
    ASSERT_TRUE(bulk);
    EXPECT_TRUE(bulk->results[0].docs[0].ok->as_object().at("_deleted").as_bool());
    EXPECT_EQ(text(bulk->results[0].docs[0].ok->as_object().at("_revisions")), R"({"ids":[")" + A + R"("],"start":1})");
}

// bulk_get reads most bodies in one pass with its members set as it goes; every body, including those that
// pass needs the general reading for (too deep for a record, a deletion), must show as get() shows it.
TEST_F(Reads, BulkGetShowsEveryBodyAsGetDoes) {
    std::string deep = "1";
    // 200 arrays around a number: well within what a document may hold, but deep enough to need
    // the general reading.
    for (int i = 0; i < 200; ++i) deep = "[" + deep + "]";
    struct Case {
        std::string body;
        bool deleted;
    };
    // The second body has members on both sides of the added ones in key order: 0 and A sort
    // before _id, and _x and a"b after _revisions. The first holds numbers that are easily changed
    // on the way, a negative zero and 1e300. The deep body comes both live and deleted.
    const std::vector<Case> cases = {
        {R"({"a":1,"b":[true,null,-0.0,1e300],"z":{"y":"x"}})", false},
        {R"({"0":1,"A":"upper","_x":2,"a\"b":"\u00e7\n"})", false},
        {R"({"kept":"after deletion"})", true},
        {R"({"deep":)" + deep + "}", false},
        {R"({"deep":)" + deep + "}", true},
    };
    std::vector<BulkGetItem> items;
    for (size_t i = 0; i < cases.size(); ++i) {
        const std::string id = "body-" + std::to_string(i);
        // One document for each case, all at revision 1-a, so no body can hide behind another
        // one's winner.
        write({replicated(id, "1-" + A, cases[i].body, cases[i].deleted)}, false);
        items.push_back({id, "1-" + A});
    }
    auto bulk = run(db().bulk_get(items));
    ASSERT_TRUE(bulk) << bulk.error().message();
    for (size_t i = 0; i < cases.size(); ++i) {
        GetOptions named;
        // Named because two kinds of case are deletions, which get() refuses without a revision.
        named.rev = "1-" + A;
        auto read = run(db().get(items[i].id, named));
        ASSERT_TRUE(read) << read.error().message();
        // A copy, so the added members can be taken out below without touching the result.
        boost::json::object shown = bulk->results[i].docs.at(0).ok->as_object();
        EXPECT_EQ(shown.at("_id").as_string(), items[i].id);
        EXPECT_EQ(shown.at("_rev").as_string(), "1-" + A);
        EXPECT_EQ(text(shown.at("_revisions")), R"({"ids":[")" + A + R"("],"start":1})");
        EXPECT_EQ(shown.contains("_deleted"), cases[i].deleted) << cases[i].body;
        // get() was not asked for these members, so they have to go before the two bodies can be
        // compared as text.
        for (const auto* special : {"_id", "_rev", "_revisions", "_deleted"}) shown.erase(special);
        EXPECT_EQ(text(shown), text(read->body)) << cases[i].body;
    }
}

TEST_F(Reads, RevsDiffListsMissingRevisionsAndPossibleAncestors) {
    // 2-b and 3-d are held and drop out. 4-a is asked for twice and is listed twice, as duplicates
    // are not merged.
    auto diff = run(db().revs_diff({{"c", {"4-" + A, "2-" + B, "3-" + D, "4-" + A}}, {"new", {"1-" + B}}}));
    ASSERT_TRUE(diff);
    ASSERT_EQ(diff->count("c"), 1u);
    EXPECT_EQ(diff->at("c").missing, (std::vector<std::string>{"4-" + A, "4-" + A}));
    // Every leaf below generation 4, deleted ones included, in leaf order.
    EXPECT_EQ(diff->at("c").possible_ancestors, (std::vector<std::string>{"2-" + C, "2-" + B, "3-" + D}));
    // With no document there is no leaf that could be an ancestor.
    EXPECT_TRUE(diff->at("new").possible_ancestors.empty());
    // The question about "c" is valid, but one malformed revision under another id fails the whole
    // call.
    auto bad = run(db().revs_diff({{"c", {"2-" + B}}, {"x", {"bad"}}}));
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().kind(), DbErrorKind::InvalidRev);
}

// A document that holds every revision asked about is left out, whichever node each is; a held hash under
// another generation, or one below a stemmed root, is still missing.
TEST_F(Reads, RevsDiffLeavesOutADocumentThatHoldsEveryRevisionAskedAbout) {
    // The history begins at generation 7 with only two hashes, so the root of this tree is 6-a and
    // nothing below it is known.
    write({replicated("s", "7-" + B, R"({"_revisions":{"start":7,"ids":[")" + B + R"(",")" + A + R"("]}})")}, false);
    struct Case {
        std::string id;
        std::vector<std::string> revs;
        std::vector<std::string> missing;
        std::vector<std::string> ancestors;
    };
    // 2-e and 1-a count as held though they have no bodies. 4-b is missing although the hash b
    // exists at generation 2. For 5-a there are no ancestors to offer: the only leaf, 7-b, is not
    // below generation 5.
    const std::vector<Case> cases = {
        {"c", {"1-" + A, "2-" + B, "2-" + C, "3-" + D, "2-" + E}, {}, {}},
        {"s", {"7-" + B, "6-" + A}, {}, {}},
        {"c", {"2-" + B, "4-" + B}, {"4-" + B}, {"2-" + C, "2-" + B, "3-" + D}},
        {"s", {"6-" + A, "5-" + A}, {"5-" + A}, {}},
    };
    for (const Case& c : cases) {
        auto diff = run(db().revs_diff({{c.id, c.revs}}));
        ASSERT_TRUE(diff) << diff.error().message();
        if (c.missing.empty()) {
            // Left out means that no entry exists at all, not an entry with an empty list.
            EXPECT_TRUE(diff->empty()) << c.id << " " << c.revs.back();
            continue;
        }
        ASSERT_EQ(diff->count(c.id), 1u) << c.revs.back();
        EXPECT_EQ(diff->at(c.id).missing, c.missing);
        EXPECT_EQ(diff->at(c.id).possible_ancestors, c.ancestors) << c.revs.back();
    }
}

TEST_F(Reads, ChangesReportEachDocumentOnceAndFollowTheLastSeqRules) {
    put(R"({"_id":"x"})");
    const std::string y = put(R"({"_id":"y"})");
    // The second write moves "y" from 5 to 6 and leaves a gap at 5, since the log keeps one row
    // for a document.
    put(R"({"_id":"y","_rev":")" + y + R"("})");  // seqs: c@3, x@4, y@6

    auto all = run(db().changes({}));
    ASSERT_TRUE(all);
    ASSERT_EQ(all->results.size(), 3u);
    EXPECT_EQ(all->results[0].id, "c");
    // One revision for a row, the winner, unless all leaves are asked for.
    EXPECT_EQ(all->results[0].changes.size(), 1u);
    EXPECT_EQ(all->last_seq, Seq(6));

    struct Case {
        ChangesQuery query;
        std::vector<std::string> ids;
        Seq last_seq;
    };
    // Starts from a default query, so each case shows only the fields it changes.
    auto q = [](auto tweak) {
        ChangesQuery query;
        tweak(query);
        return query;
    };
    // A since past the end comes back as it was given, text and all. One such as "3-abc" is read
    // by its number: c@3 is not after it, so the rows are x and y.
    const std::vector<Case> cases = {
        {q([](ChangesQuery& c) { c.since = Seq(6); }), {}, Seq(6)},
        {q([](ChangesQuery& c) { c.since = Seq(std::string("7-abc")); }), {}, Seq(std::string("7-abc"))},
        {q([](ChangesQuery& c) { c.since = Seq(std::string("3-abc")); }), {"x", "y"}, Seq(6)},
        {q([](ChangesQuery& c) {
             // From the end, two rows are y@6 and x@4, and last_seq is that of the last row
             // returned.
             c.descending = true;
             c.limit = 2;
         }),
         {"y", "x"},
         Seq(4)},
        {q([](ChangesQuery& c) {
             // With no row to take it from, a forward read hands back its own since. The reader
             // can go on from there without missing anything.
             c.limit = 0;
             c.since = Seq(1);
         }),
         {},
         Seq(1)},
        {q([](ChangesQuery& c) {
             // Read backwards, an empty page reports the end of the log instead of since.
             c.limit = 0;
             c.descending = true;
         }),
         {},
         Seq(6)},
        {q([](ChangesQuery& c) {
             // A filter that matches nothing gives the same answer as a limit of 0 when reading
             // backwards.
             c.doc_ids = std::vector<std::string>{"none"};
             c.descending = true;
         }),
         {},
         Seq(6)},
        {q([](ChangesQuery& c) { c.doc_ids = std::vector<std::string>{"x"}; }), {"x"}, Seq(4)},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(i);
        auto page = run(db().changes(cases[i].query));
        ASSERT_TRUE(page);
        std::vector<std::string> ids;
        for (const auto& row : page->results) ids.push_back(row.id);
        EXPECT_EQ(ids, cases[i].ids);
        EXPECT_EQ(page->last_seq, cases[i].last_seq);
    }

    ChangesQuery leaves;
    leaves.all_leaves = leaves.conflicts = leaves.include_docs = true;
    leaves.doc_ids = std::vector<std::string>{"c"};
    auto c = run(db().changes(leaves));
    ASSERT_TRUE(c);
    const auto& row = c->results.at(0);
    std::vector<std::string> revs;
    for (const auto& change : row.changes) revs.push_back(change.rev);
    // Leaf order is winner, then live losers, then deleted leaves, so 3-d comes last in spite of
    // its higher generation.
    EXPECT_EQ(revs, (std::vector<std::string>{"2-" + C, "2-" + B, "3-" + D}));
    EXPECT_EQ(row.conflicts, (std::vector<std::string>{"2-" + B}));
    EXPECT_EQ(text(*row.doc), R"({"_id":"c","_rev":"2-)" + C + R"(","side":"c"})");
}

TEST_F(Reads, CountedChangesEqualTheRowsOfAChangesRead) {
    put(R"({"_id":"x"})");
    const std::string y = put(R"({"_id":"y"})");
    put(R"({"_id":"y","_rev":")" + y + R"("})");
    const std::string z = put(R"({"_id":"z"})");
    // A deletion is a change like any other: "z" stays in the log at its new sequence and is
    // counted.
    put(R"({"_id":"z","_rev":")" + z + R"(","_deleted":true})");
    put(R"({"_id":"w"})");  // the log: c@3, x@4, y@6, z@8 (deleted), w@9

    struct Case {
        Seq since;
        std::optional<uint64_t> before;
        uint64_t count;
    };
    // Both bounds are exclusive. After 4 and before 9 lie y@6 and z@8, so the count is 2. The log
    // has gaps at 5 and 7, so subtracting the bounds would be wrong. A before at or below since,
    // such as 8 and 3, gives 0.
    const std::vector<Case> cases = {
        {Seq(0), std::nullopt, 5},
        {Seq(3), std::nullopt, 4},
        {Seq(5), std::nullopt, 3},
        {Seq(6), std::nullopt, 2},
        {Seq(9), std::nullopt, 0},
        {Seq(20), std::nullopt, 0},
        {Seq(std::string("5-abc")), std::nullopt, 3},
        {Seq(0), 1, 0},
        {Seq(0), 4, 1},
        {Seq(0), 7, 3},
        {Seq(0), 9, 4},
        {Seq(0), 10, 5},
        {Seq(4), 9, 2},
        {Seq(6), 6, 0},
        {Seq(8), 3, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.since.to_string() + " before " + (c.before ? std::to_string(*c.before) : "none"));
        const ChangesCountQuery query{c.since, c.before};
        const auto counted = run(db().count_changes(query));
        ASSERT_TRUE(counted) << counted.error().message();
        EXPECT_EQ(*counted, c.count);
        // The qualified name calls the base class version, bypassing the adapter's own, so the
        // same query is answered in two ways.
        const auto read = run(db().Adapter::count_changes(query));
        ASSERT_TRUE(read);
        EXPECT_EQ(*read, c.count) << "the count from the rows of a changes read";
    }
}

// A log that holds every sequence from its first to its last is counted from its bounds; one that starts above
// 1 (its first document was written again) must count the same as its rows.
TEST_F(AdapterTest, CountedChangesOfAnUnbrokenLogEqualItsRows) {
    const std::string x = put(R"({"_id":"x"})");
    // Writing "x" again moves it from 1 to 2, so the log starts at 2 and has no gap up to "d" at
    // 6.
    put(R"({"_id":"x","_rev":")" + x + R"("})");
    for (const char* id : {"a", "b", "c", "d"}) put(std::string(R"({"_id":")") + id + "\"}");  // the log: 2 to 6
    // Runs from below the first entry to past the last one, at 6.
    for (uint64_t since = 0; since <= 7; ++since) {
        // With before at since + 2, only the sequence since + 1 can count. Since 0 asks about 1,
        // which is gone, and gets 0; since 1 asks about 2 and gets 1.
        for (const std::optional<uint64_t> before : {std::optional<uint64_t>(), std::optional<uint64_t>(since + 2)}) {
            SCOPED_TRACE(std::to_string(since) + " before " + (before ? std::to_string(*before) : "none"));
            const ChangesCountQuery query{Seq(since), before};
            const auto counted = run(db().count_changes(query));
            ASSERT_TRUE(counted) << counted.error().message();
            const auto read = run(db().Adapter::count_changes(query));
            ASSERT_TRUE(read);
            EXPECT_EQ(*counted, *read);
        }
    }
    // Fixed numbers as well, since the comparison above would pass if both ways were wrong alike.
    // After 3 come the rows at 4, 5 and 6.
    EXPECT_EQ(*run(db().count_changes({Seq(0), std::nullopt})), 5u);
    EXPECT_EQ(*run(db().count_changes({Seq(3), std::nullopt})), 3u);
}

TEST_F(Reads, AllDocsHonoursBoundsKeysSkipAndLimit) {
    // These take sequences 4 to 8 and the deleted "b2" takes 9, which is the update_seq expected
    // further down.
    for (const char* id : {"a", "b", "d", "d0", "e"}) put(std::string(R"({"_id":")") + id + "\"}");
    write({replicated("b2", "1-" + A, "{}", true)}, false);  // deleted winner
    // Reduces a listing to its keys in order, with "!" behind a key whose row is an error.
    auto ids = [&](AllDocsOptions options) {
        auto listing = run(db().all_docs(std::move(options)));
        EXPECT_TRUE(listing);
        std::vector<std::string> out;
        for (const auto& row : listing->rows) out.push_back(row.key + (row.error ? "!" : ""));
        return out;
    };
    auto o = [](auto tweak) {
        AllDocsOptions options;
        tweak(options);
        return options;
    };
    using V = std::vector<std::string>;
    EXPECT_EQ(ids({}), (V{"a", "b", "c", "d", "d0", "e"}));
    EXPECT_EQ(ids(o([](auto& x) {
                  x.start_key = "b";
                  x.end_key = "d";
              })),
              (V{"b", "c", "d"}));
    EXPECT_EQ(ids(o([](auto& x) {
                  x.start_key = "b";
                  x.end_key = "d";
                  x.inclusive_end = false;
              })),
              (V{"b", "c"}));
    EXPECT_EQ(ids(o([](auto& x) {
                  // Going down, start_key is the upper bound and end_key the lower one.
                  x.start_key = "d";
                  x.end_key = "b";
                  x.descending = true;
              })),
              (V{"d", "c", "b"}));
    EXPECT_EQ(ids(o([](auto& x) {
                  x.start_key = "d";
                  x.end_key = "b";
                  x.descending = true;
                  // The end that is left out follows the direction: here it is "b", the smaller
                  // key.
                  x.inclusive_end = false;
              })),
              (V{"d", "c"}));
    EXPECT_EQ(ids(o([](auto& x) {
                  // A forward range with its bounds the wrong way round is empty, not an error.
                  x.start_key = "d";
                  x.end_key = "b";
              })),
              V{});
    EXPECT_EQ(ids(o([](auto& x) {
                  // skip is applied before limit: a and b are passed over, then two rows are
                  // taken.
                  x.skip = 2;
                  x.limit = 2;
              })),
              (V{"c", "d"}));
    // Asking for one deleted document by key gives no row, unlike the list of keys below.
    EXPECT_EQ(ids(o([](auto& x) { x.key = "b2"; })), V{});
    EXPECT_EQ(ids(o([](auto& x) {
                  // skip applies to a single key too, so it passes over the only row.
                  x.key = "a";
                  x.skip = 1;
              })),
              V{});
    EXPECT_EQ(ids(o([](auto& x) {
                  // With keys, each one asked for gets a row in the order given, or in reverse
                  // when descending. The unknown zz becomes an error row, and the deleted b2 a row
                  // of its own.
                  x.keys = V{"a", "zz", "b2"};
                  x.descending = true;
              })),
              (V{"b2", "zz!", "a"}));
    EXPECT_EQ(ids(o([](auto& x) {
                  // Error rows count towards skip and limit: a is skipped and zz fills the single
                  // place.
                  x.keys = V{"a", "zz", "b2"};
                  x.skip = 1;
                  x.limit = 1;
              })),
              (V{"zz!"}));

    // No rows are wanted, but the totals must still be right. total_rows counts the six live
    // documents without "b2", and offset repeats the skip of 3.
    AllDocsOptions none;
    none.limit = 0;
    none.update_seq = true;
    none.skip = 3;
    auto empty = run(db().all_docs(none));
    EXPECT_TRUE(empty->rows.empty());
    EXPECT_EQ(empty->total_rows, 6u);
    EXPECT_EQ(empty->offset, 3u);
    EXPECT_EQ(empty->update_seq, Seq(9));

    AllDocsOptions docs;
    docs.keys = V{"c", "b2"};
    docs.include_docs = docs.conflicts = true;
    auto listed = run(db().all_docs(docs));
    ASSERT_TRUE(listed);
    EXPECT_EQ(text(*listed->rows[0].doc),
              R"({"_conflicts":["2-)" + B + R"("],"_id":"c","_rev":"2-)" + C + R"(","side":"c"})");
    EXPECT_EQ(listed->rows[1].value->deleted, true);
    // The deleted row has its value but no body, even with include_docs set.
    EXPECT_FALSE(listed->rows[1].doc);
}

TEST_F(Reads, AllDocsBodiesStayWithTheirIdsWhenIdsHoldNul) {
    // An id that continues with a NUL byte sorts among another id's body keys; every row must still get its own body.
    const std::vector<std::pair<std::string, std::string>> ids = {{std::string("a"), "a"},
                                                                  {std::string("a\0 0", 4), "a\\u0000 0"},
                                                                  {std::string("a\0b", 3), "a\\u0000b"},
                                                                  {std::string("b"), "b"},
                                                                  {std::string("b\0", 2), "b\\u0000"}};
    std::map<std::string, int> number;
    for (std::size_t i = 0; i < ids.size(); ++i) {
        // The index goes into the body as "n", so that each body can be traced back to its id.
        put(R"({"_id":")" + ids[i].second + R"(","n":)" + std::to_string(i) + "}");
        number[ids[i].first] = static_cast<int>(i);
    }
    // Both directions, since rows and bodies have to stay matched whichever way the keys are
    // walked.
    for (bool descending : {false, true}) {
        AllDocsOptions options;
        options.include_docs = true;
        options.descending = descending;
        auto listing = run(db().all_docs(options));
        ASSERT_TRUE(listing);
        std::size_t checked = 0;
        for (const auto& row : listing->rows) {
            auto it = number.find(row.key);
            if (it == number.end()) continue;  // the fixture's own document
            ASSERT_TRUE(row.doc) << "no body for a row, descending=" << descending;
            // "n" sorts after _id and _rev, so the text of the right body ends with its number and
            // the closing brace.
            EXPECT_TRUE(text(*row.doc).ends_with(R"("n":)" + std::to_string(it->second) + "}"))
                << text(*row.doc) << " descending=" << descending;
            ++checked;
        }
        // The loop checks only rows that appear, so a lost row would otherwise go unnoticed.
        EXPECT_EQ(checked, ids.size());
    }
}

}  // namespace ops_read_test
