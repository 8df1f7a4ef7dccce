/*
 * Tells an empty store, a current one and an older one apart, and opens stores according to the
 * answer. detect_format looks at the table lists and then at the marker table, whose open result
 * selects detect_current, detect_legacy or a refusal. prepare_store, open_current_read_only and
 * open_checked switch on the resulting kind: new files are laid out, current ones handed over,
 * older ones refused or, in open_checked, upgraded and opened again. Table creation goes through
 * lay_out_tables, which commits in one transaction.
 */
#include "detect.hpp"

#include "dorvikdb/adapter_tlvd/adapter.hpp"

#include "driver.hpp"
#include "readers.hpp"
#include "tables.hpp"

#include <common/try.hpp>

#include <algorithm>

namespace dorvikdb::upgrade {

namespace {

constexpr std::string_view NOT_MODIFIED = "; the file was not modified";
constexpr std::string_view OPEN_WITH_NEWER = "; open it with a newer dorvikdb (the file was not modified)";

// The reason is appended directly to the path, so each caller's text brings its own leading
// punctuation.
DbError refused(const std::filesystem::path& path, std::string_view reason) {
    return DbError::database(path.string() + std::string(reason));
}

DbError schema_too_new(const std::filesystem::path& path, uint32_t schema) {
    return refused(path,
                   ": on-disk schema version " + std::to_string(schema) + " is newer than the " +
                       std::to_string(SUPPORTED_SCHEMA_VERSION) + " this version of dorvikdb supports" +
                       std::string(OPEN_WITH_NEWER));
}

// Works as one list across both inputs: the separator depends on the output being non-empty, so an
// empty first list leaves no leading comma.
std::string joined(const std::vector<std::string>& first, const std::vector<std::string>& second) {
    std::string out;
    for (const auto* list : {&first, &second}) {
        for (const auto& name : *list) {
            if (!out.empty()) out += ", ";
            out += name;
        }
    }
    return out;
}

// Reached once the marker table has opened, so an unreadable metadata table is an error here and
// not a sign of another format.
std::expected<DetectedFormat, DbError> detect_current(const tlvd::ReadTransaction& txn,
                                                      const std::filesystem::path& path,
                                                      const std::vector<std::string>& tables) {
    auto meta_table = txn.open_table_str(META_TABLE);
    if (!meta_table) {
        return std::unexpected(refused(path,
                                       ": the dorvikdb metadata is missing or unreadable (" +
                                           meta_table.error().to_string() + ")" + std::string(NOT_MODIFIED)));
    }
    TRY_ASSIGN(meta, read_meta_record(*meta_table));
    // Checked before the tables are compared, so a file with schema 3 is refused while 2 is the
    // highest supported, and no caller goes on to add tables to it.
    if (meta.schema > SUPPORTED_SCHEMA_VERSION) return std::unexpected(schema_too_new(path, meta.schema));
    // Compares against the names of the ordinary tables only; extra tables in the file are
    // ignored. One absent name is enough to set the flag.
    const bool missing = std::ranges::any_of(
        CURRENT_FORMAT_TABLES, [&](std::string_view name) { return std::ranges::find(tables, name) == tables.end(); });
    return DetectedFormat::current(std::move(meta), missing);
}

// Reached when the marker name is held by a table of another type. The file counts as legacy only
// if FORMAT_TABLE opens with string keys, holds a record under META_KEY, and that record decodes
// with a supported schema; each failed step gives its own refusal.
std::expected<DetectedFormat, DbError> detect_legacy(const tlvd::ReadTransaction& txn,
                                                     const std::filesystem::path& path) {
    auto metadata = txn.open_table_str(FORMAT_TABLE);
    if (!metadata) {
        return std::unexpected(refused(path,
                                       ": written in an on-disk format this version of dorvikdb does not know (" +
                                           metadata.error().to_string() + ")" + std::string(OPEN_WITH_NEWER)));
    }
    TRY_ASSIGN(found, stored(metadata->get(tlvd::Key(META_KEY))));
    if (!found) {
        return std::unexpected(refused(
            path, ": not a dorvikdb database (its metadata table has no metadata record)" + std::string(NOT_MODIFIED)));
    }
    const std::string bytes(as_text(found->value_bytes()));
    auto meta = MetaRecord::from_json(bytes);
    if (!meta) {
        return std::unexpected(refused(
            path, ": the metadata record cannot be decoded (" + meta.error().text() + ")" + std::string(NOT_MODIFIED)));
    }
    if (meta->schema > SUPPORTED_SCHEMA_VERSION) return std::unexpected(schema_too_new(path, meta->schema));
    // Only the schema is passed on; convert_records reads the metadata again within its own
    // transaction.
    return DetectedFormat::legacy(meta->schema);
}

}  // namespace

// An error before the commit returns with nothing committed, so a file is not left with half its
// tables. Ask for fresh_meta only on a new file: for a current one with missing tables the
// existing metadata record has to stay.
std::expected<void, DbError> lay_out_tables(const tlvd::KvDatabase& db, LayoutOptions options) {
    TRY_ASSIGN(txn, stored(db.begin_write()));
    TRY(create_tables_and_marker(txn));
    // The table handle lives in this block only and is gone before the commit.
    if (options.fresh_meta) {
        TRY_ASSIGN(meta_table, open_write_str(txn, META_TABLE));
        TRY(write_fresh_meta(meta_table));
    }
    TRY(stored(txn.commit()));
    return {};
}

// Needs just a read transaction. Both kinds of table are listed, because a file holding nothing
// but multimap tables is not empty and must not be laid out as new.
std::expected<DetectedFormat, DbError> detect_format(const tlvd::KvDatabase& db, const std::filesystem::path& path) {
    TRY_ASSIGN(txn, stored(db.begin_read()));
    TRY_ASSIGN(tables, stored(txn.list_tables()));
    TRY_ASSIGN(multimap_tables, stored(txn.list_multimap_tables()));
    if (tables.empty() && multimap_tables.empty()) return DetectedFormat::fresh();
    auto marker = open_marker_table(txn);
    if (marker) return detect_current(txn, path, tables);
    switch (marker.error().kind()) {
        // There are tables but no marker, so the file belongs to something else. The names go into
        // the text to help the user recognise it.
        case tlvd::TableError::Kind::TableDoesNotExist:
            return std::unexpected(refused(path,
                                           ": not a dorvikdb database (tables: " + joined(tables, multimap_tables) +
                                               ")" + std::string(NOT_MODIFIED)));
        // Same name, different type: this is how an older file shows itself, so it is not treated
        // as an error yet.
        case tlvd::TableError::Kind::TableTypeMismatch:
            return detect_legacy(txn, path);
        default:
            return std::unexpected(table_error(marker.error()));
    }
}

}  // namespace dorvikdb::upgrade

namespace dorvikdb {

using upgrade::DetectedFormat;

// For a handle that is already open and writable. It cannot upgrade, since the upgrade opens the
// file itself, so an older file ends in needs_upgrade.
std::expected<void, DbError> prepare_store(const tlvd::KvDatabase& db, const std::filesystem::path& display_path) {
    TRY_ASSIGN(format, upgrade::detect_format(db, display_path));
    switch (format.kind) {
        case DetectedFormat::Kind::New:
            return upgrade::lay_out_tables(db, {.fresh_meta = true});
        case DetectedFormat::Kind::Current:
            if (!format.missing_tables) return {};
            return upgrade::lay_out_tables(db, {.fresh_meta = false});
        case DetectedFormat::Kind::Legacy:
            break;
    }
    return std::unexpected(DbError::needs_upgrade(display_path.string()));
}

// Creates and changes nothing: an empty store is an error here instead of being laid out, and a
// current file with missing tables is handed out as it is.
std::expected<tlvd::KvDatabase, DbError> open_current_read_only(const std::filesystem::path& path) {
    auto db = tlvd::KvDatabaseBuilder().set_read_only(true).open(path);
    if (!db) return std::unexpected(DbError::database(path.string() + ": " + db.error().to_string()));
    TRY_ASSIGN(format, upgrade::detect_format(*db, path));
    switch (format.kind) {
        case DetectedFormat::Kind::New:
            return std::unexpected(DbError::database(path.string() + ": the file holds no database"));
        case DetectedFormat::Kind::Current:
            return std::move(*db);
        case DetectedFormat::Kind::Legacy:
            break;
    }
    return std::unexpected(DbError::needs_upgrade(path.string()));
}

// Opens or creates a store and upgrades it if the policy allows. The report in the result is empty
// unless an upgrade ran.
std::expected<CheckedStore, DbError> open_checked(const std::filesystem::path& path, const UpgradePolicy& policy,
                                                  std::optional<uint64_t> cache_bytes) {
    // Declared outside the block because both values must survive the closing of the first handle.
    UpgradePolicy chosen;
    uint32_t schema = 0;
    {
        tlvd::KvDatabaseBuilder builder;
        if (cache_bytes) builder.set_cache_size(*cache_bytes);
        auto db = builder.create(path);
        if (!db) return std::unexpected(DbError::database(db.error().to_string()));
        TRY_ASSIGN(format, upgrade::detect_format(*db, path));
        switch (format.kind) {
            case DetectedFormat::Kind::New:
                TRY(upgrade::lay_out_tables(*db, {.fresh_meta = true}));
                return CheckedStore{std::move(*db), std::nullopt};
            case DetectedFormat::Kind::Current:
                if (format.missing_tables) TRY(upgrade::lay_out_tables(*db, {.fresh_meta = false}));
                return CheckedStore{std::move(*db), std::nullopt};
            case DetectedFormat::Kind::Legacy:
                break;
        }
        schema = format.schema;
        // An explicit policy is used as given. Under Refuse the schema decides: 0 returns
        // needs_upgrade, while 1 or 2 goes on with a backup.
        if (policy.kind != UpgradePolicy::Kind::Refuse) {
            chosen = policy;
        } else if (schema == 0) {
            return std::unexpected(DbError::needs_upgrade(path.string()));
        } else {
            // A development build's file was never meant to last: upgrade it with the default backup.
            chosen = UpgradePolicy::with_backup();
        }
        // The store admits one handle per file; the upgrade opens its own.
    }
    TRY_ASSIGN(report, upgrade::upgrade_with_policy(path, chosen, upgrade::UpgradeRun{.dry_run = false}));
    // After the upgrade the file is detected as current, so this call takes the Current branch.
    // Its own report is empty, and the one from the upgrade is returned in its place.
    TRY_ASSIGN(reopened, open_checked(path, UpgradePolicy::refuse(), cache_bytes));
    return CheckedStore{std::move(reopened.db), std::move(report)};
}

}  // namespace dorvikdb
