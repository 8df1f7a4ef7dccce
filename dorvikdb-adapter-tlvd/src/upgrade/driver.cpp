/*
 * Runs an upgrade from start to finish. upgrade_file and inspect_upgrade both go through
 * upgrade_with_policy, which opens the file, detects its format and passes older files to
 * run_upgrade. There convert_records builds an UpgradePlan; a dry run stops with its report, and a
 * real run writes the backup if asked, then applies the plan in one write transaction. The backup
 * must be finished before that transaction begins, because it copies the old contents.
 */
#include "driver.hpp"

#include "backup.hpp"
#include "detect.hpp"
#include "plan.hpp"
#include "readers.hpp"
#include "tables.hpp"

#include <common/try.hpp>

#include <system_error>

namespace dorvikdb::upgrade {

namespace {

// Used when the policy names no backup path. The suffix depends on whether the file has schema 0
// or comes from a development build.
std::filesystem::path default_backup_path(const std::filesystem::path& path, uint32_t schema) {
    return append_to_path(path, schema == 0 ? BACKUP_SUFFIX_0_4 : BACKUP_SUFFIX_DEVELOPMENT);
}

// Takes the counts from the stored metadata without walking the documents. A failed size lookup is
// reported as 0.
UpgradeReport current_file_report(const std::filesystem::path& path, const MetaRecord& meta) {
    UpgradeReport report;
    report.path = path;
    report.format = FORMAT_CURRENT;
    std::error_code ec;
    const auto size = std::filesystem::file_size(path, ec);
    report.file_size = ec ? 0 : size;
    report.doc_count = meta.doc_count;
    report.doc_del_count = meta.doc_del_count;
    return report;
}

// Moves each attachment from its old key to its digest.
std::expected<void, DbError> apply_attachment_renames(tlvd::WriteTransaction& txn, const UpgradePlan& plan) {
    TRY_ASSIGN(attachments, open_write_str(txn, ATTACHMENTS_TABLE));
    for (const auto& [old_key, new_key] : plan.attachment_renames) {
        std::string bytes;
        {
            // The removed value must be released before the table is written again.
            TRY_ASSIGN(removed, stored(attachments.remove(tlvd::Key(old_key))));
            if (!removed) continue;
            bytes.assign(as_text(removed->value_bytes()));
        }
        // The digest may be stored already, from the old file or from an earlier rename of equal
        // content. The bytes are then the same, so only the old key's removal is needed. The inner
        // block drops the lookup result before the insert.
        bool present = false;
        {
            TRY_ASSIGN(found, stored(attachments.get(tlvd::Key(new_key))));
            present = found.has_value();
        }
        if (!present) TRY(stored(attachments.insert(tlvd::Key(new_key), bytes)));
    }
    return {};
}

// Carries out the document part of the plan: local documents leave the docs table with their
// bodies and change entries, converted records overwrite the old ones, and bodies move to their
// new keys.
std::expected<void, DbError> apply_documents(tlvd::WriteTransaction& txn, const UpgradePlan& plan) {
    TRY_ASSIGN(docs, open_write_str(txn, DOCS_TABLE));
    TRY_ASSIGN(rev_data, open_write_str(txn, REV_DATA_TABLE));
    {
        TRY_ASSIGN(changes, open_write_seq(txn, CHANGES_TABLE));
        TRY_ASSIGN(local_docs, open_write_str(txn, LOCAL_DOCS_TABLE));
        for (const auto& move : plan.local_moves) {
            // A move without a local document only deletes: its bodies, change entry and docs
            // entry go, and nothing is stored in their place.
            if (move.local_doc)
                TRY(stored(local_docs.insert(tlvd::Key(move.local_doc->first), move.local_doc->second)));
            for (const auto& key : move.rev_data_keys) TRY(stored(rev_data.remove(tlvd::Key(key))));
            if (move.seq) TRY(stored(changes.remove(tlvd::Key(*move.seq))));
            TRY(stored(docs.remove(tlvd::Key(move.doc_key))));
        }
    }
    for (const auto& [id, bytes] : plan.doc_records) TRY(stored(docs.insert(tlvd::Key(id), bytes)));
    for (const auto& change : plan.rev_data_renames) {
        // The bytes are read before the removals, since the old key may be among remove_keys. If A
        // becomes B and A and C are to be removed, A is read, both are deleted, and the bytes go
        // in under B.
        std::optional<std::string> bytes;
        {
            TRY_ASSIGN(found, stored(rev_data.get(tlvd::Key(change.old_key))));
            if (found) bytes.emplace(as_text(found->value_bytes()));
        }
        for (const auto& key : change.remove_keys) TRY(stored(rev_data.remove(tlvd::Key(key))));
        if (bytes) TRY(stored(rev_data.insert(tlvd::Key(change.new_key), *bytes)));
    }
    return {};
}

// The caller owns the transaction and commits it, so a failure at any step leaves the stored file
// as it was.
std::expected<void, DbError> apply_plan(tlvd::WriteTransaction& txn, const UpgradePlan& plan) {
    // The older file may lack some tables, so they are created before the steps below open them.
    TRY(create_tables(txn));
    TRY(apply_attachment_renames(txn, plan));
    TRY(apply_documents(txn, plan));
    {
        TRY_ASSIGN(meta, open_write_str(txn, META_TABLE));
        // These entries exclude the old metadata record, which read_old_metadata kept apart;
        // write_meta_record stores the new one.
        for (const auto& [key, bytes] : plan.meta_entries) TRY(stored(meta.insert(tlvd::Key(key), bytes)));
        TRY(write_meta_record(meta, plan.meta));
    }
    // The old table must go before the marker is created: detect_format takes a marker name held
    // by a table of another type as the sign of an older file.
    TRY(stored(txn.delete_table(FORMAT_TABLE)));
    return create_tables_and_marker(txn);
}

void remove_quietly(const std::filesystem::path& path) {
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
}

}  // namespace

// Extends the file name and adds no path component: "/d/a.db" with ".x" gives "/d/a.db.x", not
// "/d/a.db/.x".
std::filesystem::path append_to_path(const std::filesystem::path& path, std::string_view suffix) {
    // Paths are bytes here; no surrogate halves can meet.
    return std::filesystem::path(path.native() + std::string(suffix));
}

// Uses open, where open_checked uses create, because an upgrade needs a file that is already
// there.
std::expected<tlvd::KvDatabase, DbError> open_existing_for_upgrade(const std::filesystem::path& path) {
    tlvd::KvDatabaseBuilder builder;
    builder.set_cache_size(UPGRADE_CACHE_BYTES);
    return stored(builder.open(path));
}

// Expects a file detected as legacy, with the schema found by that detection. The policy is
// consulted only for the backup.
std::expected<UpgradeReport, DbError> run_upgrade(const tlvd::KvDatabase& db, const std::filesystem::path& path,
                                                  uint32_t schema, const UpgradePolicy& policy, UpgradeRun run) {
    TRY_ASSIGN(plan, convert_records(db, path, schema, Writer{.dev_build = schema != 0}));
    if (run.dry_run) return std::move(plan.report);

    std::optional<std::filesystem::path> backup;
    if (policy.kind == UpgradePolicy::Kind::WithBackup) {
        backup = policy.backup_path ? *policy.backup_path : default_backup_path(path, schema);
        // A failure here returns before any write transaction has begun.
        TRY(write_backup(db, *backup));
    }
    // The lambda gives TRY a scope of its own to return from, so every error arrives below, where
    // the backup can be removed. That backup was made by this run, as write_backup refuses an
    // existing path, so no earlier file is deleted.
    auto applied = [&]() -> std::expected<tlvd::WriteTransaction, DbError> {
        TRY_ASSIGN(txn, stored(db.begin_write()));
        TRY(apply_plan(txn, plan));
        return txn;
    }();
    if (!applied) {
        // Nothing was committed: the old file stands, and a backup of it would only mislead.
        if (backup) remove_quietly(*backup);
        return std::unexpected(std::move(applied.error()));
    }
    // Unlike the case above, a failed commit does not tell whether the change reached the disk, so
    // the backup is kept and the text explains how to find out.
    if (auto committed = applied->commit(); !committed) {
        std::string text = "committing the upgrade of " + path.string() + " failed: " + committed.error().to_string();
        if (backup) {
            text += ". The backup " + backup->string() +
                " was kept: it is complete (it was verified before it got that name). If dorvikdb still reports "
                "that the file must be upgraded, the file was not changed; move the backup elsewhere (or choose "
                "another backup path) before retrying";
        }
        return std::unexpected(DbError::database(std::move(text)));
    }
    plan.report.backup = std::move(backup);
    plan.report.upgraded = true;
    return std::move(plan.report);
}

std::expected<UpgradeReport, DbError> upgrade_with_policy(const std::filesystem::path& path,
                                                          const UpgradePolicy& policy, UpgradeRun run) {
    // Refuse is rejected for real runs only; inspect_upgrade passes it with dry_run, where no
    // policy is acted on.
    if (!run.dry_run && policy.kind == UpgradePolicy::Kind::Refuse) {
        return std::unexpected(DbError::bad_request(
            "UpgradePolicy::Refuse does not upgrade: use WithBackup or InPlaceNoBackup (or inspect_upgrade for a dry "
            "run)"));
    }
    std::error_code ec;
    (void)std::filesystem::status(path, ec);
    if (ec) return std::unexpected(DbError::not_found("database file " + path.string() + " does not exist"));
    TRY_ASSIGN(db, open_existing_for_upgrade(path));
    TRY_ASSIGN(format, detect_format(db, path));
    switch (format.kind) {
        case DetectedFormat::Kind::New:
            return std::unexpected(DbError::database(path.string() + ": the file holds no database"));
        case DetectedFormat::Kind::Current:
            // Filling in missing tables rewrites no records, so it is done without a backup, and a
            // dry run skips it.
            if (!run.dry_run && format.missing_tables) TRY(lay_out_tables(db, {.fresh_meta = false}));
            return current_file_report(path, format.meta);
        case DetectedFormat::Kind::Legacy:
            break;
    }
    return run_upgrade(db, path, format.schema, policy, run);
}

}  // namespace dorvikdb::upgrade

namespace dorvikdb {

std::expected<UpgradeReport, DbError> upgrade_file(const std::filesystem::path& path, const UpgradePolicy& policy) {
    return upgrade::upgrade_with_policy(path, policy, upgrade::UpgradeRun{.dry_run = false});
}

// Older files go through the same planning as a real upgrade, so the report shows what that would
// find; run_upgrade returns before the backup and the write transaction.
std::expected<UpgradeReport, DbError> inspect_upgrade(const std::filesystem::path& path) {
    return upgrade::upgrade_with_policy(path, UpgradePolicy::refuse(), upgrade::UpgradeRun{.dry_run = true});
}

}  // namespace dorvikdb
