// Finds, index creation and listing, and selector-filtered changes over a store behind the adapter interface.
#include "dorvikdb/query/index_create.hpp"
#include "dorvikdb/query/index_design.hpp"
#include "dorvikdb/query/selector_changes.hpp"
#include "dorvikdb/query/store_find.hpp"

#include "fake_store.hpp"
#include "helpers.hpp"

#include <gtest/gtest.h>

namespace dorvikdb {
namespace {

using testing::FakeStore;
using testing::J;
using testing::run;
namespace json = boost::json;

// Keeps the parsed value in a local so that both iterators come from one array; the text must be a
// JSON array.
std::vector<SortEntry> entries(std::string_view text) {
    const auto value = J(text);
    return std::vector<SortEntry>(value.get_array().begin(), value.get_array().end());
}

// Joins the ids in result order, so comparisons check the order of documents as well as which ones
// were found. No documents give an empty string.
std::string ids(const std::vector<json::value>& docs) {
    std::string out;
    for (const auto& doc : docs) out += (out.empty() ? "" : ",") + std::string(doc.at("_id").get_string());
    return out;
}

struct StoreTest : ::testing::Test {
    FakeStore store;
    IndexRegistry registry;

    // Folds success and failure into one string, so a single comparison covers either outcome. It
    // passes the fixture's registry, so an index registered earlier in the test is considered by
    // the find.
    std::string find(std::string_view selector, std::optional<uint64_t> limit = std::nullopt) {
        FindOptions options;
        options.selector = J(selector);
        options.limit = limit;
        auto found = run(find_local(store, registry, options));
        if (!found) return "error: " + found.error().detail();
        return ids(*found);
    }
    // Each put takes the store's next sequence number, which the later checks on `since`, `pos`
    // and `last_seq` count on.
    void put(std::string id, std::string_view body) { store.put(id, J(body).get_object()); }
};

TEST_F(StoreTest, FindWithoutIndexListsEveryDocument) {
    put("b", R"({"a":2})");
    put("a", R"({"a":1})");
    // Has a matching field on purpose: design documents must stay out of find results.
    put("_design/x", R"({"a":1})");
    // "b" was stored first, yet "a" comes first, because without an index the order is that of the
    // listing, by id.
    EXPECT_EQ(find(R"({"a":{"$gte":1}})"), "a,b");
    EXPECT_EQ(find(R"({"a":{"$gte":1}})", 1), "a");
    EXPECT_EQ(find(R"({"$or":[]})"), "");
    // An unknown operator fails before the listing is read, so only the first two of these four
    // finds reach the store.
    EXPECT_EQ(find(R"({"a":{"$bad":1}})"), "error: Invalid operator: $bad");
    // A selector that matches nothing reads nothing; the others read a page of the listing at a time.
    ASSERT_EQ(store.all_docs_calls.size(), 2u);
    EXPECT_FALSE(store.all_docs_calls.back().keys);
    // This listing belongs to the find with limit 1. It still asks for a full page, since the
    // limit counts matching documents and not the rows read.
    EXPECT_EQ(store.all_docs_calls.back().limit, FIND_PAGE_ROWS);
}

TEST_F(StoreTest, RegisteredIndexNarrowsAndFollowsChanges) {
    put("d1", R"({"a":3})");
    put("d2", R"({"a":1})");
    put("d3", R"({"a":2})");
    // The empty name makes create_index derive one from the fields, here "idx-a". The three puts
    // were sequences 1 to 3, so the rows stand at sequence 3.
    const auto created = run(create_index(store, registry, "", entries(R"(["a"])"), "_design/q"));
    ASSERT_TRUE(created);
    EXPECT_EQ(created->name, "idx-a");
    EXPECT_EQ(created->result, IndexCreated::created);
    // Unsorted finds over an index come out in key order.
    EXPECT_EQ(find(R"({"a":{"$gt":1}})"), "d3,d1");
    // The index supplies the ids, and only those documents are fetched, in key order: d3 has key 2
    // and d1 has key 3, while d2 with key 1 is outside the range.
    EXPECT_EQ(*store.all_docs_calls.back().keys, (std::vector<std::string>{"d3", "d1"}));
    // Changes after the snapshot reach the rows: a moved key, a new document, a deletion.
    put("d2", R"({"a":5})");
    put("d4", R"({"a":4})");
    // The two puts and this removal are sequences 4, 5 and 6. The keys are then d1=3, d4=4 and
    // d2=5, which gives the order expected next.
    store.remove("d3");
    EXPECT_EQ(find(R"({"a":{"$gt":1}})"), "d1,d4,d2");
    // A find first brings the rows up to date by reading changes from the sequence where they
    // stand, so this one starts at 3 and the following one at 6.
    EXPECT_EQ(store.changes_calls.back().since.as_number(), 3u);
    EXPECT_EQ(find(R"({"a":{"$gt":1}})"), "d1,d4,d2");
    EXPECT_EQ(store.changes_calls.back().since.as_number(), 6u);
    // A selector without the indexed field at the top level lists everything.
    EXPECT_EQ(find(R"({"$and":[{"a":{"$gt":1}}]})"), "d1,d2,d4");
    // The ids also came out in listing order, d1,d2,d4, where the index would have given d1,d4,d2.
    EXPECT_FALSE(store.all_docs_calls.back().keys);
}

TEST_F(StoreTest, RecreatedStoreRebuildsTheRows) {
    put("d1", R"({"a":1})");
    ASSERT_TRUE(run(create_index(store, registry, "by-a", entries(R"(["a"])"), std::nullopt)));
    store.docs.clear();
    // Restarting the sequence is the heart of the test: e1 gets sequence 1, where the old rows
    // already stand, so reading changes since 1 would show nothing new. Only the changed store id
    // tells that the rows are stale.
    store.seq = 0;
    store.store_id = "store-2";
    put("e1", R"({"a":1})");
    EXPECT_EQ(find(R"({"a":1})"), "e1");
    // The rebuilt rows replace the old ones in the registry entry, so the new id must be recorded
    // there too.
    EXPECT_EQ(registry.indexes.begin()->second.adapter_id, "store-2");
}

// Recreated while a snapshot reads it: the id changes during the first changes read.
struct RecreatedDuringFirstRead : FakeStore {
    // The id changes only while no changes call has been recorded, so the first pass sees it move
    // and the second finds it steady. The documents themselves stay.
    DbResult<ChangesResponse> changes(ChangesQuery query) override {
        if (changes_calls.empty()) store_id = "store-2";
        return FakeStore::changes(std::move(query));
    }
};

TEST(SnapshotIndexRows, ASecondPassKeepsTheWholeDefinition) {
    RecreatedDuringFirstRead store;
    store.put("d1", J(R"({"a":1})").get_object());
    store.put("d2", J(R"({"a":2})").get_object());
    // Sets name, a non-default direction and ddoc, so that anything the first pass moved out of
    // the definition would show up as missing after the second.
    const IndexDefinition definition{"by-a", entries(R"([{"a":"desc"}])"), "_design/q"};
    const auto index = run(snapshot_index_rows(store, definition));
    ASSERT_TRUE(index) << index.error().detail();
    EXPECT_EQ(store.changes_calls.size(), 2u) << "the snapshot is taken again from the new store";
    EXPECT_EQ(index->name, "by-a");
    EXPECT_EQ(index->fields, entries(R"([{"a":"desc"}])"));
    EXPECT_EQ(index->ddoc, "_design/q");
    EXPECT_EQ(index->adapter_id, "store-2");
    ASSERT_EQ(index->rows.size(), 2u);
    // Looks each row up by id, leaving row order open. The key holds the plain field value even
    // for a descending field: [1] for d1 and [2] for d2.
    for (const auto& row : index->rows)
        EXPECT_EQ(row.key, (std::vector<json::value>{json::value(row.id == "d1" ? 1 : 2)})) << row.id;
}

TEST_F(StoreTest, CreateIndexKeepsAnEntryWithEqualFields) {
    put("d1", R"({"a":1})");
    ASSERT_TRUE(run(create_index(store, registry, "i", entries(R"(["a"])"), "_design/q")));
    const auto calls = store.changes_calls.size();
    // "a" and {"a":"asc"} mean the same field and direction, so the entry is kept and the
    // unchanged call count proves that no new snapshot was read.
    auto again = run(create_index(store, registry, "i", entries(R"([{"a":"asc"}])"), "_design/q"));
    EXPECT_EQ(again->result, IndexCreated::exists);
    EXPECT_EQ(store.changes_calls.size(), calls);
    // The same ddoc and name with different fields replaces the entry instead of adding one, hence
    // a registry size of 1.
    auto other = run(create_index(store, registry, "i", entries(R"(["b"])"), "_design/q"));
    EXPECT_EQ(other->result, IndexCreated::created);
    EXPECT_EQ(registry.indexes.size(), 1u);
    auto bad = run(create_index(store, registry, "i", entries(R"([{"a":"up"}])"), "_design/q"));
    EXPECT_EQ(bad.error().detail(), R"(Invalid sort field: {"a":"up"})");
    // The first delete removes the entry; the second finds nothing and names what it looked for as
    // ddoc/name.
    EXPECT_TRUE(run(delete_index(registry, "_design/q", "i")));
    EXPECT_EQ(run(delete_index(registry, "q", "i")).error().detail(), "index q/i");
}

TEST_F(StoreTest, StoreIndexViewWritesTheQueryDesignDocument) {
    // Field order matters for an index. The `map.fields` object comes out sorted by name, so the
    // order given, b before a, survives only in `options.def.fields`.
    const auto view = build_index_view(entries(R"(["b",{"a":"desc"}])"));
    EXPECT_EQ(compact_json(view),
              R"({"map":{"fields":{"a":"desc","b":"asc"},"partial_filter_selector":{}},)"
              R"("options":{"def":{"fields":["b",{"a":"desc"}]}},"reduce":"_count"})");
    // The result tells whether the document was written: true for a new view, false when an equal
    // one is already stored.
    EXPECT_EQ(run(store_index_view(store, "_design/shop", "by_day", view)), true);
    EXPECT_EQ(run(store_index_view(store, "_design/shop", "by_day", view)), false);
    // Replaces the document with one holding a foreign member and a view that is no object, to
    // show that adding by_week leaves both in place.
    put("_design/shop", R"({"language":"query","views":{"by_day":1},"x":[1]})");
    EXPECT_EQ(run(store_index_view(store, "_design/shop", "by_week", view)), true);
    const auto& stored = store.docs.at("_design/shop");
    // Counts the writes: the first store, the put above and by_week. The call that returned false
    // wrote nothing, or this would be 4.
    EXPECT_EQ(stored.pos, 3u);
    EXPECT_EQ(compact_json(stored.body.at("x")), "[1]");
    EXPECT_TRUE(stored.body.at("views").get_object().contains("by_day"));
    EXPECT_EQ(compact_json(stored.body.at("views").at("by_week")), compact_json(view));

    put("_design/js", R"({"language":"javascript","views":{}})");
    const auto refused = run(store_index_view(store, "_design/js", "i", view));
    EXPECT_EQ(refused.error().detail(), "_design/js is not a Mango index design document");
    // Still at its first position, so the refusal came without a write.
    EXPECT_EQ(store.docs.at("_design/js").pos, 1u);
}

TEST_F(StoreTest, CreateQueryIndexStoresThenRegisters) {
    put("d", R"({"a":1,"b":2})");
    // Turns decoding errors, creation errors and replies into text with distinct prefixes, so each
    // expectation also shows at which stage a request failed.
    auto create = [&](std::string_view body) {
        auto decoded = common::json::decode<CreateIndexBody>(body);
        if (!decoded) return "decode: " + decoded.error().text();
        auto reply = run(create_query_index(store, store, registry, std::move(*decoded)));
        return reply ? compact_json(*reply) : "error: " + reply.error().detail();
    };
    EXPECT_EQ(create(R"({"index":{"fields":["a","b"]}})"),
              R"({"id":"_design/idx-a-b","name":"idx-a-b","result":"created"})");
    // A repeated request answers "exists" under the same id and leaves the registry with one
    // entry.
    EXPECT_EQ(create(R"({"index":{"fields":["a","b"]}})"),
              R"({"id":"_design/idx-a-b","name":"idx-a-b","result":"exists"})");
    EXPECT_EQ(registry.indexes.size(), 1u);
    EXPECT_EQ(create(R"({"index":{"fields":["a",""]},"ddoc":"shop"})"),
              "error: index.fields must be a list of field names or {field: direction}");
    // The empty field name is rejected before anything is stored, so no design document is left
    // behind.
    EXPECT_FALSE(store.docs.contains("_design/shop"));
    // A design document without a `language` member is refused just like one in another language.
    put("_design/shop", R"({"views":{}})");
    EXPECT_EQ(create(R"({"index":{"fields":["a"]},"ddoc":"shop","name":"by-a"})"),
              "error: _design/shop is not a Mango index design document");
    // An entry naming two fields fails while decoding. Column 41 is the entry's closing brace: 20
    // characters lead up to it and the entry is 21 long.
    EXPECT_EQ(create(R"({"index":{"fields":[{"a":"asc","b":"asc"}]}})"),
              R"(decode: Invalid sort field: {"a":"asc","b":"asc"} at line 1 column 41)");

    FindOptions options;
    options.selector = J(R"({"a":1})");
    // A selector on "a" alone can use the index on a and b, because "a" is its first field.
    EXPECT_EQ(compact_json(run(explain_local(store, registry, options))),
              R"({"dbname":"fake","fields":null,"index":{"ddoc":"_design/idx-a-b","def":{"fields":["a","b"]},)"
              R"("name":"idx-a-b","type":"json"},"selector":{"a":1}})");
    // The two rows are _all_docs and idx-a-b. The latter is both stored and registered but counts
    // once, and the refused by-a left no entry.
    EXPECT_EQ(compact_json(run(list_indexes(store, registry))->at("total_rows")), "2");
}

TEST(IndexCreation, NamesAndIds) {
    EXPECT_EQ(derive_index_name(std::nullopt, entries(R"(["a","b"])")), "idx-a-b");
    // An empty name is treated like an absent one, and a field's direction does not enter the
    // derived name.
    EXPECT_EQ(derive_index_name(std::string(), entries(R"([{"a":"desc"},"b.c"])")), "idx-a-b.c");
    EXPECT_EQ(derive_index_name(std::nullopt, {}), "idx-");
    EXPECT_EQ(derive_index_name(std::string("by_date"), entries(R"(["a"])")), "by_date");
    EXPECT_EQ(index_design_id(std::nullopt, "by_date"), "_design/by_date");
    EXPECT_EQ(index_design_id(std::string("shop"), "x"), "_design/shop");
    EXPECT_EQ(index_design_id(std::string("_design/shop"), "x"), "_design/shop");
    // Unlike an empty name, an empty ddoc is taken as given; only an absent one falls back to the
    // index name.
    EXPECT_EQ(index_design_id(std::string(), "x"), "_design/");
    EXPECT_TRUE(check_index_fields(entries(R"(["a",{"b":"desc"}])")));
    // An empty list passes this check, which looks at the entries and not at their number.
    EXPECT_TRUE(check_index_fields({}));
    EXPECT_EQ(check_index_fields(entries(R"(["a",""])")).error().detail(),
              "index.fields must be a list of field names or {field: direction}");
    EXPECT_EQ(compact_json(create_index_reply("_design/idx-a-b", "idx-a-b", true)),
              R"({"id":"_design/idx-a-b","name":"idx-a-b","result":"created"})");

    // An explicit null counts as an absent name, whereas `index` and its `fields` are required.
    auto body = common::json::decode<CreateIndexBody>(R"({"index":{"fields":["a"]},"name":null,"type":"json"})");
    ASSERT_TRUE(body);
    EXPECT_FALSE(body->name);
    EXPECT_EQ(common::json::decode<CreateIndexBody>(R"({"name":"x"})").error().message, "missing field `index`");
    EXPECT_EQ(common::json::decode<CreateIndexBody>(R"({"index":{}})").error().message, "missing field `fields`");
    EXPECT_EQ(common::json::decode<CreateIndexBody>(R"({"index":{"fields":[1]}})").error().message,
              "Invalid sort field: 1");
}

TEST(IndexViews, ReadingStoredViews) {
    // Shows the fields as JSON and "none" when the view yields no definition, which keeps an empty
    // list, "[]", distinct from failure.
    auto read = [](std::string_view view) {
        const auto fields = read_index_view_fields(J(view));
        return fields ? compact_json(json::value(json::array(fields->begin(), fields->end()))) : "none";
    };
    EXPECT_EQ(read(R"({"options":{"def":{"fields":["x",{"y":"desc"}]}}})"), R"(["x",{"y":"desc"}])");
    // Without `options` the fields come from `map`, ordered by name, and a direction that isn't
    // recognised, here 1, reads as "asc".
    EXPECT_EQ(read(R"({"map":{"fields":{"b":"desc","a":1}}})"), R"([{"a":"asc"},{"b":"desc"}])");
    // An invalid direction in `options` makes the reader fall back to `map`. An empty field name,
    // as in the next case, gives no definition at all, although `map` holds a valid one.
    EXPECT_EQ(read(R"({"options":{"def":{"fields":[{"x":"up"}]}},"map":{"fields":{"z":"asc"}}})"), R"([{"z":"asc"}])");
    EXPECT_EQ(read(R"({"options":{"def":{"fields":[""]}},"map":{"fields":{"z":"asc"}}})"), "none");
    EXPECT_EQ(read(R"({"options":{"def":{"fields":[]}}})"), "[]");
    EXPECT_EQ(read(R"({"map":"function(){}"})"), "none");
    EXPECT_EQ(read(R"(7)"), "none");
}

TEST_F(StoreTest, IndexListingMergesDesignDocumentsAndRegistry) {
    auto listing = [&] {
        auto stored = run(design_doc_indexes(store));
        auto registered = run(registered_index_definitions(registry));
        return compact_json(index_listing(*stored, registered));
    };
    // The built-in entry leads every listing and is counted in `total_rows`, so an empty store
    // reports 1.
    const std::string all_docs =
        R"({"ddoc":null,"def":{"fields":[{"_id":"asc"}]},"name":"_all_docs","type":"special"})";
    EXPECT_EQ(listing(), R"({"indexes":[)" + all_docs + R"(],"total_rows":1})");

    // View "bad" has an empty field name and is left out, while its two siblings are still listed,
    // sorted by name.
    put("_design/b",
        R"({"language":"query","views":{"b":{"options":{"def":{"fields":["x",{"y":"desc"}]}}},)"
        R"("a":{"map":{"fields":{"b":"desc","a":1}}},"bad":{"options":{"def":{"fields":[""]}}}}})");
    // Neither this document nor _design/c is listed: one has another language, the other has none.
    put("_design/a", R"({"language":"javascript","views":{"v":{"map":{"fields":{"a":"asc"}}}}})");
    put("_design/c", R"({"views":{"v":{"map":{"fields":{"a":"asc"}}}}})");
    put("d", R"({"x":1})");
    // Has the same ddoc and name as a stored view but fewer fields. The listing shows the stored
    // definition, x and y, and not this one.
    ASSERT_TRUE(run(create_index(store, registry, "b", entries(R"(["x"])"), "_design/b")));
    // The empty field name is accepted here and dropped in the listing, leaving x. The next index
    // has the same name but no ddoc, so it is an entry of its own.
    ASSERT_TRUE(run(create_index(store, registry, "gone", entries(R"(["x",""])"), "_design/gone")));
    ASSERT_TRUE(run(create_index(store, registry, "gone", entries(R"(["x"])"), std::nullopt)));
    // Stored views come before registry entries and alone carry `partitioned`. The total of 5 is
    // _all_docs, two views and two registry entries.
    EXPECT_EQ(listing(),
              R"({"indexes":[)" + all_docs +
                  R"(,{"ddoc":"_design/b","def":{"fields":[{"a":"asc"},{"b":"desc"}]},"name":"a",)"
                  R"("partitioned":false,"type":"json"},)"
                  R"({"ddoc":"_design/b","def":{"fields":[{"x":"asc"},{"y":"desc"}]},"name":"b",)"
                  R"("partitioned":false,"type":"json"},)"
                  R"({"ddoc":null,"def":{"fields":[{"x":"asc"}]},"name":"gone","type":"json"},)"
                  R"({"ddoc":"_design/gone","def":{"fields":[{"x":"asc"}]},"name":"gone","type":"json"}],)"
                  R"("total_rows":5})");
}

// Document i is stored at sequence i, and every third one matches {"m":1}: 400 matches among 1200
// changes, at sequences 3, 6, up to 1200.
struct ChangesTest : StoreTest {
    ChangesTest() {
        for (int i = 1; i <= 1200; ++i) put("d" + std::to_string(i), i % 3 == 0 ? R"({"m":1})" : R"({"m":0})");
    }
    // Dereferences the result unchecked, so it suits only reads that are expected to succeed.
    ChangesResponse read(std::optional<uint64_t> limit, bool include_docs = false, bool descending = false,
                         Seq since = Seq()) {
        ChangesQuery query;
        query.selector = J(R"({"m":1})");
        query.limit = limit;
        query.include_docs = include_docs;
        query.descending = descending;
        query.since = since;
        return *run(selector_changes(store, query));
    }
};

TEST_F(ChangesTest, BatchesOfAtLeast500UpToTheLimit) {
    auto first = read(10);
    ASSERT_EQ(first.results.size(), 10u);
    // The tenth match is d30. last_seq stops there and not at the end of the batch of 500, or a
    // continued read would skip the matches after 30.
    EXPECT_EQ(first.last_seq, Seq(30));
    EXPECT_EQ(store.changes_calls.back().limit, 500u);
    // Matching needs the documents, so they are requested from the store even though the caller
    // didn't ask for them, and are removed from the results afterwards.
    EXPECT_TRUE(store.changes_calls.back().include_docs);
    EXPECT_FALSE(store.changes_calls.back().selector);
    EXPECT_FALSE(first.results.front().doc);
    // Continuing from last_seq gives the next candidates, none lost or repeated.
    auto next = read(10, true, false, first.last_seq);
    EXPECT_EQ(next.results.front().seq, Seq(33));
    EXPECT_TRUE(next.results.front().doc);

    store.changes_calls.clear();
    // The first 800 changes hold 266 matches, fewer than the limit, so a second batch is read. It
    // returns the remaining 400 changes, and being short of 800 it ends the read.
    auto wide = read(800);
    EXPECT_EQ(wide.results.size(), 400u);
    ASSERT_EQ(store.changes_calls.size(), 2u);  // a full batch of 800 asks again from its last sequence
    EXPECT_EQ(store.changes_calls[0].limit, 800u);
    EXPECT_EQ(store.changes_calls[1].since, Seq(800));
    EXPECT_EQ(wide.last_seq, Seq(1200));
}

TEST_F(ChangesTest, LimitZeroDescendingAndNoSelector) {
    // With nothing read, last_seq must stay at the caller's `since`, so that continuing from it
    // loses nothing.
    auto none = read(0, false, false, Seq(7));
    EXPECT_TRUE(none.results.empty());
    EXPECT_EQ(none.last_seq, Seq(7));

    store.changes_calls.clear();
    // A descending read is a single call without a limit; the limit of 2 applies only after
    // filtering.
    auto newest = read(2, false, true);
    ASSERT_EQ(newest.results.size(), 2u);
    EXPECT_EQ(newest.results[0].seq, Seq(1200));
    EXPECT_EQ(store.changes_calls.size(), 1u);
    EXPECT_FALSE(store.changes_calls[0].limit);

    store.changes_calls.clear();
    // Without a selector the query goes through as it is: the limit is not raised to 500 and no
    // documents are requested.
    ChangesQuery plain;
    plain.limit = 3;
    auto unfiltered = *run(selector_changes(store, plain));
    EXPECT_EQ(unfiltered.results.size(), 3u);
    EXPECT_EQ(store.changes_calls[0].limit, 3u);
    EXPECT_FALSE(store.changes_calls[0].include_docs);

    // An array is no valid selector, and the error comes before any changes are read.
    ChangesQuery bad;
    bad.selector = J("[]");
    store.changes_calls.clear();
    EXPECT_EQ(run(selector_changes(store, bad)).error().detail(), "Selector must be a JSON object, not: []");
    EXPECT_TRUE(store.changes_calls.empty());
}

TEST_F(ChangesTest, AnErrorInALaterBatchLosesTheWholeRead) {
    store.changes_failure = DbError::database("disk");
    store.changes_failure_at = 2;
    ChangesQuery query;
    // No document has m equal to 2, so the first batch of 500 cannot fill the limit and the read
    // goes on to the second, which fails.
    query.selector = J(R"({"m":2})");
    query.limit = 5;
    EXPECT_EQ(run(selector_changes(store, query)).error(), DbError::database("disk"));
}

}  // namespace
}  // namespace dorvikdb
