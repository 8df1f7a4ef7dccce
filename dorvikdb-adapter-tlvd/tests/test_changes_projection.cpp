// A changes read that names the members its caller reads, and the conflicts found without building the
// tree: every row must show what the whole read shows, member for member.
#include "test_ops_support.hpp"

#include <string>
#include <vector>

using namespace ops_test;

namespace {

// Writes seven small documents to a fresh database, then reads its change log in several ways and
// compares the answers. One test takes an unprojected read as the reference and checks every
// projected read against it, row by row; the other checks which revisions are reported as
// conflicts and as leaves. The seeded ids, bodies and hashes are shared by both tests, so changing
// one can shift the expected row count or winner.
const std::string HASH_A(32, 'a');
const std::string HASH_B(32, 'b');
const std::string HASH_C(32, 'c');

class ChangesProjection : public AdapterTest {
protected:
    void SetUp() override {
        // The first four bodies vary what a projection can meet in db_name: a text, a number, no
        // such member, and an object lying between two other members.
        put(R"({"_id":"text","db_name":"orders","n":1})");
        put(R"({"_id":"number","db_name":5})");
        put(R"({"_id":"absent","other":"x"})");
        put(R"({"_id":"nested","a":1,"db_name":{"a":[1,2]},"z":true})");
        const std::string rev = put(R"({"_id":"gone","db_name":"orders"})");
        // The deletion carries a body of its own, so a deleted row also has a db_name to project.
        put(R"({"_id":"gone","_rev":")" + rev + R"(","_deleted":true,"db_name":"orders"})");
        // Two live roots: a conflict. A live root beside a deleted one: none.
        write({replicated("split", "1-" + HASH_A, R"({"db_name":"kitchen_tickets"})"),
               replicated("split", "1-" + HASH_B, R"({"db_name":"other"})")},
              false);
        write({replicated("healed", "1-" + HASH_C, R"({"db_name":"tables"})"),
               replicated("healed", "1-" + HASH_A, "{}", true)},
              false);
    }

    ChangesResponse read(ChangesQuery query) {
        auto got = run(db().changes(std::move(query)));
        // Throws because gtest's ASSERT macros only work in functions returning void, and this one
        // returns the response.
        if (!got) throw std::runtime_error(got.error().message());
        return std::move(*got);
    }

    // Builds the expected projection from a whole document. A name the document lacks is skipped,
    // not set to null, so {"missing"} yields an empty object. The caller must check that doc holds
    // a value first.
    static boost::json::value pick(const std::optional<boost::json::value>& doc,
                                   const std::vector<std::string>& names) {
        boost::json::object out;
        for (const auto& name : names) {
            if (const auto* value = doc->as_object().if_contains(name)) out.emplace(name, *value);
        }
        return out;
    }
};

TEST_F(ChangesProjection, AProjectedRowShowsTheWholeReadsMembersForEveryKindOfDocument) {
    // For "nested", the second list asks for z before db_name, the reverse of the written order,
    // and its n is absent there.
    const std::vector<std::vector<std::string>> projections = {
        {"db_name"}, {"z", "db_name", "n"}, {"_id", "db_name"}, {"_deleted", "_rev"}, {"missing"}};
    for (const bool conflicts : {false, true}) {
        const auto whole = read({.include_docs = true, .conflicts = conflicts});
        // One row per document, not per write: "gone" is written twice and "split" and "healed"
        // have two revisions each, yet each counts once.
        ASSERT_EQ(whole.results.size(), 7u);
        for (const auto& names : projections) {
            const auto projected = read({.include_docs = true, .conflicts = conflicts, .doc_members = names});
            // Asserted, not expected, because the loop below indexes both lists with the same i.
            ASSERT_EQ(projected.results.size(), whole.results.size());
            EXPECT_EQ(projected.last_seq, whole.last_seq);
            for (size_t i = 0; i < whole.results.size(); ++i) {
                const auto& w = whole.results[i];
                const auto& p = projected.results[i];
                SCOPED_TRACE(w.id + " projected on " + names.front());
                EXPECT_EQ(p.seq, w.seq);
                EXPECT_EQ(p.id, w.id);
                EXPECT_EQ(p.deleted, w.deleted);
                EXPECT_EQ(p.conflicts, w.conflicts);
                ASSERT_EQ(p.changes.size(), w.changes.size());
                EXPECT_EQ(p.changes[0].rev, w.changes[0].rev);
                // Deleted rows must carry a document too, and pick dereferences it on the next
                // line.
                ASSERT_TRUE(w.doc && p.doc);
                EXPECT_EQ(text(*p.doc), text(pick(w.doc, names)));
            }
        }
    }
}

TEST_F(ChangesProjection, ConflictsAreListedOnlyForTwoLiveLeavesAndTheLeavesStayComplete) {
    const auto rows = read({.conflicts = true}).results;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.id);
        if (row.id == "split") {
            // The higher hash wins; the other live root is the conflict.
            EXPECT_EQ(row.changes.at(0).rev, "1-" + HASH_B);
            EXPECT_EQ(row.conflicts, std::vector<std::string>{"1-" + HASH_A});
        } else {
            // The field must be unset, which is different from an empty list.
            EXPECT_EQ(row.conflicts, std::nullopt) << "a deleted leaf is no conflict";
        }
    }
    const auto leaves = read({.conflicts = true, .all_leaves = true}).results;
    for (const auto& row : leaves) {
        if (row.id == "split" || row.id == "healed") {
            // Unlike conflicts, the leaf list includes deleted leaves, so "healed" shows two here.
            EXPECT_EQ(row.changes.size(), 2u) << row.id;
        }
        if (row.id == "healed") {
            EXPECT_EQ(row.changes.at(0).rev, "1-" + HASH_C) << "the live leaf wins";
        }
    }
}

}  // namespace
