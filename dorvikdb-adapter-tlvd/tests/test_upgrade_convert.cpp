// Planning the upgrade of an older file: metadata, attachment keys, counts, missing and old-revision
// attachments, body keys under several spellings and "_local/" documents moving out of `docs`.

#include "legacy_file_generator.hpp"
#include "plan.hpp"
#include "rev_data_key.hpp"

#include "dorvikdb/document.hpp"

#include <tlvd/testing/backends.hpp>

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace dorvikdb::upgrade {
namespace {

using testing::hash32;
using testing::legacy_body_json;
using testing::LegacyFile;
using testing::LegacyNode;
using testing::LegacyPath;

// Builds older files in memory with LegacyFile, has convert_records plan their upgrade and checks
// the plan: the new records, the key changes, the local documents to move and the figures of the
// report. store_of writes the described file to a store, and plan_of passes it on with the schema
// number that decides which writer is assumed. The plans are only inspected here, not carried out.
// PATH supplies the file name that the refusal messages quote, and those texts are compared
// closely because they tell the user what to do.
const std::filesystem::path PATH = "old.tlvd";

// Builds a new store on each call, so one LegacyFile can be planned several times, for instance
// under two schema numbers.
tlvd::KvDatabase store_of(const LegacyFile& file) {
    auto db = tlvd::KvDatabase::open_with_backend(std::make_unique<tlvd::testing::MemBackend>(), true,
                                                  tlvd::KvDatabaseBuilder());
    EXPECT_TRUE(db);
    auto written = file.write_to(*db);
    EXPECT_TRUE(written) << written.error();
    return std::move(*db);
}

// Schema 0 stands for a file written by dorvikdb 0.4; any other number marks the writer as a
// development build. This changes both the conversion and the wording of refusals.
std::expected<UpgradePlan, DbError> plan_of(const LegacyFile& file, uint32_t schema = 0) {
    return convert_records(store_of(file), PATH, schema, Writer{.dev_build = schema != 0});
}

// A tree of one revision at position 1 with no children, so that revision is both the leaf and the
// winner.
std::vector<LegacyPath> one_rev(const std::string& hash, bool deleted = false) {
    return {{1, LegacyNode{hash, "available", deleted, {}}}};
}

// Spells the revision that one_rev(hash32(seed)) puts in the tree. Both must use the same seed, or
// the body is stored under a revision the document does not have.
std::string rev1(uint64_t seed) { return "1-" + hash32(seed); }

TEST(UpgradeConvert, MetadataIsCarriedOverWithRecomputedCounts) {
    LegacyFile file(0);
    // The stored counts 100 and 50 are wrong on purpose, so that copying them would show.
    // update_seq is 9 although the highest document has 4, and it must be carried over as it
    // stands.
    file.meta_json(R"({"update_seq":9,"db_uuid":"u","schema":0,"purge_seq":4,"doc_count":100,"doc_del_count":50})")
        .meta_entry("security", R"({"admins":{}})")
        .doc("a", one_rev(hash32(1)), 1)
        .doc("b", one_rev(hash32(2)), 2)
        .doc("c", one_rev(hash32(3), true), 3)
        .doc("_local/x", one_rev(hash32(4)), 4);
    auto plan = plan_of(file);
    ASSERT_TRUE(plan) << plan.error().message();
    // The main record is left out of these entries, because it is carried separately in
    // plan->meta.
    EXPECT_EQ(plan->meta_entries, (std::vector<KeyBytes>{{"security", R"({"admins":{}})"}}));
    EXPECT_EQ(plan->meta.db_uuid, "u");
    EXPECT_EQ(plan->meta.update_seq, 9u);
    EXPECT_EQ(plan->meta.purge_seq, 4u);
    // The plan holds the new schema, while the report below keeps the number the file came with,
    // 0.
    EXPECT_EQ(plan->meta.schema, 2u);
    // "a" and "b" are live and "c" is deleted. "_local/x" counts in neither figure, because it
    // leaves docs.
    EXPECT_EQ(plan->meta.doc_count, 2u);
    EXPECT_EQ(plan->meta.doc_del_count, 1u);
    EXPECT_EQ(plan->report.doc_count, 2u);
    EXPECT_EQ(plan->report.doc_del_count, 1u);
    EXPECT_EQ(plan->report.format, FORMAT_DORVIKDB_0_4);
    EXPECT_EQ(plan->report.schema, 0u);
    // Nested records whose hashes need nothing stay as stored.
    EXPECT_TRUE(plan->doc_records.empty());
}

TEST(UpgradeConvert, MetadataProblemsAreRefused) {
    // The other entry is there to show that a metadata table with content is not enough: the main
    // record itself is required.
    auto missing = plan_of(LegacyFile(0).without_meta().meta_entry("other", "1"));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message(), "database error: missing metadata");
    auto not_json = plan_of(LegacyFile(0).meta_json("nope"));
    ASSERT_FALSE(not_json);
    // The text between the two checked parts is the detail of the decoding error, so only the
    // start and the end are compared.
    EXPECT_TRUE(not_json.error().message().starts_with(
        "database error: cannot upgrade old.tlvd: the metadata record cannot be decoded ("));
    EXPECT_TRUE(not_json.error().message().ends_with(
        "). Nothing was changed. Repair or remove that record with the dorvikdb version that wrote the file, then "
        "retry"));
}

TEST(UpgradeConvert, AttachmentKeysWithNulGetTheirDigestInOldFilesOnly) {
    LegacyFile file(0);
    // The lengths are given because the keys hold a NUL, at which a plain C string would end.
    // "md5-x" has none and must keep its key.
    file.attachment(std::string("doc\0a", 5), "same")
        .attachment(std::string("doc\0b", 5), "same")
        .attachment("md5-x", "y");
    auto plan = plan_of(file);
    ASSERT_TRUE(plan) << plan.error().message();
    const std::string digest = attachment_digest("same");
    // Both old keys hold the same bytes and so get the same digest. Each still needs its own
    // entry, since each old key has to be replaced.
    EXPECT_EQ(plan->attachment_renames,
              (std::vector<std::pair<std::string, std::string>>{{std::string("doc\0a", 5), digest},
                                                                {std::string("doc\0b", 5), digest}}));
    EXPECT_EQ(plan->report.rekeyed_attachments, 2u);

    // The same file read as one from a development build: keys with a NUL are left as they are.
    auto dev = plan_of(file, 1);
    ASSERT_TRUE(dev);
    EXPECT_TRUE(dev->attachment_renames.empty());
    EXPECT_EQ(dev->report.rekeyed_attachments, 0u);
}

TEST(UpgradeConvert, MissingAttachmentsAreCountedPerReferenceAndListedFirstFifty) {
    LegacyFile file(0);
    for (int i = 0; i < 60; ++i) {
        // Two digits make the order of the ids that of the numbers, which the check of the first
        // and last listed document relies on.
        const std::string id = fmt::format("doc{:02}", i);
        file.doc(id, one_rev(hash32(i)), i + 1)
            .body(id, rev1(i), legacy_body_json("{}", false, {{"a", "md5-gone"}, {"b", "md5-gone-too"}}));
    }
    // A reference satisfied by a renamed old key is present.
    file.attachment(std::string("k\0x", 3), "bytes");
    // The digest is not a key of the old file; it appears only once "k\0x" is renamed. Checking
    // against the old keys alone would give 121 references in 61 documents.
    file.doc("zz", one_rev(hash32(99)), 99)
        .body("zz", rev1(99), legacy_body_json("{}", false, {{"a", attachment_digest("bytes")}}));
    auto plan = plan_of(file);
    ASSERT_TRUE(plan) << plan.error().message();
    // 60 documents with two absent attachments each make 120 references. The second figure counts
    // documents, not the two distinct digests, and goes on past the 50 that are listed.
    EXPECT_EQ(plan->report.missing_attachment_refs, 120u);
    EXPECT_EQ(plan->report.missing_attachment_count, 60u);
    ASSERT_EQ(plan->report.missing_attachment_docs.size(), 50u);
    EXPECT_EQ(plan->report.missing_attachment_docs.front(), "doc00");
    EXPECT_EQ(plan->report.missing_attachment_docs.back(), "doc49");
}

TEST(UpgradeConvert, AttachmentsOnlyOldRevisionsReferenceAreReported) {
    // a: 1-x (inner, references "old") -> 2-y (leaf). b: leaf references "shared", a's inner revision too.
    const std::string x = hash32(1), y = hash32(2), z = hash32(3);
    // Both documents use the same hash for their first revision. Their bodies stay apart because
    // the body key starts with the document id.
    LegacyFile file(0);
    file.attachment("md5-old", "1").attachment("md5-shared", "2");
    file.doc("a", {{1, LegacyNode{x, "available", false, {LegacyNode{y, "available", false, {}}}}}}, 1)
        .body("a", "1-" + x, legacy_body_json("{}", false, {{"f", "md5-old"}, {"g", "md5-shared"}}))
        .body("a", "2-" + y, legacy_body_json("{}"));
    file.doc("b", {{1, LegacyNode{x, "available", false, {LegacyNode{z, "available", false, {}}}}}}, 2)
        .body("b", "1-" + x, legacy_body_json("{}", false, {{"g", "md5-shared"}}))
        .body("b", "2-" + z, legacy_body_json("{}", false, {{"g", "md5-shared"}}));
    auto plan = plan_of(file);
    ASSERT_TRUE(plan) << plan.error().message();
    // The two inner bodies are revision 1 of "a" and revision 1 of "b"; the leaf bodies are not
    // counted.
    EXPECT_EQ(plan->report.non_leaf_bodies, 2u);
    // "md5-old" is named by an inner revision alone. "md5-shared" is also named by the leaf of
    // "b", so it does not count as an attachment of old revisions, not even for "a".
    EXPECT_EQ(plan->report.old_revision_attachment_count, 1u);
    EXPECT_EQ(plan->report.old_revision_attachment_docs, std::vector<std::string>{"a"});
}

TEST(UpgradeConvert, CapitalisedRevisionsRewriteTheRecordAndReKeyTheBody) {
    // One hash in two spellings. The new format uses the small letters, so both the tree and the
    // body key have to change.
    const std::string upper = hash32(7, true), lower = hash32(7);
    LegacyFile file(0);
    file.doc("d", one_rev(upper), 5).body("d", "1-" + upper, legacy_body_json(R"({"v":1})"));
    auto plan = plan_of(file);
    ASSERT_TRUE(plan) << plan.error().message();
    ASSERT_EQ(plan->doc_records.size(), 1u);
    EXPECT_EQ(plan->doc_records[0].first, "d");
    // The rewritten record must name the new spelling, or the body would no longer be found under
    // the revision in the tree.
    EXPECT_NE(plan->doc_records[0].second.find(lower), std::string::npos);
    EXPECT_EQ(plan->report.respelled_revisions, 1u);
    ASSERT_EQ(plan->rev_data_renames.size(), 1u);
    const auto& change = plan->rev_data_renames[0];
    EXPECT_EQ(change.old_key, rev_data_key("d", "1-" + upper));
    EXPECT_EQ(change.new_key, rev_data_key("d", "1-" + lower));
    // The old key differs from the new one, so it must be removed as well, or the body would be
    // stored twice.
    EXPECT_EQ(change.remove_keys, std::vector<std::string>{change.old_key});
    // A collision needs bodies under both spellings; here there is just one.
    EXPECT_EQ(plan->report.spelling_collisions, 0u);
}

TEST(UpgradeConvert, BodiesUnderTwoSpellingsKeepTheBestAndReportRealDifferences) {
    const std::string upper = hash32(7, true), lower = hash32(7);
    const std::string upper_key = rev_data_key("d", "1-" + upper), lower_key = rev_data_key("d", "1-" + lower);
    struct Case {
        std::string name;
        // Tells whether the document has a record. With one, the tree decides which spelling is
        // kept.
        bool record;
        std::string upper_body, lower_body;
        // Whether the two bodies count as different content.
        bool conflict;
    };
    // Bodies are compared by their decoded content, so member order and spaces make no difference,
    // while 1 and 1.0 do. A body that cannot be decoded cannot be shown to be equal and is
    // reported as a conflict.
    const Case cases[] = {
        {"same bytes", true, legacy_body_json(R"({"a":1,"b":2})"), legacy_body_json(R"({"a":1,"b":2})"), false},
        {"member order", true, legacy_body_json(R"({"a":1,"b":2})"), legacy_body_json(R"({"b":2, "a":1})"), false},
        {"1 against 1.0", true, legacy_body_json(R"({"a":1})"), legacy_body_json(R"({"a":1.0})"), true},
        {"undecodable", true, legacy_body_json(R"({"a":1})"), "{oops", true},
        {"no record", false, legacy_body_json(R"({"a":1})"), legacy_body_json(R"({"a":2})"), true},
    };
    for (const auto& c : cases) {
        LegacyFile file(0);
        if (c.record) file.doc("d", one_rev(upper), 1);  // the tree knows only the capitalised live leaf
        // Two separate rows whose keys become the same once the revision is respelled, so only one
        // body can stay.
        file.body("d", "1-" + upper, c.upper_body).body("d", "1-" + lower, c.lower_body);
        auto plan = plan_of(file);
        ASSERT_TRUE(plan) << c.name << ": " << plan.error().message();
        ASSERT_EQ(plan->rev_data_renames.size(), 1u) << c.name;
        const auto& change = plan->rev_data_renames[0];
        EXPECT_EQ(change.new_key, lower_key) << c.name;
        // The body kept is the one under the spelling the tree names. Without a record it is the
        // one that already has the new spelling.
        EXPECT_EQ(change.old_key, c.record ? upper_key : lower_key) << c.name;
        // The capitalised key goes in both cases. The other key is the target itself and must not
        // be listed for removal.
        EXPECT_EQ(change.remove_keys, std::vector<std::string>{upper_key}) << c.name;
        // Counted even when the bodies are equal; whether content is lost is told by
        // body_conflicts alone.
        EXPECT_EQ(plan->report.spelling_collisions, 1u) << c.name;
        if (c.conflict) {
            // The revision of the body given up comes first and that of the body kept second, so
            // the two change places when there is no record.
            const BodyConflict expected = c.record ? BodyConflict{"d", "1-" + lower, "1-" + upper}
                                                   : BodyConflict{"d", "1-" + upper, "1-" + lower};
            EXPECT_EQ(plan->report.body_conflicts, std::vector<BodyConflict>{expected}) << c.name;
        } else {
            EXPECT_TRUE(plan->report.body_conflicts.empty()) << c.name;
        }
    }
}

TEST(UpgradeConvert, UndecodableDocumentRecordIsRefusedNamingIt) {
    // The tree node has only a position, so the record cannot be decoded. The line break in the id
    // checks that the message shows it escaped and stays on one line.
    auto plan = plan_of(LegacyFile(0).doc_bytes("bad\nid", R"({"rev_tree":[{"pos":1}],"seq":1})"));
    ASSERT_FALSE(plan);
    EXPECT_TRUE(plan.error().message().starts_with(
        "database error: cannot upgrade old.tlvd: the record of document \"bad\\nid\" cannot be decoded (database "
        "error: corrupt document record: "))
        << plan.error().message();
}

// ---- "_local/" documents ---------------------------------------------------------------------------------

TEST(UpgradeConvert, LiveLocalDocumentMovesWithItsWinnerBody) {
    // The tree forks at h1: one branch runs over h2 to h3, the other ends at other. The leaves are
    // thus 3-h3 and 2-other, and the longer branch wins.
    const std::string h1 = hash32(1), h2 = hash32(2), h3 = hash32(3), other = hash32(4);
    LegacyFile file(0);
    file.doc("_local/cfg",
             {{1,
               LegacyNode{h1,
                          "available",
                          false,
                          {LegacyNode{h2, "available", false, {LegacyNode{h3, "available", false, {}}}},
                           LegacyNode{other, "available", false, {}}}}}},
             7)
        .body("_local/cfg", "3-" + h3, legacy_body_json(R"({"_id":"_local/cfg","a":1})", false, {{"att", "md5-q"}}))
        .body("_local/cfg", "1-" + h1, legacy_body_json("{}"))
        .change(7, "_local/cfg");
    auto plan = plan_of(file);
    ASSERT_TRUE(plan) << plan.error().message();
    ASSERT_EQ(plan->local_moves.size(), 1u);
    const auto& move = plan->local_moves[0];
    EXPECT_EQ(move.doc_key, "_local/cfg");
    // The log entry at 7 names this document, so it has to go together with the record.
    EXPECT_EQ(move.seq, 7u);
    // Both stored bodies are listed, not just the winner's, because none of them may stay behind
    // once the document has left docs.
    EXPECT_EQ(move.rev_data_keys.size(), 2u);
    ASSERT_TRUE(move.local_doc);
    // The key loses "_local/". The revision becomes 0-3 from the winner's position 3, and the old
    // "_id" and the attachment do not go into the new body.
    EXPECT_EQ(*move.local_doc, (KeyBytes{"cfg", R"({"_rev":"0-3","a":1})"}));
    EXPECT_EQ(plan->report.local_docs_converted, 1u);
    // The losing leaf 2-other is the one conflict, since a local document has room for a single
    // revision.
    EXPECT_EQ(plan->report.local_conflicts_dropped, 1u);
    EXPECT_EQ(plan->report.local_attachments_dropped, 1u);
    EXPECT_EQ(plan->report.doc_count, 0u);
    // Its bodies are left to the move, not re-keyed or counted.
    EXPECT_EQ(plan->report.non_leaf_bodies, 0u);
}

TEST(UpgradeConvert, LocalDocumentEdgeCases) {
    const std::string h = hash32(1);
    {  // No body, or a body that is no object: only "_rev".
        auto plan = plan_of(LegacyFile(0)
                                .doc("_local/a", one_rev(h), 1)
                                .doc("_local/b", one_rev(h), 2)
                                .body("_local/b", "1-" + h, legacy_body_json("[1,2]")));
        ASSERT_TRUE(plan) << plan.error().message();
        ASSERT_EQ(plan->local_moves.size(), 2u);
        // Position 1 gives "0-1". A document without a usable body still moves, so that it does
        // not vanish without notice.
        for (const auto& move : plan->local_moves) EXPECT_EQ(move.local_doc->second, R"({"_rev":"0-1"})");
    }
    {  // Deleted winner: dropped, also beside a put_local document of the same name; another's change stays.
        auto plan =
            plan_of(LegacyFile(0).doc("_local/x", one_rev(h, true), 3).change(3, "someone-else").local("x", "{}"));
        ASSERT_TRUE(plan) << plan.error().message();
        ASSERT_EQ(plan->local_moves.size(), 1u);
        // Nothing is written for a deleted winner, so the existing local document "x" is not in
        // its way. A live one of that name is refused, as the next test shows.
        EXPECT_FALSE(plan->local_moves[0].local_doc);
        // The entry at 3 names another document, so the move must not claim it.
        EXPECT_FALSE(plan->local_moves[0].seq);
        EXPECT_EQ(plan->report.local_docs_dropped, 1u);
    }
}

TEST(UpgradeConvert, LocalDocumentsThatCannotMoveAreRefusedNamingTheWriter) {
    const std::string h = hash32(1);
    // The id is nothing but the prefix, which leaves an empty name once the prefix is taken off.
    const LegacyFile empty_name = LegacyFile(0).doc("_local/", one_rev(h), 1);
    // Both documents would end up under the local name "x", and choosing one would lose the other.
    const LegacyFile collision = LegacyFile(0).doc("_local/x", one_rev(h), 1).local("x", "{}");
    struct Case {
        // A pointer, so that one file can stand in several cases with different schema numbers;
        // the files above outlive the table.
        const LegacyFile* file;
        uint32_t schema;
        std::string text;
    };
    const Case cases[] = {
        {&empty_name, 0,
         "cannot upgrade old.tlvd: it holds a document with the id \"_local/\", a local document with an empty name, "
         "which dorvikdb 0.5 cannot read or write. Nothing was changed. Copy its contents if you need them, delete it "
         "with dorvikdb 0.4, then retry"},
        {&empty_name, 1,
         "cannot upgrade old.tlvd: it holds a document with the id \"_local/\", a local document with an empty name, "
         "which dorvikdb 0.5 cannot read or write. Nothing was changed. Copy its contents if you need them, delete it "
         "with the dorvikdb development build that wrote the file, then retry"},
        {&collision, 0,
         "cannot upgrade old.tlvd: the document \"_local/x\" and the local document \"x\" (written with put_local) "
         "are distinct in dorvikdb 0.4 but the same document in 0.5. Nothing was changed. Remove one of them with "
         "dorvikdb 0.4, then retry"},
        {&collision, 2,
         "cannot upgrade old.tlvd: the document \"_local/x\" and the local document \"x\" (written with put_local) "
         "are distinct in the development build that wrote the file but the same document in 0.5. Nothing was "
         "changed. Remove one of them with the dorvikdb development build that wrote the file, then retry"},
    };
    for (const auto& c : cases) {
        auto plan = plan_of(*c.file, c.schema);
        ASSERT_FALSE(plan);
        // The whole text is compared, as it names the ids and the program to use: dorvikdb 0.4 for
        // schema 0, the development build for 1 and 2.
        EXPECT_EQ(plan.error().message(), "database error: " + c.text);
    }
}

}  // namespace
}  // namespace dorvikdb::upgrade
