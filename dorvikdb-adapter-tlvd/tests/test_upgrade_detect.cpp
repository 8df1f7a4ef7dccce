// Opening a file: new, current, older, newer and foreign files told apart, and no refusal writing a byte.

#include "detect.hpp"
#include "driver.hpp"
#include "legacy_file_generator.hpp"

#include "readers.hpp"
#include "tables.hpp"

#include "dorvikdb/adapter_tlvd/adapter.hpp"
#include "dorvikdb/adapter_tlvd/upgrade.hpp"

#include <gtest/gtest.h>

namespace dorvikdb {
namespace {

using testing::file_bytes;
using testing::LegacyFile;
using testing::ScratchDir;

// Refusal texts are compared by their endings, so a change to this wording in the library shows up
// here as a failed comparison.
constexpr std::string_view NOT_MODIFIED_END = "; the file was not modified";
constexpr std::string_view NEWER_END = "; open it with a newer dorvikdb (the file was not modified)";

// Opens with plain tlvd instead of open_checked, so the listing shows what is on disk without
// running the format check first. The names are compared directly with sorted vectors, so an
// expected list must be sorted too.
std::vector<std::string> tables_of(const std::filesystem::path& path) {
    auto db = tlvd::KvDatabase::create(path);
    EXPECT_TRUE(db);
    auto txn = db->begin_read();
    return *txn->list_tables();
}

// Takes an open database, not a path, so a test can read the record through the handle that
// open_checked returned.
MetaRecord meta_of(const tlvd::KvDatabase& db) {
    auto txn = db.begin_read();
    auto table = txn->open_table_str(META_TABLE);
    return *read_meta_record(*table);
}

// A current file with the given metadata record and without the named tables.
void write_current(const std::filesystem::path& path, const MetaRecord& meta, std::set<std::string_view> skip = {}) {
    // Built directly on tlvd, not through open_checked, so a test can leave out tables or store a
    // schema number that a normal open would not produce.
    auto db = tlvd::KvDatabase::create(path);
    auto txn = db->begin_write();
    for (const auto name : upgrade::CURRENT_FORMAT_TABLES) {
        if (skip.contains(name)) continue;
        if (name == FORMAT_TABLE) {
            // The marker is the presence of FORMAT_KEY. Its value is empty, so readers must test
            // whether the key exists, not what it holds.
            auto marker = open_marker_table(*txn);
            ASSERT_TRUE(marker->insert(tlvd::Key(FORMAT_KEY), std::string_view()));
        } else if (name == CHANGES_TABLE) {
            // The changes table has sequence numbers as keys and needs its own open call. Opening
            // a table in a write transaction creates it, so closing it at once leaves an empty
            // table behind.
            txn->close_table(*txn->open_table_seq(name));
        } else {
            auto table = txn->open_table_str(name);
            // Only the metadata table receives a record; the remaining string-keyed tables are
            // created empty.
            if (name == META_TABLE) {
                ASSERT_TRUE(write_meta_record(*table, meta));
            }
        }
    }
    ASSERT_TRUE(txn->commit());
}

// Opens and expects a refusal that leaves the file's bytes as they were.
DbError refused_unchanged(const std::filesystem::path& path, const UpgradePolicy& policy = UpgradePolicy::refuse()) {
    // The whole file is read before the open, so even a commit that altered nothing but
    // bookkeeping bytes would be noticed.
    const std::string before = file_bytes(path);
    auto opened = open_checked(path, policy);
    EXPECT_FALSE(opened);
    EXPECT_EQ(file_bytes(path), before) << "a refusal wrote to the file";
    return opened ? DbError::database("opened") : opened.error();
}

TEST(UpgradeDetect, MissingFileIsCreatedWithSevenTablesMarkerAndSchema2) {
    ScratchDir dir;
    const auto path = dir / "new.tlvd";
    {
        // Refuse does not stop the creation of a new file: there is no old data to upgrade, so the
        // open succeeds and carries no report. The enclosing block closes the database before
        // tables_of opens the same path again.
        auto opened = open_checked(path, UpgradePolicy::refuse());
        ASSERT_TRUE(opened) << opened.error().message();
        EXPECT_FALSE(opened->report);
        EXPECT_EQ(meta_of(opened->db).schema, 2u);
        auto txn = opened->db.begin_read();
        auto marker = open_marker_table(*txn);
        ASSERT_TRUE(marker);
        // The dereference unwraps the read result; what is tested is the optional inside it,
        // meaning that the key is present.
        EXPECT_TRUE(*marker->get(tlvd::Key(FORMAT_KEY)));
    }
    auto tables = tables_of(path);
    std::vector<std::string> expected(std::begin(upgrade::CURRENT_FORMAT_TABLES),
                                      std::end(upgrade::CURRENT_FORMAT_TABLES));
    // CURRENT_FORMAT_TABLES need not be in alphabetical order, whereas the listing is compared as
    // a sorted one.
    std::ranges::sort(expected);
    EXPECT_EQ(tables, expected);
}

TEST(UpgradeDetect, ForeignFileIsRefusedNamingItsTables) {
    ScratchDir dir;
    const auto path = dir / "foreign.tlvd";
    {
        auto db = tlvd::KvDatabase::create(path);
        auto txn = db->begin_write();
        // "b" is created before "a", yet the message must say "a, b": the refusal names tables in
        // sorted order, not in order of creation.
        txn->close_table(*txn->open_table_str("b"));
        txn->close_table(*txn->open_table_str("a"));
        ASSERT_TRUE(txn->commit());
    }
    const DbError error = refused_unchanged(path);
    EXPECT_EQ(error.message(),
              "database error: " + path.string() + ": not a dorvikdb database (tables: a, b)" +
                  std::string(NOT_MODIFIED_END));
    // Also shows that none of dorvikdb's own tables were added to the foreign file.
    EXPECT_EQ(tables_of(path), (std::vector<std::string>{"a", "b"}));
}

TEST(UpgradeDetect, CurrentFileGetsMissingTablesAndKeepsItsMetadata) {
    ScratchDir dir;
    const auto path = dir / "current.tlvd";
    MetaRecord meta = MetaRecord::fresh().value();
    // Values that differ from a fresh record, so an open that rewrote the metadata while adding
    // the missing table would be caught.
    meta.update_seq = 7;
    meta.doc_count = 3;
    write_current(path, meta, {"attachments"});
    // Adding a missing table to a current file is not an upgrade, so it goes ahead even under
    // Refuse.
    auto opened = open_checked(path, UpgradePolicy::refuse());
    ASSERT_TRUE(opened) << opened.error().message();
    EXPECT_EQ(meta_of(opened->db), meta);
    auto txn = opened->db.begin_read();
    EXPECT_TRUE(txn->open_table_str(ATTACHMENTS_TABLE));
}

TEST(UpgradeDetect, CompleteCurrentFileOpensWithoutWriting) {
    ScratchDir dir;
    const auto path = dir / "current.tlvd";
    write_current(path, MetaRecord::fresh().value());
    // Returns the transaction id seen right after an open. The database is local to the lambda, so
    // it is closed before the next call opens the same file.
    const auto last_commit = [&](auto open) {
        auto db = open();
        return db.begin_read()->transaction_id();
    };
    const uint64_t plain = last_commit([&] { return std::move(*tlvd::KvDatabase::create(path)); });
    const uint64_t checked = last_commit([&] { return std::move(open_checked(path, UpgradePolicy::refuse())->db); });
    // A commit inside open_checked would raise the id above the one seen after a plain tlvd open.
    EXPECT_EQ(checked, plain);
}

TEST(UpgradeDetect, NewerSchemasAreRefusedUnchanged) {
    // 3 is the first schema above the supported 2, and 9 is further away; both must give the same
    // text with their own number in it.
    for (const uint32_t schema : {3u, 9u}) {
        ScratchDir dir;
        const auto current = dir / "current.tlvd";
        MetaRecord meta = MetaRecord::fresh().value();
        meta.schema = schema;
        write_current(current, meta);
        const std::string tail = ": on-disk schema version " + std::to_string(schema) +
            " is newer than the 2 this version of dorvikdb supports" + std::string(NEWER_END);
        EXPECT_EQ(refused_unchanged(current).message(), "database error: " + current.string() + tail);

        const auto legacy = dir / "legacy.tlvd";
        ASSERT_TRUE(LegacyFile(schema).write(legacy));
        // Permission to upgrade does not help here: a newer schema is refused under WithBackup
        // too, and before any backup is made.
        EXPECT_EQ(refused_unchanged(legacy, UpgradePolicy::with_backup()).message(),
                  "database error: " + legacy.string() + tail);
        EXPECT_FALSE(std::filesystem::exists(upgrade::append_to_path(legacy, ".dorvikdb-0.5-pre.bak")));
    }
}

TEST(UpgradeDetect, BrokenLayoutsAreRefusedWithTheirTexts) {
    ScratchDir dir;
    struct Case {
        std::string name;
        std::function<void(const std::filesystem::path&)> make;
        std::string tail;
    };
    // Each case pairs a way to build a broken file with the start of the expected text after the
    // path. Tails ending in "(" stop there because variable detail follows.
    const std::vector<Case> cases = {
        {"no-meta", [](const auto& p) { ASSERT_TRUE(LegacyFile(0).without_meta().meta_entry("x", "1").write(p)); },
         ": not a dorvikdb database (its metadata table has no metadata record)" + std::string(NOT_MODIFIED_END)},
        {"meta-not-json", [](const auto& p) { ASSERT_TRUE(LegacyFile(0).meta_json("not json").write(p)); },
         ": the metadata record cannot be decoded ("},
        {"metadata-u64",
         [](const auto& p) {
             // A table with the old layout's name but sequence-number keys, so recognising the
             // name alone is not enough to accept the file.
             auto db = tlvd::KvDatabase::create(p);
             auto txn = db->begin_write();
             txn->close_table(*txn->open_table_seq("metadata"));
             ASSERT_TRUE(txn->commit());
         },
         ": written in an on-disk format this version of dorvikdb does not know ("},
        {"marker-without-meta", [](const auto& p) { write_current(p, MetaRecord::fresh().value(), {"dorvikdb_meta"}); },
         ": the dorvikdb metadata is missing or unreadable ("},
    };
    for (const auto& c : cases) {
        const auto path = dir / c.name;
        c.make(path);
        const std::string text = refused_unchanged(path).message();
        EXPECT_TRUE(text.starts_with("database error: " + path.string() + c.tail)) << c.name << ": " << text;
        // Two endings are accepted because some refusals put the promise inside the closing
        // parenthesis and others append it after a semicolon.
        EXPECT_TRUE(text.ends_with("the file was not modified)") || text.ends_with(NOT_MODIFIED_END)) << text;
    }
}

TEST(UpgradeDetect, OldFileNeedsAskingDevelopmentBuildFileIsUpgradedUnasked) {
    ScratchDir dir;
    const auto old_file = dir / "alldata.tlvd";
    ASSERT_TRUE(LegacyFile(0).write(old_file));
    const DbError error = refused_unchanged(old_file);
    EXPECT_EQ(error.kind(), DbErrorKind::NeedsUpgrade);
    // The detail holds the bare path, so a caller can use it without parsing the message.
    EXPECT_EQ(error.detail(), old_file.string());
    EXPECT_TRUE(error.message().find("dorvikdb migrate " + old_file.string() + ". Each writes") != std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(dir / "alldata.tlvd.dorvikdb-0.4.bak"));

    // Retries the very file that was refused above; only the policy differs.
    auto upgraded = open_checked(old_file, UpgradePolicy::with_backup());
    ASSERT_TRUE(upgraded) << upgraded.error().message();
    ASSERT_TRUE(upgraded->report);
    EXPECT_TRUE(upgraded->report->upgraded);
    EXPECT_EQ(upgraded->report->backup, dir / "alldata.tlvd.dorvikdb-0.4.bak");
    EXPECT_TRUE(std::filesystem::exists(dir / "alldata.tlvd.dorvikdb-0.4.bak"));
    EXPECT_EQ(meta_of(upgraded->db).schema, 2u);

    // Development files are upgraded even under Refuse, but still get a backup, with a suffix of
    // their own. Schema 2 matters: it equals the current number, so the old layout has to be
    // recognised by more than the schema.
    for (const uint32_t schema : {1u, 2u}) {
        const auto dev_file = dir / ("dev" + std::to_string(schema) + ".tlvd");
        ASSERT_TRUE(LegacyFile(schema).write(dev_file));
        auto opened = open_checked(dev_file, UpgradePolicy::refuse());
        ASSERT_TRUE(opened) << opened.error().message();
        ASSERT_TRUE(opened->report);
        EXPECT_EQ(opened->report->format, FORMAT_DEVELOPMENT_BUILD);
        EXPECT_TRUE(std::filesystem::exists(upgrade::append_to_path(dev_file, ".dorvikdb-0.5-pre.bak")));
    }
}

}  // namespace
}  // namespace dorvikdb

namespace dorvikdb {
namespace {

TEST(UpgradeDetect, AdapterOpenRunsTheCheckAndKeepsTheReport) {
    ScratchDir dir;
    const auto path = dir / "alldata.tlvd";
    ASSERT_TRUE(LegacyFile(0).write(path));
    // No upgrade policy is given, so this also pins the default: an old file is refused, not
    // converted silently.
    auto refused = TlvdAdapter::open_with(path, "alldata", OpenOptions{.inline_bodies = true});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind(), DbErrorKind::NeedsUpgrade);

    auto opened = TlvdAdapter::open_with(path, "alldata",
                                         OpenOptions{.inline_bodies = true, .upgrade = UpgradePolicy::with_backup()});
    ASSERT_TRUE(opened) << opened.error().message();
    ASSERT_TRUE(opened->upgrade_report());
    EXPECT_TRUE(opened->upgrade_report()->upgraded);

    // other.tlvd does not exist, yet the error is BadRequest: the Refuse policy is rejected before
    // the file is looked for.
    auto again = TlvdAdapter::upgrade(dir / "other.tlvd", UpgradePolicy::refuse());
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().kind(), DbErrorKind::BadRequest);
}

}  // namespace
}  // namespace dorvikdb
