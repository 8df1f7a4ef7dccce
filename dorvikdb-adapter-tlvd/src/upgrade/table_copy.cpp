/*
 * Writes the tables of a store into a new file and proves the copy equal to its source.
 * copy_and_verify_tables first works out the table plan, which refuses tables it does not know,
 * then copies them in one commit, closes the copy and opens it again for checking. Table names are
 * compared before contents, and contents entry by entry. One read transaction on the source serves
 * the plan, the copy and the comparison. On an error the file at the copy path may remain, and
 * dealing with it is left to the caller.
 */
#include "table_copy.hpp"

#include "driver.hpp"
#include "quote.hpp"
#include "readers.hpp"
#include "tables.hpp"

#include <common/try.hpp>

#include <algorithm>
#include <ranges>
#include <vector>

namespace dorvikdb::upgrade {

namespace {

// Source and copy are both opened through this, so they agree on the key type of a table.
tlvd::TableSchema schema_of(const LegacyTable& table) {
    return table.u64_keys ? tlvd::TableSchema::u64_bytes() : tlvd::TableSchema::str_bytes();
}

// Runs before the copy is created, so a refused source leaves no new file behind.
std::expected<std::vector<LegacyTable>, DbError> table_plan(const tlvd::ReadTransaction& source) {
    TRY_ASSIGN(multimap, stored(source.list_multimap_tables()));
    TRY_ASSIGN(normal, stored(source.list_tables()));
    std::vector<LegacyTable> plan;
    for (const auto* list : {&normal, &multimap}) {
        for (const auto& name : *list) {
            const auto* known = std::ranges::find(LEGACY_TABLES, name, &LegacyTable::name);
            // Matching a known name is not enough: every multimap table is refused, because
            // copy_tables opens each entry as a plain table with one value per key.
            if (known == std::end(LEGACY_TABLES) || std::ranges::find(multimap, name) != multimap.end()) {
                return std::unexpected(DbError::database(
                    "the file holds a table dorvikdb did not create (" + quote_text(name) +
                    "), which the backup cannot copy. Copy the file yourself while no program has it open, then "
                    "upgrade without a backup"));
            }
            plan.push_back(*known);
        }
    }
    return plan;
}

tlvd::KvDatabaseBuilder upgrade_builder() {
    tlvd::KvDatabaseBuilder builder;
    builder.set_cache_size(UPGRADE_CACHE_BYTES);
    return builder;
}

std::expected<void, DbError> copy_tables(const tlvd::ReadTransaction& source, const tlvd::KvDatabase& copy,
                                         const std::vector<LegacyTable>& plan) {
    // All tables share this transaction. An error before the commit leaves none of them committed,
    // so the copy never holds only part of the plan.
    TRY_ASSIGN(txn, stored(copy.begin_write()));
    for (const auto& entry : plan) {
        TRY_ASSIGN(from, stored(source.open_table(entry.name, schema_of(entry))));
        TRY_ASSIGN(to, stored(txn.open_table(entry.name, schema_of(entry))));
        TRY_ASSIGN(range, stored(from.iter()));
        for (;;) {
            TRY_ASSIGN(item, stored(range.next()));
            if (!item) break;
            const auto key = item->key.value_bytes();
            // The key is rebuilt in the type the table was opened with. Reading the integer
            // without a check relies on `u64_keys` having chosen the integer schema for `from`.
            if (entry.u64_keys) {
                TRY(stored(to.insert(tlvd::Key(*item->key.value_u64()), item->value.value_bytes())));
            } else {
                TRY(stored(to.insert(tlvd::Key(as_text(key)), item->value.value_bytes())));
            }
        }
        // Each table is handed back to the transaction before the next one is opened and before
        // the commit.
        txn.close_table(std::move(to));
    }
    TRY(stored(txn.commit()));
    return {};
}

std::vector<std::string> sorted_names(std::vector<std::string> names) {
    std::ranges::sort(names);
    return names;
}

}  // namespace

// Walks both tables in step, which works because equal tables yield their entries in the same key
// order. It takes open read transactions and changes nothing, so it can be run for one table at a
// time.
std::expected<void, DbError> verify_table_copy(const tlvd::ReadTransaction& source, const tlvd::ReadTransaction& copy,
                                               const LegacyTable& table) {
    const auto differs = [&] {
        return std::unexpected(
            DbError::database("verification failed: table " + std::string(table.name) + " differs from the source"));
    };
    TRY_ASSIGN(from, stored(source.open_table(table.name, schema_of(table))));
    TRY_ASSIGN(to, stored(copy.open_table(table.name, schema_of(table))));
    // Settles tables of unequal length before any entry is read.
    if (from.len() != to.len()) return differs();
    TRY_ASSIGN(from_range, stored(from.iter()));
    TRY_ASSIGN(to_range, stored(to.iter()));
    for (;;) {
        TRY_ASSIGN(a, stored(from_range.next()));
        TRY_ASSIGN(b, stored(to_range.next()));
        if (!a && !b) return {};
        // One side ending before the other is a difference even though the lengths agreed.
        if (!a || !b) return differs();
        // Integer keys are 8 bytes each way, so byte equality is integer equality.
        if (!std::ranges::equal(a->key.value_bytes(), b->key.value_bytes()) ||
            !std::ranges::equal(a->value.value_bytes(), b->value.value_bytes())) {
            return differs();
        }
    }
}

std::expected<void, DbError> copy_and_verify_tables(const tlvd::KvDatabase& source,
                                                    const std::filesystem::path& copy_path) {
    TRY_ASSIGN(snapshot, stored(source.begin_read()));
    TRY_ASSIGN(plan, table_plan(snapshot));
    {
        // The inner block closes the writing handle before the file is opened again below, so the
        // check works from a fresh open and not from the handle that wrote it.
        TRY_ASSIGN(copy, stored(upgrade_builder().create(copy_path)));
        TRY(copy_tables(snapshot, copy, plan));
    }
    TRY_ASSIGN(reopened, stored(upgrade_builder().open(copy_path)));
    TRY_ASSIGN(copy_snapshot, stored(reopened.begin_read()));
    TRY_ASSIGN(copy_tables_listed, stored(copy_snapshot.list_tables()));
    TRY_ASSIGN(copy_multimap, stored(copy_snapshot.list_multimap_tables()));
    std::vector<std::string> expected;
    for (const auto& entry : plan) expected.emplace_back(entry.name);
    // Both lists are sorted since the plan's order and the copy's listing order need not agree;
    // only the set of names matters.
    const auto got = sorted_names(std::move(copy_tables_listed));
    expected = sorted_names(std::move(expected));
    if (got != expected || !copy_multimap.empty()) {
        return std::unexpected(DbError::database("verification failed: the copy has tables " + quote_list(got) +
                                                 ", expected " + quote_list(expected)));
    }
    // The name check above ensures that every table opened here exists in the copy, so a missing
    // one is reported with both lists rather than as a failed open.
    for (const auto& entry : plan) TRY(verify_table_copy(snapshot, copy_snapshot, entry));
    return {};
}

}  // namespace dorvikdb::upgrade
