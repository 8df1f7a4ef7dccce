// Index rows: incremental updates from change batches, row order, and the id range of a selector.
#include "dorvikdb/query/index_rows.hpp"

#include "helpers.hpp"

#include <gtest/gtest.h>

namespace dorvikdb {
namespace {

using testing::J;

// An empty text leaves the row without a document, which differs from a document that is JSON
// null.
ChangeRow change(std::string id, std::string_view doc, bool deleted = false) {
    ChangeRow row;
    row.id = std::move(id);
    row.deleted = deleted;
    if (!doc.empty()) row.doc = J(doc);
    return row;
}

std::vector<std::string> ids_of(const std::vector<IndexRow>& rows) { return collect_row_ids(rows); }

// Seven rows over the single field "a", given out of order so that the order checked later is the
// work of build_index_rows. "dn" holds null and "dx" lacks the field; both get the key null. "d5"
// and "d5b" hold 5 and 5.0, which collate as equal.
struct Fixture {
    std::vector<SortEntry> fields{J(R"("a")")};
    std::vector<IndexRow> rows;
    Fixture() {
        const std::vector<ChangeRow> batch{
            change("d1", R"({"a":1})"),    change("d5", R"({"a":5})"), change("d3", R"({"a":3})"),
            change("dn", R"({"a":null})"), change("dx", R"({"b":1})"), change("ds", R"({"a":"s"})"),
            change("d5b", R"({"a":5.0})"),
        };
        build_index_rows(fields, rows, batch);
    }
    std::vector<std::string> range(std::string_view selector) const {
        return index_key_range(fields, rows, J(selector));
    }
};

TEST(IndexRows, BatchesReplaceAndRemoveRows) {
    Fixture f;
    // Null sorts before numbers and numbers before strings, while equal keys fall back to the id:
    // "dn" before "dx", "d5" before "d5b".
    EXPECT_EQ(ids_of(f.rows), (std::vector<std::string>{"dn", "dx", "d1", "d3", "d5", "d5b", "ds"}));
    // Changes apply in batch order: "d3" is written and then deleted, so it ends up gone. "d1"
    // moves from key 1 to key 9 and its old row must go. The design document and the change
    // without a document add no row. With "d0" new, the count stays 7 - 1 + 1 = 7.
    const std::vector<ChangeRow> batch{
        change("d1", R"({"a":9})"),        change("d3", R"({"a":3})"), change("d3", "", true),
        change("_design/q", R"({"a":0})"), change("nobody", ""),       change("d0", R"({"a":0})"),
    };
    build_index_rows(f.fields, f.rows, batch);
    EXPECT_EQ(ids_of(f.rows), (std::vector<std::string>{"dn", "dx", "d0", "d5", "d5b", "d1", "ds"}));
    build_index_rows(f.fields, f.rows, {});
    EXPECT_EQ(f.rows.size(), 7u);
}

TEST(IndexRows, EqualKeysOrderByIdAndKeysFollowTheFields) {
    std::vector<IndexRow> rows;
    const std::vector<SortEntry> fields{J(R"({"a":"desc"})"), J(R"("b.c")")};
    // All three share a = 1, so the "desc" of the first field has no say here. In "ab" the member
    // b is a string, so "b.c" leads nowhere and the key part is null, which sorts before 2.
    build_index_rows(fields, rows,
                     std::vector<ChangeRow>{change("b", R"({"a":1,"b":{"c":2}})"),
                                            change("a", R"({"a":1,"b":{"c":2}})"), change("ab", R"({"a":1,"b":"x"})")});
    EXPECT_EQ(ids_of(rows), (std::vector<std::string>{"ab", "a", "b"}));
    EXPECT_EQ(compact_json(boost::json::value(boost::json::array(rows[0].key.begin(), rows[0].key.end()))), "[1,null]");
}

TEST(IndexRows, RangeOfTheFirstField) {
    Fixture f;
    // The range gives candidates, not answers: a condition it cannot use, such as "$in" or one on
    // another field, leaves all rows in. Contradicting bounds (above 5 and below 3) must give an
    // empty range rather than a reversed one. Bounds follow the order across types, so "below 5"
    // includes the null rows and "above 100" still finds the string row "ds".
    const std::pair<std::string_view, std::vector<std::string>> cases[] = {
        {R"({"a":{"$gt":5,"$lt":3}})", {}},
        {R"({"a":{"$in":[1,2]}})", {"dn", "dx", "d1", "d3", "d5", "d5b", "ds"}},
        {R"({"a":{"$eq":5,"$gt":7}})", {}},
        {R"({"a":5})", {"d5", "d5b"}},
        {R"({"a":{"$eq":5}})", {"d5", "d5b"}},
        {R"({"a":null})", {"dn", "dx"}},
        {R"({"a":{"$lt":5}})", {"dn", "dx", "d1", "d3"}},
        {R"({"a":{"$lte":5}})", {"dn", "dx", "d1", "d3", "d5", "d5b"}},
        {R"({"a":{"$gte":3,"$lt":"a"}})", {"d3", "d5", "d5b"}},
        {R"({"a":{"$gt":3}})", {"d5", "d5b", "ds"}},
        {R"({"a":{}})", {"dn", "dx", "d1", "d3", "d5", "d5b", "ds"}},
        {R"({"b":1})", {"dn", "dx", "d1", "d3", "d5", "d5b", "ds"}},
        {R"({"a":{"$gt":100,"b":1}})", {"ds"}},
        {R"([1])", {"dn", "dx", "d1", "d3", "d5", "d5b", "ds"}},
    };
    for (const auto& [selector, ids] : cases) EXPECT_EQ(f.range(selector), ids) << selector;
    // Without an index field there is no key to search by, and the answer is empty even though
    // rows exist.
    EXPECT_TRUE(index_key_range({}, f.rows, J(R"({"a":1})")).empty());
    EXPECT_EQ(lower_bound_first_key({}, J("1")), 0u);
}

TEST(IndexRows, RangeLooksOnlyAtTheTopLevelMemberNamedLikeTheField) {
    std::vector<IndexRow> rows;
    const std::vector<SortEntry> fields{J(R"("a.b")")};
    build_index_rows(fields, rows,
                     std::vector<ChangeRow>{change("x", R"({"a":{"b":3}})"), change("y", R"({"a":{"b":4}})")});
    // The key is read by following the path a, b, but the selector member must be spelled "a.b" to
    // narrow the range. The nested spelling and the one inside "$and" give both rows: more to test
    // later, but no match lost.
    EXPECT_EQ(index_key_range(fields, rows, J(R"({"a.b":3})")), (std::vector<std::string>{"x"}));
    EXPECT_EQ(index_key_range(fields, rows, J(R"({"a":{"b":3}})")).size(), 2u);
    EXPECT_EQ(index_key_range(fields, rows, J(R"({"$and":[{"a.b":3}]})")).size(), 2u);
}

TEST(ChooseIndex, SmallestNameThenDesignDocument) {
    IndexMap indexes;
    auto add = [&](std::optional<std::string> ddoc, std::string name, std::string_view fields) {
        RegisteredIndex index;
        index.name = name;
        index.ddoc = ddoc;
        // The parsed array needs a name of its own, because the loop walks references into it.
        const auto entries = J(fields);
        for (const auto& f : entries.get_array()) index.fields.push_back(f);
        indexes.insert_or_assign(IndexKey{ddoc, name}, std::move(index));
    };
    add("_design/b", "b-idx", R"(["name"])");
    add("_design/z", "a-idx", R"([{"name":"desc"}])");
    add("_design/a", "a-idx-longer", R"(["name"])");
    // "0", "00" and "000" sort before the other names and would win if they were eligible. They
    // are passed over for an unknown direction, an empty field list and an entry with two members.
    add("_design/c", "0", R"([{"name":"up"}])");
    add("_design/d", "00", R"([])");
    add("_design/e", "000", R"([{"name":"asc","x":"asc"}])");
    const auto selector = J(R"({"name":"x","age":{"$gt":1}})");
    // The name decides before the design document: "a-idx" in "_design/z" beats "a-idx-longer" in
    // "_design/a".
    EXPECT_EQ(choose_index(indexes, selector), (IndexKey{"_design/z", "a-idx"}));
    add("_design/a", "a-idx", R"(["name"])");
    EXPECT_EQ(choose_index(indexes, selector), (IndexKey{"_design/a", "a-idx"}));
    // With equal names, an index without a design document comes first, as an empty optional
    // compares less than a filled one.
    add(std::nullopt, "a-idx", R"(["name"])");
    EXPECT_EQ(choose_index(indexes, selector), (IndexKey{std::nullopt, "a-idx"}));
    EXPECT_FALSE(choose_index(indexes, J(R"({"$and":[{"name":1}]})")));
    EXPECT_FALSE(choose_index(indexes, J("[]")));
    EXPECT_FALSE(choose_index(IndexMap{}, selector));
}

}  // namespace
}  // namespace dorvikdb
