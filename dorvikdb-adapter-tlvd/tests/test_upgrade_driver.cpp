// The upgrade of whole files: policies, the verified backup and its failure paths, the one commit, and what
// each failure leaves of the database, the backup and its temporary file.

#include "driver.hpp"
#include "legacy_file_generator.hpp"
#include "table_copy.hpp"

#include "detect.hpp"
#include "readers.hpp"
#include "tables.hpp"

#include "dorvikdb/document.hpp"

#include <tlvd/testing/backends.hpp>

#include <gtest/gtest.h>

#include <fstream>

namespace dorvikdb::upgrade {
namespace {

using testing::file_bytes;
using testing::hash32;
using testing::legacy_body_json;
using testing::LegacyFile;
using testing::LegacyNode;
using testing::ScratchDir;

// An old file with something for every conversion.
LegacyFile rich_old_file() {
    // The capitalised hash forces a respelling: revision "1-" plus this text must end up under its
    // lower-case form.
    const std::string upper = hash32(1, true);
    LegacyFile file(0);
    // "doc" covers revision respelling and attachment re-keying, and "_local/cfg" covers the move
    // to local_docs. Each document's sequence number matches its change entry, 2 and 3. The
    // attachment key contains a NUL byte, so its length 5 is passed explicitly; without it the
    // string would end after "doc".
    file.meta_entry("security", R"({"admins":{"names":["a"],"roles":[]},"members":{"names":[],"roles":[]}})")
        .doc("doc", {{1, LegacyNode{upper, "available", false, {}}}}, 2)
        .body("doc", "1-" + upper, legacy_body_json(R"({"v":1})", false, {{"f", attachment_digest("hi")}}))
        .change(2, "doc")
        .attachment(std::string("doc\0f", 5), "hi")
        .doc("_local/cfg", {{3, LegacyNode{hash32(2), "available", false, {}}}}, 3)
        .body("_local/cfg", "3-" + hash32(2), legacy_body_json(R"({"a":1})"))
        .change(3, "_local/cfg")
        .table("local_docs");
    return file;
}

// Returns nullopt for a table that cannot be opened, a failed read and an absent key alike, so a
// caller cannot tell these apart.
std::optional<std::string> value_in(const tlvd::KvDatabase& db, std::string_view table, std::string_view key) {
    auto txn = db.begin_read();
    auto t = txn->open_table_str(table);
    if (!t) return std::nullopt;
    auto found = t->get(tlvd::Key(key));
    // Two layers are checked: first whether the read itself worked, then whether it found an
    // entry.
    if (!found || !*found) return std::nullopt;
    // Copies the bytes into a string, so the result stays valid after the read transaction ends.
    return std::string(as_text((*found)->value_bytes()));
}

TEST(UpgradeDriver, RefusePolicyDryRunMissingAndEmptyFiles) {
    ScratchDir dir;
    const auto current = dir / "current.tlvd";
    ASSERT_TRUE(open_checked(current, UpgradePolicy::refuse()));
    // The file is already current and needs no work, but Refuse is still rejected: the policy is
    // checked before the state of the file can matter.
    auto refused = upgrade_file(current, UpgradePolicy::refuse());
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(),
              "bad request: UpgradePolicy::Refuse does not upgrade: use WithBackup or InPlaceNoBackup (or "
              "inspect_upgrade for a dry run)");

    const auto absent = dir / "absent.tlvd";
    auto missing = upgrade_file(absent, UpgradePolicy::with_backup());
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message(), "not found: database file " + absent.string() + " does not exist");
    // Opening with create would have left a new file here, so this guards against the upgrade path
    // doing that.
    EXPECT_FALSE(std::filesystem::exists(absent));

    const auto empty = dir / "empty.tlvd";
    // A valid tlvd file without tables. Unlike open_checked, the upgrade does not fill it with a
    // new database but reports that it holds none.
    ASSERT_TRUE(tlvd::KvDatabase::create(empty));
    auto no_db = upgrade_file(empty, UpgradePolicy::in_place_no_backup());
    ASSERT_FALSE(no_db);
    EXPECT_EQ(no_db.error().message(), "database error: " + empty.string() + ": the file holds no database");

    const auto old = dir / "old.tlvd";
    ASSERT_TRUE(rich_old_file().write(old));
    const std::string before = file_bytes(old);
    // The dry run gives the counts an upgrade would report, here one local document, while leaving
    // upgraded false and backup unset.
    auto inspected = inspect_upgrade(old);
    ASSERT_TRUE(inspected) << inspected.error().message();
    EXPECT_FALSE(inspected->upgraded);
    EXPECT_FALSE(inspected->backup);
    EXPECT_EQ(inspected->local_docs_converted, 1u);
    EXPECT_EQ(inspected->file_size, before.size());
    EXPECT_EQ(file_bytes(old), before);
    // The three entries are current, empty and old: the absent file was not created, and neither
    // the dry run nor the refused calls left a backup or temporary file.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 3);
}

TEST(UpgradeDriver, CurrentFileIsReportedNotBackedUp) {
    ScratchDir dir;
    const auto path = dir / "current.tlvd";
    ASSERT_TRUE(open_checked(path, UpgradePolicy::refuse()));
    // A backup was asked for, but with nothing to convert none is written and the call still
    // succeeds.
    auto report = upgrade_file(path, UpgradePolicy::with_backup());
    ASSERT_TRUE(report) << report.error().message();
    EXPECT_FALSE(report->upgraded);
    EXPECT_FALSE(report->backup);
    EXPECT_EQ(report->format, FORMAT_CURRENT);
    // The schema field stays empty for a current file, so callers must check it before reading it.
    EXPECT_FALSE(report->schema);
    EXPECT_EQ(report->file_size, std::filesystem::file_size(path));
    EXPECT_FALSE(std::filesystem::exists(append_to_path(path, BACKUP_SUFFIX_0_4)));
}

TEST(UpgradeDriver, OldFileBecomesCurrentWithAVerifiedBackupBesideIt) {
    ScratchDir dir;
    const auto path = dir / "alldata.tlvd";
    ASSERT_TRUE(rich_old_file().write(path));
    const std::string old_bytes = file_bytes(path);
    auto report = upgrade_file(path, UpgradePolicy::with_backup());
    ASSERT_TRUE(report) << report.error().message();
    const auto backup = dir / "alldata.tlvd.dorvikdb-0.4.bak";
    EXPECT_TRUE(report->upgraded);
    EXPECT_EQ(report->backup, backup);
    // Only the capitalised revision of "doc" counts; the revision of _local/cfg is already lower
    // case.
    EXPECT_EQ(report->respelled_revisions, 1u);
    // One attachment moves from the key "doc", NUL, "f" to the digest of its content "hi". The
    // body refers to that same digest, so no reference is counted as missing.
    EXPECT_EQ(report->rekeyed_attachments, 1u);
    EXPECT_EQ(report->missing_attachment_refs, 0u);
    // The backup is written under the partial name and gets its final name after verification, so
    // a successful run must leave no partial file.
    EXPECT_FALSE(std::filesystem::exists(append_to_path(backup, PARTIAL_SUFFIX)));

    {  // The backup is the old file, table by table.
        // Opened with the upgrade's own opener and detect_format, because open_checked would judge
        // the backup as an old file and refuse or convert it.
        auto copy = open_existing_for_upgrade(backup);
        ASSERT_TRUE(copy);
        auto format = detect_format(*copy, backup);
        ASSERT_TRUE(format);
        EXPECT_EQ(format->kind, DetectedFormat::Kind::Legacy);
        // The old attachment key must still be in the backup, which shows that the copy was taken
        // before the conversion.
        EXPECT_TRUE(value_in(*copy, "attachments", std::string("doc\0f", 5)));
    }
    auto opened = open_checked(path, UpgradePolicy::refuse());
    ASSERT_TRUE(opened) << opened.error().message();
    // Opening under Refuse without a report shows that the file is already current and that
    // nothing was left for this open to convert.
    EXPECT_FALSE(opened->report);
    const auto& db = opened->db;
    // The local document loses its "_local/" prefix, and its revision "3-" plus hash becomes
    // "0-3": the generation is kept and the hash dropped.
    EXPECT_EQ(value_in(db, "local_docs", "cfg"), R"({"_rev":"0-3","a":1})");
    EXPECT_FALSE(value_in(db, "docs", "_local/cfg"));
    EXPECT_TRUE(value_in(db, "attachments", attachment_digest("hi")));
    EXPECT_FALSE(value_in(db, "attachments", std::string("doc\0f", 5)));
    // The body must be found under the lower-case revision and gone from the capitalised one;
    // finding both would mean it was copied instead of moved.
    EXPECT_TRUE(value_in(db, "rev_data", rev_data_key("doc", "1-" + hash32(1))));
    EXPECT_FALSE(value_in(db, "rev_data", rev_data_key("doc", "1-" + hash32(1, true))));
    EXPECT_TRUE(value_in(db, "dorvikdb_meta", "security"));
    auto txn = db.begin_read();
    auto meta = read_meta_record(*txn->open_table_str(META_TABLE));
    ASSERT_TRUE(meta);
    EXPECT_EQ(meta->schema, 2u);
    // The old file stored two documents, but the local one does not count, so the total is 1.
    EXPECT_EQ(meta->doc_count, 1u);
    auto changes = txn->open_table_seq(CHANGES_TABLE);
    // Change 2 belongs to "doc" and survives. Change 3 belonged to the local document, which must
    // not appear in the changes feed.
    EXPECT_TRUE(*changes->get(tlvd::Key(uint64_t{2})));
    EXPECT_FALSE(*changes->get(tlvd::Key(uint64_t{3})));
}

TEST(UpgradeDriver, ManyAttachmentKeysAreReKeyedInOneCommit) {
    ScratchDir dir;
    const auto path = dir / "old.tlvd";
    LegacyFile file(0);
    // The contents "0" to "499" all differ, so each attachment gets its own digest and none are
    // merged. The NUL separator is built as a one-character string because a literal would end at
    // it.
    for (int i = 0; i < 500; ++i)
        file.attachment("d" + std::to_string(i) + std::string(1, '\0') + "f", std::to_string(i));
    ASSERT_TRUE(file.write(path));
    auto report = upgrade_file(path, UpgradePolicy::in_place_no_backup());
    ASSERT_TRUE(report) << report.error().message();
    EXPECT_EQ(report->rekeyed_attachments, 500u);
    auto db = open_existing_for_upgrade(path);
    for (int i = 0; i < 500; ++i) {
        EXPECT_EQ(value_in(*db, "attachments", attachment_digest(std::to_string(i))), std::to_string(i));
    }
    // Checking the new keys alone would miss old keys left behind; with those, the table would
    // hold up to 1000 entries.
    EXPECT_EQ(db->begin_read()->open_table_str("attachments")->len(), 500u);
}

TEST(UpgradeDriver, BackupInTheWayOrLeftOverPartialIsRefusedUntouched) {
    ScratchDir dir;
    const auto path = dir / "old.tlvd";
    ASSERT_TRUE(rich_old_file().write(path));
    const std::string before = file_bytes(path);
    const auto backup = append_to_path(path, BACKUP_SUFFIX_0_4);
    const auto partial = append_to_path(backup, PARTIAL_SUFFIX);

    { std::ofstream(backup) << "earlier backup"; }
    // The stream's own block has closed it, so its text is on disk before the upgrade looks. A
    // file under the final backup name must neither be overwritten nor taken as the backup for
    // this run.
    auto exists = upgrade_file(path, UpgradePolicy::with_backup());
    ASSERT_FALSE(exists);
    EXPECT_EQ(exists.error().message(),
              "database error: backup destination " + backup.string() +
                  " already exists; nothing was changed. If an earlier upgrade attempt of this file left it there, it "
                  "is a complete backup (a backup gets its final name only after it has been verified): move it "
                  "elsewhere to keep it, or choose another backup path, then retry");
    EXPECT_EQ(file_bytes(backup), "earlier backup");
    // With the finished backup gone, the partial file written next is the only obstacle, so the
    // second message can be tested by itself.
    std::filesystem::remove(backup);

    { std::ofstream(partial) << "half"; }
    auto left_over = upgrade_file(path, UpgradePolicy::with_backup());
    ASSERT_FALSE(left_over);
    EXPECT_EQ(left_over.error().message(),
              "database error: " + partial.string() +
                  " exists: it is left over from an upgrade attempt that was interrupted while writing the backup. It "
                  "is not a complete backup, and the database file was not changed by that attempt: delete it and "
                  "retry (nothing was changed)");
    // The leftover is refused but not deleted: removing it is left to the user, as the message
    // says. The database bytes are compared once, after both refusals.
    EXPECT_EQ(file_bytes(partial), "half");
    EXPECT_FALSE(std::filesystem::exists(backup));
    EXPECT_EQ(file_bytes(path), before);
}

TEST(UpgradeDriver, InPlaceUpgradeWritesNoBackup) {
    ScratchDir dir;
    const auto path = dir / "dev.tlvd";
    ASSERT_TRUE(LegacyFile(1).doc("a", {{1, LegacyNode{hash32(1), "available", false, {}}}}, 1).write(path));
    auto report = upgrade_file(path, UpgradePolicy::in_place_no_backup());
    ASSERT_TRUE(report) << report.error().message();
    EXPECT_TRUE(report->upgraded);
    EXPECT_FALSE(report->backup);
    EXPECT_EQ(report->format, FORMAT_DEVELOPMENT_BUILD);
    // One directory entry means the database alone: neither a backup nor a partial file was
    // written beside it.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
    ASSERT_TRUE(open_checked(path, UpgradePolicy::refuse()));
}

TEST(UpgradeDriver, BackupToAChosenPathThatCannotBeCreated) {
    ScratchDir dir;
    const auto path = dir / "old.tlvd";
    ASSERT_TRUE(rich_old_file().write(path));
    // The parent folder is missing and the upgrade does not create it. The error names the chosen
    // path plus ".partial", because that is the file created first.
    const auto nowhere = dir / "no-such-folder" / "b.bak";
    auto failed = upgrade_file(path, UpgradePolicy::with_backup(nowhere));
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message(),
              "database error: cannot create the backup file " + nowhere.string() +
                  ".partial: No such file or directory (nothing was changed)");
}

// ---- the table copy ---------------------------------------------------------------------------------------

TEST(UpgradeDriver, ForeignTablesAreNotCopied) {
    ScratchDir dir;
    // Two kinds of foreign name: one that belongs to the current layout but not to the old one,
    // and one with a tab, which the message must show escaped as \t so that it stays on one line.
    for (const std::string name : {"dorvikdb_meta", "extra\tname"}) {
        const auto path = dir / "old.tlvd";
        ASSERT_TRUE(rich_old_file().foreign_table(name).write(path));
        const std::string before = file_bytes(path);
        auto failed = upgrade_file(path, UpgradePolicy::with_backup());
        ASSERT_FALSE(failed);
        const std::string quoted_name = name == "dorvikdb_meta" ? "\"dorvikdb_meta\"" : "\"extra\\tname\"";
        EXPECT_EQ(failed.error().message(),
                  "database error: backup to " + append_to_path(path, BACKUP_SUFFIX_0_4).string() +
                      " failed: database error: the file holds a table dorvikdb did not create (" + quoted_name +
                      "), which the backup cannot copy. Copy the file yourself while no program has it open, then "
                      "upgrade without a backup (nothing was changed)");
        // The failure comes from the backup step, so this also checks that the unfinished copy was
        // removed and only the source remains.
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
        EXPECT_EQ(file_bytes(path), before);
        // Both rounds use the same path, so the file is removed before the next one is built.
        std::filesystem::remove(path);
    }
}

TEST(UpgradeDriver, CopyHoldsExactlyTheSourceTables) {
    ScratchDir dir;
    auto source = tlvd::KvDatabase::create(dir / "src.tlvd");
    // "changes" is added as a table without entries, to see whether the copy keeps a table that
    // has nothing to copy.
    ASSERT_TRUE(LegacyFile(0)
                    .doc("a", {{1, LegacyNode{hash32(1), "available", false, {}}}}, 1)
                    .table("changes")
                    .write_to(*source));
    // The destination already exists as an empty file when the copy starts.
    const auto copy_path = dir / "copy";
    { std::ofstream touch(copy_path); }
    ASSERT_TRUE(copy_and_verify_tables(*source, copy_path));
    auto copy = open_existing_for_upgrade(copy_path);
    ASSERT_TRUE(copy);
    // The list must match exactly: a lost empty table would shorten it, and creating old-format
    // tables that the source lacks would lengthen it.
    EXPECT_EQ(*copy->begin_read()->list_tables(), (std::vector<std::string>{"changes", "docs", "metadata"}));
}

TEST(UpgradeDriver, VerificationFindsAMissingEntryAndAChangedByte) {
    auto make = [](const std::map<std::string, std::string>& docs) {
        // Builds each database in memory from a map of raw document bytes, so two databases differ
        // exactly where their maps do.
        auto db = tlvd::KvDatabase::open_with_backend(std::make_unique<tlvd::testing::MemBackend>(), true, {});
        LegacyFile file(0);
        for (const auto& [k, v] : docs) file.doc_bytes(k, v);
        EXPECT_TRUE(file.write_to(*db));
        return std::move(*db);
    };
    const auto source = make({{"a", "1"}, {"b", "2"}});
    const std::string differs = "database error: verification failed: table docs differs from the source";
    // The three cases are a missing entry, a changed value under the same key, and a changed key
    // with the same count and values. The last would pass a check that compared only sizes and
    // values.
    for (const auto& other : {make({{"a", "1"}}), make({{"a", "1"}, {"b", "3"}}), make({{"a", "1"}, {"c", "2"}})}) {
        auto checked = verify_table_copy(*source.begin_read(), *other.begin_read(), LEGACY_TABLES[0]);
        ASSERT_FALSE(checked);
        EXPECT_EQ(checked.error().message(), differs);
    }
    auto same = make({{"a", "1"}, {"b", "2"}});
    // The equal pair shows that the check does not simply fail for every input.
    EXPECT_TRUE(verify_table_copy(*source.begin_read(), *same.begin_read(), LEGACY_TABLES[0]));
}

// ---- failures after the backup ------------------------------------------------------------------------

struct FaultyStore {
    // Shared with the backend inside db, so a test can set up failures after the database has been
    // built and filled.
    std::shared_ptr<tlvd::testing::FaultPlan> faults = std::make_shared<tlvd::testing::FaultPlan>();
    // Gives access to the raw bytes beneath the database, so they can be compared without going
    // through db.
    std::shared_ptr<tlvd::testing::MemFile> file;
    tlvd::KvDatabase db;
};

// Enough capitalised documents that applying the plan must grow the file and spill its small write buffer.
FaultyStore faulty_old_store() {
    auto mem = std::make_unique<tlvd::testing::MemBackend>();
    // The file handle must be taken now: mem is moved into the fault backend below and cannot be
    // used afterwards.
    auto file = mem->file();
    auto faults = std::make_shared<tlvd::testing::FaultPlan>();
    tlvd::KvDatabaseBuilder options;
    // With 4096 bytes of buffer, the changes for 2000 documents cannot all wait in memory, so
    // writes reach the backend before the commit.
    options.set_write_buffer_size(4096);
    auto db = tlvd::KvDatabase::open_with_backend(std::make_unique<tlvd::testing::FaultBackend>(std::move(mem), faults),
                                                  true, options);
    LegacyFile old = rich_old_file();
    for (int i = 0; i < 2000; ++i) {
        // Every hash is capitalised, so each document needs a respelling. Sequence numbers start
        // at 10, clear of the 2 and 3 used by the rich file.
        old.doc("d" + std::to_string(i), {{1, LegacyNode{hash32(i, true), "available", false, {}}}}, 10 + i);
    }
    EXPECT_TRUE(old.write_to(*db));
    return {faults, file, std::move(*db)};
}

TEST(UpgradeDriver, FailedCommitKeepsTheBackupAndNamesIt) {
    ScratchDir dir;
    const auto path = dir / "old.tlvd";
    auto store = faulty_old_store();
    // Failing the sync hits the commit, the point at which the changes are made durable.
    store.faults->fail_nth(tlvd::testing::CallKind::Sync, 1, EIO, true);
    // The database lives in memory, and path serves to name the backup and fill the messages. The
    // backup goes to the real directory, out of reach of the injected faults, so it can be
    // completed and verified.
    auto failed = run_upgrade(store.db, path, 0, UpgradePolicy::with_backup(), {});
    ASSERT_FALSE(failed);
    const auto backup = append_to_path(path, BACKUP_SUFFIX_0_4);
    const std::string text = failed.error().message();
    EXPECT_TRUE(text.starts_with("database error: committing the upgrade of " + path.string() + " failed: ")) << text;
    // After a failed commit it is uncertain what reached the disk, so the backup has to stay and
    // the text must tell the user how to find out whether the file changed.
    EXPECT_TRUE(text.ends_with(". The backup " + backup.string() +
                               " was kept: it is complete (it was verified before it got that name). If dorvikdb "
                               "still reports that the file must be upgraded, the file was not changed; move the "
                               "backup elsewhere (or choose another backup path) before retrying"))
        << text;
    EXPECT_TRUE(std::filesystem::exists(backup));
}

TEST(UpgradeDriver, FailedApplyRemovesTheBackupAndLeavesTheFile) {
    ScratchDir dir;
    const auto path = dir / "old.tlvd";
    auto store = faulty_old_store();
    const auto before = store.file->snapshot();
    // Planning and the copy only read the old file; from here on the disk is full.
    for (const auto kind : {tlvd::testing::CallKind::SetLen, tlvd::testing::CallKind::Write}) {
        // Calls are counted from the creation of the plan, so calls(kind) + 1 means the next one;
        // building the fixture has already used up the earlier ones.
        store.faults->fail_nth(kind, store.faults->calls(kind) + 1, ENOSPC, true);
    }
    auto failed = run_upgrade(store.db, path, 0, UpgradePolicy::with_backup(), {});
    ASSERT_FALSE(failed);
    EXPECT_TRUE(failed.error().message().starts_with("database error: ")) << failed.error().message();
    // The word "committing" would mean that the changes had been applied and the failure came
    // later, which is the case of the previous test.
    EXPECT_EQ(failed.error().message().find("committing"), std::string::npos) << failed.error().message();
    // Here the failure precedes the commit, so the old file is still intact. The backup is removed
    // again, and a retry does not run into the "already exists" refusal.
    EXPECT_FALSE(std::filesystem::exists(append_to_path(path, BACKUP_SUFFIX_0_4)));
    EXPECT_EQ(store.file->snapshot(), before);
}

}  // namespace
}  // namespace dorvikdb::upgrade
