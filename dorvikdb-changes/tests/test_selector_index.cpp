#include "dorvikdb/changes/selector_index.hpp"
#include "feed_support.hpp"

#include <dorvikdb/adapter_tlvd/adapter.hpp>
#include <dorvikdb/local_text.hpp>

#include <boost/json/serialize.hpp>

#include <map>

namespace dorvikdb::changes {
namespace {

struct SelectorIndexTest : FeedFixture {
    std::shared_ptr<SelectorIndex> index = std::make_shared<SelectorIndex>(std::vector<std::string>{"type", "a.b"});
    Database db{adapter};

    std::optional<std::string> refresh() {
        auto id = testing::run(selector_index::refresh(*index, db));
        EXPECT_TRUE(id) << id.error().message();
        return id ? *id : std::nullopt;
    }
    void put(std::string id, std::string_view body) { ASSERT_TRUE(testing::run(db.put(id, J(body)))); }
    std::string rev(std::string_view id) { return testing::run(db.get(id))->rev->to_string(); }

    // The selector's feed through the index beside the store's own read, from every point of the history, whole
    // and a few rows at a time: the same rows (ids, sequences, documents) and the same last_seq.
    void expect_same_rows(std::string_view selector, std::string_view step,
                          std::initializer_list<std::optional<std::uint64_t>> limits = {std::nullopt, 1}) {
        auto indexed = context();
        indexed.selector_index = index;
        const auto plain = context();
        const auto head = testing::run(db.info())->update_seq.as_number();
        for (std::uint64_t since = 0; since <= head; ++since) {
            for (const auto limit : limits) {
                auto request = this->request(FeedMode::normal);
                request.selector = J(selector);
                request.since = Seq(since);
                request.limit = limit;
                request.include_docs = true;
                const auto through_index = testing::run(fetch_changes_batch(indexed, request));
                const auto through_store = testing::run(fetch_changes_batch(plain, request));
                ASSERT_TRUE(through_index && through_store) << step;
                const auto where = fmt::format("{}: {} since {}", step, selector, since);
                ASSERT_EQ(through_index->results.size(), through_store->results.size()) << where;
                for (std::size_t n = 0; n < through_store->results.size(); ++n) {
                    EXPECT_EQ(through_index->results[n].id, through_store->results[n].id) << where;
                    EXPECT_EQ(through_index->results[n].seq, through_store->results[n].seq) << where;
                    EXPECT_EQ(through_index->results[n].doc, through_store->results[n].doc) << where;
                }
                if (!through_store->results.empty() || limit) {
                    EXPECT_EQ(through_index->last_seq, through_store->last_seq) << where;
                }
            }
        }
    }
    // Whether a feed from the start read only single changes (the candidates) and the index's catch-up from the
    // head, never a range of the history.
    bool reads_candidates_only(std::string_view selector) {
        const auto head = testing::run(db.info())->update_seq.as_number();
        auto indexed = context();
        indexed.selector_index = index;
        adapter->queries.clear();
        auto request = this->request(FeedMode::normal);
        request.selector = J(selector);
        request.since = Seq(0);
        EXPECT_TRUE(testing::run(fetch_changes_batch(indexed, request)));
        return std::ranges::all_of(adapter->queries, [&](const auto& query) {
            return query.limit == 1u || (query.since.is_number() && query.since.as_number() >= head);
        });
    }
};

TEST(SelectorIndexFields, DeletedIsAppendedOnceInItsConfiguredPlace) {
    EXPECT_EQ(SelectorIndex({"a", "b"}).fields(), (std::vector<std::string>{"a", "b", "_deleted"}));
    EXPECT_EQ(SelectorIndex({"_deleted", "a"}).fields(), (std::vector<std::string>{"_deleted", "a"}));
}

TEST(SelectorIndexEntries, HoldOnlyTopLevelMembersOfExactlyTheIndexedNames) {
    const std::vector<std::string> fields{"type", "a.b", "_deleted"};
    auto entry = SelectorIndex::entry_for_row(fields,
                                              ChangeRow{Seq(std::string("12-x")),
                                                        "d",
                                                        {{"3-a"}, {"2-b"}},
                                                        false,
                                                        J(R"({"type":"order","a":{"b":1},"a.b":2,"other":3})"),
                                                        std::nullopt});
    EXPECT_EQ(entry.seq, 12u);
    EXPECT_EQ(entry.as_object(fields), J(R"({"type":"order","a.b":2})").as_object());
    auto gone = SelectorIndex::entry_for_row(fields, ChangeRow{Seq(4), "d", {}, true, J("[1]"), std::nullopt});
    EXPECT_EQ(gone.as_object(fields), J(R"({"_deleted":true})").as_object());

    struct Case {
        const char* selector;
        EntryMatch verdict;
    } cases[] = {
        {"{}", EntryMatch::yes},
        {"[1]", EntryMatch::undecided},
        {R"({"type":"order"})", EntryMatch::yes},
        {R"({"type":"bill"})", EntryMatch::no},
        {R"({"type":"order","other":1})", EntryMatch::undecided},
        {R"({"type":"bill","other":1})", EntryMatch::no},
        // A dotted selector name is the path a -> b, not the indexed top-level member "a.b": left open.
        {R"({"a.b":{"$gt":1}})", EntryMatch::undecided},
        {R"({"_id":"d"})", EntryMatch::yes},
        {R"({"_id":{"$ne":"d"}})", EntryMatch::no},
        {R"({"_deleted":{"$exists":false}})", EntryMatch::yes},
        {R"({"$and":[]})", EntryMatch::yes},
        {R"({"$or":[]})", EntryMatch::yes},  // read as an empty "$and", as the selector language does
        {R"({"$or":[{"type":"bill"},{"other":1}]})", EntryMatch::undecided},
        {R"({"$or":[{"type":"bill"},{"type":"order"}]})", EntryMatch::yes},
        {R"({"$and":{"type":"order"}})", EntryMatch::undecided},
        {R"({"$nor":[{"type":"bill"}]})", EntryMatch::undecided},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SelectorIndex::entry_matches(fields, entry, J(c.selector)), c.verdict) << c.selector;
    }
}

TEST_F(SelectorIndexTest, RefreshKeepsOneEntryPerDocumentAtItsLatestChange) {
    put("x", R"({"type":"a"})");
    ASSERT_TRUE(testing::run(db.put_value("x", rev("x"), J(R"({"type":"b"})"))));
    ASSERT_TRUE(testing::run(db.put_value("x", rev("x"), J(R"({"type":"c"})"))));
    put("y", R"({"type":"a"})");
    ASSERT_TRUE(refresh());
    EXPECT_TRUE(index->state.complete);
    EXPECT_EQ(index->state.entries.size(), 2u);
    EXPECT_EQ(index->state.entries.seq_of("x"), 3u);

    ASSERT_TRUE(testing::run(db.remove("x", rev("x"))));
    ASSERT_TRUE(refresh());
    EXPECT_EQ(adapter->queries.back().since, Seq(4)) << "a current index reads only what came after it";
    EXPECT_FALSE(index->state.entries.at_seq(3));
    const auto deleted = index->state.entries.at_seq(5);
    ASSERT_TRUE(deleted);
    EXPECT_EQ(deleted->as_object(index->fields()), J(R"({"_deleted":true})").as_object());
    EXPECT_EQ(index->state.entries.seq_of("x"), 5u);
    EXPECT_EQ(index->state.entries.size(), 2u);
}

TEST_F(SelectorIndexTest, FeedOfExactlyOneBatchTakesASecondEmptyRead) {
    testing::write_docs(*store, static_cast<int>(INDEX_REFRESH_BATCH));
    ASSERT_TRUE(refresh());
    EXPECT_EQ(adapter->changes_calls, 2);
    EXPECT_EQ(adapter->queries[1].since, Seq(INDEX_REFRESH_BATCH));
    EXPECT_TRUE(index->state.complete);
}

TEST_F(SelectorIndexTest, FailedRebuildKeepsWhatItAppliedAndTheNextRefreshContinues) {
    testing::write_docs(*store, static_cast<int>(INDEX_REFRESH_BATCH) + 5);
    adapter->fail_changes_after = 1;
    auto failed = testing::run(selector_index::refresh(*index, db));
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().kind(), DbErrorKind::Io);
    EXPECT_FALSE(index->state.complete);
    EXPECT_EQ(index->state.seq, INDEX_REFRESH_BATCH);
    adapter->fail_changes_after = -1;
    ASSERT_TRUE(refresh());
    EXPECT_EQ(adapter->queries.back().since, Seq(INDEX_REFRESH_BATCH)) << "no rebuild from the start";
    EXPECT_EQ(index->state.entries.size(), INDEX_REFRESH_BATCH + 5);
}

TEST_F(SelectorIndexTest, RebuildInProgressOrClearedStateMakesTheIndexUnavailable) {
    put("x", "{}");
    {
        auto held = index->refresh_lock.try_lock_guard();
        ASSERT_TRUE(held);
        EXPECT_FALSE(refresh()) << "a refresh while another rebuilds answers at once";
    }
    adapter->before_changes = [this] { index->clear(); };
    EXPECT_FALSE(refresh()) << "the database deleted between the read and the apply";
    EXPECT_FALSE(index->state.db_id);
    EXPECT_TRUE(index->state.entries.empty());
    adapter->before_changes = nullptr;

    ASSERT_TRUE(refresh());
    adapter->id_override = "recreated";
    EXPECT_EQ(refresh(), "recreated");
    EXPECT_EQ(adapter->queries.back().since, Seq(0)) << "another database id rebuilds from the start";
}

TEST_F(SelectorIndexTest, SelectorFeedsReadOnlyTheCandidatesChanges) {
    for (int i = 0; i < 6; ++i) put(fmt::format("d{}", i), i % 3 == 0 ? R"({"type":"order"})" : R"({"type":"bill"})");
    auto ctx = context();
    ctx.selector_index = index;
    auto request = this->request(FeedMode::normal);
    request.selector = J(R"({"type":"order"})");
    auto batch = testing::run(fetch_changes_batch(ctx, request));
    ASSERT_TRUE(batch) << batch.error().message();
    ASSERT_EQ(batch->results.size(), 2u);
    EXPECT_EQ(batch->results[1].id, "d3");
    EXPECT_FALSE(batch->results[1].doc);
    EXPECT_EQ(batch->last_seq, Seq(6)) << "the index's own sequence when no limit cut the read";
    const auto per_candidate = std::count_if(adapter->queries.begin(), adapter->queries.end(),
                                             [](const ChangesQuery& q) { return q.limit == 1u; });
    EXPECT_EQ(per_candidate, 2) << "bills are ruled out by the index";

    request.limit = 1;
    batch = testing::run(fetch_changes_batch(ctx, request));
    ASSERT_EQ(batch->results.size(), 1u);
    EXPECT_EQ(batch->last_seq, Seq(1));

    // A candidate updated after the refresh: the pass ends, the index is refreshed, the row shows up once.
    request.limit.reset();
    bool updated = false;
    adapter->before_changes = [&] {
        if (updated || adapter->queries.back().limit != 1u) return;
        updated = true;
        ASSERT_TRUE(testing::run(Database(store).put_value("d0", rev("d0"), J(R"({"type":"order","v":2})"))));
    };
    batch = testing::run(fetch_changes_batch(ctx, request));
    adapter->before_changes = nullptr;
    ASSERT_TRUE(batch);
    std::vector<std::string> ids;
    for (const auto& row : batch->results) ids.push_back(row.id);
    EXPECT_EQ(ids, (std::vector<std::string>{"d3", "d0"}));
    EXPECT_EQ(batch->last_seq, Seq(7));

    request.since = Seq(std::string("2-x"));
    const auto before = adapter->queries.size();
    batch = testing::run(fetch_changes_batch(ctx, request));
    ASSERT_TRUE(batch);
    EXPECT_EQ(adapter->queries.size(), before + 1) << "a text since reads through the plain source";
    request.since = Seq(0);
    request.selector = J("[]");
    EXPECT_EQ(testing::run(fetch_changes_batch(ctx, request)).error().kind(), DbErrorKind::BadRequest);
}

// The index is filled from the indexed members alone: no read builds a whole document for it, and what it holds
// is what the whole documents show.
TEST_F(SelectorIndexTest, ARefreshReadsOnlyTheIndexedMembers) {
    put("x", R"({"type":"order","a.b":[1,{"c":2}],"big":"...........................","n":1})");
    put("y", R"({"other":true})");
    adapter->queries.clear();
    ASSERT_TRUE(refresh());
    ASSERT_FALSE(adapter->queries.empty());
    for (const auto& query : adapter->queries) {
        EXPECT_EQ(query.doc_members, (std::vector<std::string>{"a.b", "type"}));
        ASSERT_TRUE(query.limit);
    }
    std::shared_lock lock(index->state_lock);
    ASSERT_EQ(index->state.entries.size(), 2u);
    EXPECT_EQ(index->state.entries.at_seq(1)->as_object(index->fields()),
              J(R"({"type":"order","a.b":[1,{"c":2}]})").as_object());
    EXPECT_TRUE(index->state.entries.at_seq(2)->members.empty());
}

// A year of changes behind the index: it covers the latest ones only, and a feed answers the same rows through it
// as through the store's own read from any point, before and after the index lets its oldest entries go.
TEST_F(SelectorIndexTest, AFeedFromAnyPointOfALongHistoryAnswersWhatTheStoreAnswersWithALatestChangesIndex) {
    index = std::make_shared<SelectorIndex>(std::vector<std::string>{"type"}, 4);
    for (int i = 0; i < 20; ++i)
        put(fmt::format("d{:02}", i), i % 2 == 0 ? R"({"type":"order"})" : R"({"type":"bill"})");
    ASSERT_TRUE(refresh());
    // The first build reads the older changes once, for their indexed members alone; it holds the latest ones.
    EXPECT_EQ(adapter->queries.front().since, Seq(0));
    EXPECT_TRUE(adapter->queries.front().doc_members);
    EXPECT_EQ(index->state.floor, 16u);
    EXPECT_EQ(index->state.entries.size(), 4u);

    const auto same_rows = [&](std::string_view step) { expect_same_rows(R"({"type":"order"})", step); };
    same_rows("built");
    // Documents moved on (their latest change now inside the window), one deleted, many new ones written.
    ASSERT_TRUE(testing::run(db.put_value("d03", rev("d03"), J(R"({"type":"order"})"))));
    ASSERT_TRUE(testing::run(db.remove("d00", rev("d00"))));
    for (int i = 20; i < 40; ++i)
        put(fmt::format("d{:02}", i), i % 3 == 0 ? R"({"type":"order"})" : R"({"type":"bill"})");
    ASSERT_TRUE(refresh());
    EXPECT_LE(index->state.entries.size(), 8u) << "never more than twice the window";
    EXPECT_GT(index->state.floor, 16u);
    same_rows("after the oldest entries went");

    // From the start, the few documents of each value are the index's own: only the candidates are read.
    EXPECT_TRUE(reads_candidates_only(R"({"type":"order"})"));
}

// The master collections' first pull on a store of many business days: the few master documents are read from the
// index whatever their age, with the same reply as the store's own read, while the business collections, too big
// to be held, still go through the store; a value that grows past the limit while the hub runs leaves the index.
TEST_F(SelectorIndexTest, AMasterPullFromTheStartOfManyBusinessDaysIsReadFromTheIndexWithTheStoresReply) {
    index = std::make_shared<SelectorIndex>(std::vector<std::string>{"db_name", "businessDayId", "createdAt"}, 8, 12);
    for (int i = 0; i < 6; ++i)
        put(fmt::format("product:{}", i), fmt::format(R"({{"db_name":"products","price":{}}})", i));
    for (int i = 0; i < 3; ++i) put(fmt::format("table:{}", i), R"({"db_name":"tables"})");
    put("settings", R"({"db_name":"settings","v":0})");
    put("loose", R"({"note":"no collection"})");
    put("odd", R"({"db_name":7})");
    for (int day = 0; day < 16; ++day) {
        const auto id = fmt::format("day:{:02}", day);
        put(id + ":open", fmt::format(R"({{"db_name":"business_day_events","businessDayId":"{}"}})", id));
        for (int n = 0; n < 3; ++n)
            put(fmt::format("{}:check:{}", id, n),
                fmt::format(R"({{"db_name":"check_events","businessDayId":"{}"}})", id));
        if (day % 4 == 0) put(id + ":ticket", R"({"db_name":"kitchen_tickets"})");
        if (day == 5) {
            ASSERT_TRUE(testing::run(db.put_value("settings", rev("settings"), J(R"({"db_name":"settings","v":1})"))));
        }
        if (day == 9) {
            ASSERT_TRUE(testing::run(db.remove("product:2", rev("product:2"))));
        }
        if (day == 11) {
            ASSERT_TRUE(testing::run(db.put_value("table:1", rev("table:1"), J(R"({"db_name":"floors"})"))));
        }
    }
    put("product:6", R"({"db_name":"products","price":6})");
    ASSERT_TRUE(refresh());
    {
        std::shared_lock lock(index->state_lock);
        EXPECT_GT(index->state.floor, 20u) << "the masters lie below the window";
        // Held: 6 products (one deleted, its deletion without a collection), 2 tables, a floor, the settings, the
        // two documents without a text collection, 4 tickets; not the 16 days' 64 business documents.
        EXPECT_EQ(index->state.rare.size(), 17u);
    }
    const char* const masters =
        R"({"$or":[{"db_name":{"$in":["products","tables","floors","settings","users"]}},{"db_name":{"$exists":false}}]})";
    const char* const selectors[] = {
        masters,
        R"({"db_name":"kitchen_tickets"})",
        R"({"db_name":"products","price":{"$gt":2}})",  // a member the index does not hold: read whole, then matched
        R"({"db_name":{"$in":["products","check_events"]}})",  // a business collection: the store's read
        R"({"db_name":"business_day_events","businessDayId":"day:03"})",
        R"({"_id":"settings"})",
        R"({"db_name":{"$nin":["check_events","business_day_events"]}})",
    };
    for (const auto* selector : selectors) expect_same_rows(selector, "built", {std::nullopt, 1, 3});
    EXPECT_TRUE(reads_candidates_only(masters));
    EXPECT_TRUE(reads_candidates_only(R"({"db_name":"kitchen_tickets"})"));
    EXPECT_FALSE(reads_candidates_only(R"({"db_name":{"$in":["products","check_events"]}})"));

    // While the hub runs: a master moves to a business collection, another is written, and the tickets grow past
    // the limit, so a feed that can match them goes back to the store.
    ASSERT_TRUE(testing::run(db.put_value("product:4", rev("product:4"), J(R"({"db_name":"check_events"})"))));
    put("user:0", R"({"db_name":"users"})");
    for (int n = 0; n < 10; ++n) put(fmt::format("late:ticket:{}", n), R"({"db_name":"kitchen_tickets"})");
    ASSERT_TRUE(refresh());
    {
        std::shared_lock lock(index->state_lock);
        EXPECT_EQ(index->state.rare.size(), 13u) << "the tickets and the moved product left";
    }
    for (const auto* selector : {masters, R"({"db_name":"kitchen_tickets"})"}) expect_same_rows(selector, "grown");
    EXPECT_TRUE(reads_candidates_only(masters));
    EXPECT_FALSE(reads_candidates_only(R"({"db_name":"kitchen_tickets"})"));
}

// What the whole-history part holds, entry by entry, beside the count of each rare value and which values are
// common: two indexes that followed the same history hold the same. (A common value's count may differ: an index
// that saw a document's earlier change counted it there, and a common value's count is never lowered.)
std::string rare_part(const SelectorIndex& index) {
    std::shared_lock lock(index.state_lock);
    std::string out = index.state.rare_usable ? "usable" : "given up";
    index.state.rare.each_after(0, [&](const PackedEntries::Ref& entry) {
        const auto unpacked = index.state.rare.at_seq(entry.seq());
        out += fmt::format(" {}:{}={}", entry.seq(), entry.entry_id(),
                           boost::json::serialize(unpacked->as_object(index.fields())));
    });
    std::map<std::string, std::uint64_t> counts(index.state.value_changes.begin(), index.state.value_changes.end());
    for (const auto& [key, changes] : counts)
        out +=
            changes > index.rare_changes() ? fmt::format(" [{}] common", key) : fmt::format(" [{}]={}", key, changes);
    return out;
}

struct KeptSelectorIndexTest : SelectorIndexTest {
    static constexpr std::uint64_t WINDOW = 8;
    static constexpr std::uint64_t RARE = 12;
    static std::shared_ptr<SelectorIndex> fresh_index() {
        return std::make_shared<SelectorIndex>(std::vector<std::string>{"db_name", "businessDayId", "createdAt"},
                                               WINDOW, RARE);
    }
    std::uint64_t head() { return testing::run(db.info())->update_seq.as_number(); }
    void update(const std::string& id, std::string_view body) {
        ASSERT_TRUE(testing::run(db.put_value(id, rev(id), J(body))));
    }
    void remove(const std::string& id) { ASSERT_TRUE(testing::run(db.remove(id, rev(id)))); }
    // Business days of events and checks, with a kitchen ticket every fourth day.
    void business_days(int first, int count) {
        for (int day = first; day < first + count; ++day) {
            const auto id = fmt::format("day:{:02}", day);
            put(id + ":open", fmt::format(R"({{"db_name":"business_day_events","businessDayId":"{}"}})", id));
            for (int n = 0; n < 3; ++n)
                put(fmt::format("{}:check:{}", id, n),
                    fmt::format(
                        R"({{"db_name":"check_events","businessDayId":"{}","createdAt":"2026-01-{:02}T10:00:0{}.000Z"}})",
                        id, day % 28 + 1, n));
            if (day % 4 == 0) put(id + ":ticket", R"({"db_name":"kitchen_tickets","n":[1,{"k":"v"}]})");
        }
    }
    std::optional<std::string> refresh_with(const std::shared_ptr<SelectorIndex>& with) {
        auto id = testing::run(selector_index::refresh(*with, db));
        EXPECT_TRUE(id) << id.error().message();
        return id ? *id : std::nullopt;
    }
    std::uint64_t lowest_read() const {
        std::uint64_t lowest = UINT64_MAX;
        for (const auto& query : adapter->queries)
            if (query.doc_members) lowest = std::min(lowest, query.since.as_number());
        return lowest;
    }
};

const char* const MASTERS =
    R"({"$or":[{"db_name":{"$in":["products","tables","floors","settings","users"]}},{"db_name":{"$exists":false}}]})";
const char* const FEEDS[] = {
    MASTERS,
    R"({"db_name":"kitchen_tickets"})",
    R"({"db_name":"products","price":{"$gt":2}})",
    R"({"db_name":{"$in":["products","check_events"]}})",
    R"({"db_name":"business_day_events","businessDayId":"day:03"})",
    R"({"_id":"settings"})",
    R"({"db_name":{"$nin":["check_events","business_day_events"]}})",
};

// A restart after many days: the index takes its whole-history part from the copy the last run kept and reads only
// the changes since (and its window), holds what the running index holds, and every feed answers what the store
// answers, as after a fill from the whole history.
TEST_F(KeptSelectorIndexTest, AStartFromTheKeptCopyReadsOnlyTheChangesSinceAndAnswersAsAFullFill) {
    index = fresh_index();
    for (int i = 0; i < 6; ++i)
        put(fmt::format("product:{}", i), fmt::format(R"({{"db_name":"products","price":{}}})", i));
    for (int i = 0; i < 3; ++i) put(fmt::format("table:{}", i), R"({"db_name":"tables"})");
    put("settings", R"({"db_name":"settings","v":0,"createdAt":"x\"y\\z\u00e7"})");
    put("loose", R"({"note":"no collection"})");
    put("odd", R"({"db_name":7})");
    put("mover", R"({"db_name":"business_day_events"})");
    business_days(0, 10);
    remove("product:2");
    ASSERT_TRUE(refresh());  // the running hub's index, filled from the whole history
    const auto kept_at = head();
    ASSERT_TRUE(testing::run(get_local_text(*adapter, KEPT_INDEX_DOC))) << "a fill keeps its copy";

    // A restart soon after: the copy holds the window too, so only the changes after it are read.
    put("product:6", R"({"db_name":"products","price":6})");
    update("mover", R"({"db_name":"tables"})");
    auto soon = fresh_index();
    adapter->queries.clear();
    ASSERT_TRUE(refresh_with(soon));
    EXPECT_EQ(lowest_read(), kept_at);
    ASSERT_TRUE(refresh());
    EXPECT_EQ(rare_part(*soon), rare_part(*index));
    {
        std::swap(index, soon);
        for (const auto* selector : FEEDS) expect_same_rows(selector, "restarted soon after", {std::nullopt, 1, 3});
        std::swap(index, soon);
    }

    // Changes the copy does not hold: days more, masters moved between collections (one into a business
    // collection, a business document into a master one), deleted, written; the tickets grow past the limit.
    business_days(10, 8);
    update("table:1", R"({"db_name":"floors"})");
    update("product:4", R"({"db_name":"check_events"})");
    update("mover", R"({"db_name":"users"})");
    remove("product:0");
    put("user:0", R"({"db_name":"users","createdAt":[1,2]})");
    update("settings", R"({"db_name":"settings","v":1})");
    for (int n = 0; n < 10; ++n) put(fmt::format("late:ticket:{}", n), R"({"db_name":"kitchen_tickets"})");
    ASSERT_GT(head() - kept_at, WINDOW) << "the copy is older than the window";

    auto restarted = fresh_index();
    adapter->queries.clear();
    ASSERT_TRUE(refresh_with(restarted));
    EXPECT_EQ(lowest_read(), kept_at) << "read from the copy's sequence, not from the start";
    ASSERT_TRUE(refresh());  // the index that went on running
    EXPECT_EQ(rare_part(*restarted), rare_part(*index));

    for (const auto& [step, used] :
         {std::pair{"restarted from the copy", restarted}, std::pair{"kept running", index}}) {
        index = used;
        for (const auto* selector : FEEDS) expect_same_rows(selector, step, {std::nullopt, 1, 3});
        EXPECT_TRUE(reads_candidates_only(MASTERS)) << step;
    }

    // And what a fill from the whole history holds, on a store without the copy.
    ASSERT_TRUE(testing::run(adapter->remove_local(KEPT_INDEX_DOC)));
    auto filled = fresh_index();
    adapter->queries.clear();
    ASSERT_TRUE(refresh_with(filled));
    EXPECT_EQ(lowest_read(), 0u);
    EXPECT_EQ(rare_part(*filled), rare_part(*restarted));

    // The running index keeps its copy again once it moved far enough past it.
    testing::write_docs(*store, static_cast<int>(KEPT_INDEX_EVERY), 1000);
    ASSERT_TRUE(refresh());
    {
        std::shared_lock lock(index->state_lock);
        EXPECT_EQ(index->state.kept_seq, head());
    }
    auto later = fresh_index();
    adapter->queries.clear();
    ASSERT_TRUE(refresh_with(later));
    EXPECT_EQ(lowest_read(), head()) << "the copy is at the head: nothing to read";
    EXPECT_EQ(rare_part(*later), rare_part(*index));
}

// A clean stop keeps what the index learned since its copy (less than a periodic copy waits for), bringing it to
// the head first when that is a short read; an index that never finished a fill writes nothing and reads nothing.
TEST_F(KeptSelectorIndexTest, AStopKeepsTheCopyUpToWhatTheIndexKnowsAndTheNextStartReadsOnlyWhatCameAfter) {
    index = fresh_index();
    for (int i = 0; i < 4; ++i) put(fmt::format("product:{}", i), R"({"db_name":"products"})");
    business_days(0, 6);
    ASSERT_TRUE(refresh());
    const auto filled_at = head();
    business_days(6, 3);
    ASSERT_TRUE(refresh());  // no periodic copy this soon
    const auto refreshed_at = head();
    business_days(9, 3);
    update("product:1", R"({"db_name":"tables"})");
    ASSERT_GT(head() - refreshed_at, WINDOW);
    ASSERT_GT(refreshed_at - filled_at, WINDOW);

    // A start after the stop (which takes a copy and writes none of its own this close to it): where it read from.
    std::shared_ptr<SelectorIndex> restarted;
    const auto restart = [&] {
        restarted = fresh_index();
        adapter->queries.clear();
        EXPECT_TRUE(refresh_with(restarted));
        return lowest_read();
    };
    const auto kept = [&](SelectorIndex& stopping, std::uint64_t bound) {
        adapter->queries.clear();
        const auto done = testing::run(selector_index::keep(stopping, db, bound));
        EXPECT_TRUE(done) << done.error().message();
        return done && *done;
    };

    EXPECT_FALSE(kept(*fresh_index(), KEEP_AT_STOP_CHANGES));
    EXPECT_EQ(lowest_read(), UINT64_MAX) << "a stop reads no history";
    EXPECT_EQ(restart(), filled_at) << "the fill's copy stands";
    const auto whole = rare_part(*restarted);

    EXPECT_TRUE(kept(*index, 1));
    EXPECT_EQ(lowest_read(), UINT64_MAX) << "too far behind to be brought up at a stop";
    EXPECT_EQ(restart(), refreshed_at) << "kept as the index stood";
    EXPECT_EQ(rare_part(*restarted), whole);

    EXPECT_TRUE(kept(*index, KEEP_AT_STOP_CHANGES));
    EXPECT_EQ(lowest_read(), refreshed_at) << "brought to the head first";
    EXPECT_EQ(restart(), head()) << "the window comes from the copy too";
    EXPECT_EQ(rare_part(*restarted), whole);
    EXPECT_EQ(rare_part(*index), whole);
    EXPECT_TRUE(kept(*index, KEEP_AT_STOP_CHANGES)) << "a second stop: the copy already holds it";
}

// A copy that cannot be taken leaves the index as a fill from the whole history makes it.
TEST_F(KeptSelectorIndexTest, ACopyOfAnotherStoreFormatOrIndexOrADamagedOneFallsBackToTheWholeHistory) {
    index = fresh_index();
    for (int i = 0; i < 4; ++i) put(fmt::format("product:{}", i), R"({"db_name":"products"})");
    business_days(0, 6);
    ASSERT_TRUE(refresh());
    const auto whole = rare_part(*index);
    auto kept = testing::run(get_local_text(*adapter, KEPT_INDEX_DOC));
    ASSERT_TRUE(kept);
    const std::string id = *testing::run(adapter->id());
    const auto replaced = [&](std::string_view from, std::string_view to) {
        auto text = *kept;
        const auto at = text.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        return text.replace(at, from.size(), to);
    };
    const std::string at_head = fmt::format("\"seq\":{}", head());
    struct Case {
        const char* what;
        std::string text;
        bool storable = true;  // kept as a local document through the adapter's values
    } cases[] = {
        {"another store", replaced(id, "another-store")},
        {"an older format", replaced("\"format\":2", "\"format\":1")},
        {"other fields", replaced("\"createdAt\"", "\"updatedAt\"")},
        {"another limit", replaced("\"rareChanges\":12", "\"rareChanges\":13")},
        {"ahead of the store", replaced(at_head, fmt::format("\"seq\":{}", head() + 1))},
        {"no entries", replaced("\"entries\"", "\"entriez\"")},
        {"an entry's sequence as a text", replaced("\"entries\":[[", "\"entries\":[[\"1\",\"x\"],[")},
        {"entries out of order", replaced("\"entries\":[", "\"entries\":[[999999,\"late\"],")},
        {"an entry cut short", replaced("\"product:0\",0,\"products\"]", "\"product:0\",0]")},
        {"a field past the index's", replaced("\"product:0\",0,", "\"product:0\",9,")},
        {"a field twice", replaced("\"product:0\",0,\"products\"", "\"product:0\",0,\"products\",0,\"x\"")},
        {"a window entry at its floor", replaced("\"floor\":", "\"floor\":99999,\"was\":")},
        {"a window entry past the copy", replaced("]]}", "],[999999,\"late\"]]}")},
        {"no window", replaced("\"window\"", "\"windoe\"")},
        {"a repeated member", replaced("{", "{\"usable\":true,"), false},
        {"counts as texts", replaced("\"values\":{", "\"values\":{\"tx\":\"1\",")},
        {"not an object", "[1,2]", false},
    };
    for (const auto& c : cases) {
        EXPECT_FALSE(selector_index::read_kept_text(*fresh_index(), c.text, id, head())) << c.what;
        if (!c.storable) continue;
        ASSERT_TRUE(testing::run(put_local_text(*adapter, KEPT_INDEX_DOC, c.text))) << c.what;
        auto started = fresh_index();
        adapter->queries.clear();
        ASSERT_TRUE(refresh_with(started)) << c.what;
        EXPECT_EQ(lowest_read(), 0u) << c.what;
        EXPECT_EQ(rare_part(*started), whole) << c.what;
    }
    for (std::size_t cut = 1; cut < kept->size(); cut += 7)
        EXPECT_FALSE(selector_index::read_kept_text(*fresh_index(), std::string_view(*kept).substr(0, cut), id, head()))
            << cut;
    // Members in another order (a store that keeps the copy as values) and unknown ones are read alike.
    auto members = J(*kept).as_object();
    boost::json::object reordered;
    reordered["later"] = J(R"({"a":[1,{"b":null}]})");
    for (auto member = members.end(); member != members.begin();) {
        --member;
        reordered[member->key()] = member->value();
    }
    auto taken = selector_index::read_kept_text(*fresh_index(), boost::json::serialize(reordered), id, head());
    ASSERT_TRUE(taken);
    auto restored = fresh_index();
    restored->state.rare = std::move(taken->rare);
    restored->state.value_changes = taken->value_changes;
    EXPECT_EQ(rare_part(*restored), whole);

    // The same store opened from another folder (its id's path fingerprint differs): the copy is its own.
    ASSERT_GT(id.size(), 33u);
    const std::string elsewhere = id.substr(0, id.size() - 32) + std::string(32, 'f');
    EXPECT_TRUE(selector_index::read_kept_text(*fresh_index(), *kept, elsewhere, head()));
}

}  // namespace
}  // namespace dorvikdb::changes
