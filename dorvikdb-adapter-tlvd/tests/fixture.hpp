// A database file in memory (or on a given backend) laid out as a new file, and a small batch write built
// from the same steps the adapter's bulk write takes, for tests of the stored state.
#pragma once

#include "readers.hpp"
#include "revision_store.hpp"
#include "shared.hpp"
#include "tables.hpp"
#include "dorvikdb/write.hpp"

#include <common/try.hpp>

#include <tlvd/db.hpp>
#include <tlvd/testing/backends.hpp>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace dorvikdb::testing {

// 16u << 20 is 16,777,216. open_store passes these options to the stores it opens on a backend.
inline tlvd::KvDatabaseBuilder small_store() {
    tlvd::KvDatabaseBuilder options;
    options.set_cache_size(16u << 20);
    return options;
}

// Lays out a new file: tables, format marker and a fresh metadata record, in one commit.
inline std::expected<void, DbError> set_up_new_file(const tlvd::KvDatabase& db) {
    // Any failing step returns before the commit, so a half laid out file is not committed.
    TRY_ASSIGN(txn, stored(db.begin_write()));
    TRY(create_tables_and_marker(txn));
    {
        // The table handle lives only in this block and is gone before txn commits.
        TRY_ASSIGN(meta, open_write_str(txn, META_TABLE));
        TRY_ASSIGN(record, MetaRecord::fresh());
        TRY(write_meta_record(meta, record));
    }
    TRY(stored(txn.commit()));
    return {};
}

// Returns null after recording a test failure, so callers check the pointer before using it. With
// set_up false the store gets no tables at all, which lets a test build an incomplete layout
// itself.
inline std::shared_ptr<TlvdShared> open_store(std::unique_ptr<tlvd::StoreBackend> backend, bool set_up = true) {
    auto db = tlvd::KvDatabase::open_with_backend(std::move(backend), true, small_store());
    if (!db) {
        ADD_FAILURE() << db.error().to_string();
        return nullptr;
    }
    if (set_up) {
        if (auto ok = set_up_new_file(*db); !ok) {
            ADD_FAILURE() << ok.error().message();
            return nullptr;
        }
    }
    return std::make_shared<TlvdShared>(std::move(*db), "test", "fingerprint");
}

inline std::shared_ptr<TlvdShared> memory_store() { return open_store(std::make_unique<tlvd::testing::MemBackend>()); }

inline Document doc(std::string id, boost::json::object body = {}, std::optional<Revision> rev = std::nullopt,
                    bool deleted = false) {
    Document d;
    d.id = std::move(id);
    d.body = std::move(body);
    d.rev = std::move(rev);
    d.deleted = deleted;
    return d;
}

// New edits, one transaction: read the tree, run the write step, store; then write the metadata back and
// commit with the announcements.
inline std::expected<std::vector<DocResult>, DbError> write_batch(TlvdShared& shared, std::vector<Document> docs,
                                                                  uint64_t revs_limit = 1000) {
    // One transaction covers the reads and writes of the whole batch; an error return on the way
    // leaves without committing any of it.
    TRY_ASSIGN(txn, stored(shared.db.begin_write()));
    MetaRecord meta;
    {
        TRY_ASSIGN(table, open_write_str(txn, META_TABLE));
        TRY_ASSIGN(read, read_meta_record_rw(table));
        meta = read;
    }
    // Taken before the loop because store_revision works on meta; commit_and_announce needs the
    // sequence the batch started from.
    const uint64_t since = meta.update_seq;
    TRY_ASSIGN(tables, open_write_tables(txn));
    std::vector<DocResult> results;
    for (auto& d : docs) {
        // Read inside the loop, so an id that occurs twice in docs meets the revision stored for
        // its first occurrence. Until the end of the iteration `stored` names this record and
        // hides the function stored() used above.
        TRY_ASSIGN(stored, read_doc_record_rw(tables.docs(), d.id));
        // Points into `stored`, which has to outlive the store_revision call below; null means the
        // document has no record yet.
        const RevTree* tree = stored ? &stored->tree : nullptr;
        std::optional<Attachments> base_attachments;
        // Has to run before d is moved into write_doc_revision. Without a base, a tree or a stored
        // body, base_attachments stays empty and a null pointer is passed on.
        if (auto base = base_rev_for_write(tree, d); base && tree != nullptr) {
            TRY_ASSIGN(body, read_rev_data_rw(tables.rev_data(), d.id, base->to_string()));
            if (body) base_attachments = attachments_from_records(body->attachments);
        }
        auto prepared = write_doc_revision(tree, std::move(d), base_attachments ? &*base_attachments : nullptr,
                                           {.inherit_attachments = true, .revs_limit = revs_limit});
        // A refusal takes its place in the results and stores nothing; the other documents still
        // go through, so results keep the order of docs.
        if (auto* refused = std::get_if<DocResult>(&prepared)) {
            results.push_back(*refused);
            continue;
        }
        // The previous sequence is passed along, with 0 for a document that had no record.
        TRY_ASSIGN(
            result,
            store_revision(tables, meta, tree, stored ? stored->seq : 0, std::move(std::get<PreparedWrite>(prepared))));
        results.push_back(std::move(result));
    }
    // The table handles are closed before the metadata is written back and txn is moved into the
    // commit.
    tables.close();
    {
        TRY_ASSIGN(table, open_write_str(txn, META_TABLE));
        TRY(write_meta_record(table, meta));
    }
    TRY(commit_and_announce(shared.changes, std::move(txn), since));
    return results;
}

// Uses EXPECT because ASSERT cannot return from a function with a value; a failed result gives a
// default Revision and the test goes on.
inline Revision rev_of(const DocResult& result) {
    EXPECT_TRUE(result.ok) << result.error_name().value_or("") << " " << result.reason.value_or("");
    auto parsed = parse_rev(result.rev.value_or(""));
    EXPECT_TRUE(parsed.has_value());
    return parsed.value_or(Revision{});
}

// Opens its own read transaction, so it sees committed state only. Comparing two results shows
// whether a call changed the metadata.
inline MetaRecord meta_of(const TlvdShared& shared) {
    auto txn = shared.db.begin_read();
    EXPECT_TRUE(txn.has_value());
    auto table = open_read_str(*txn, META_TABLE);
    EXPECT_TRUE(table.has_value());
    auto meta = read_meta_record(*table);
    EXPECT_TRUE(meta.has_value()) << (meta ? "" : meta.error().message());
    return meta.value_or(MetaRecord{});
}

// Every entry of a table as text key (or decimal sequence) -> value bytes.
inline std::map<std::string, std::string> table_rows(const TlvdShared& shared, std::string_view name) {
    std::map<std::string, std::string> rows;
    auto txn = shared.db.begin_read();
    EXPECT_TRUE(txn.has_value());
    // The changes table has integer keys and needs the matching open call. Sequence 3 becomes the
    // key "3"; the map sorts as text, so "10" comes before "2".
    auto table = name == CHANGES_TABLE ? open_read_seq(*txn, name) : open_read_str(*txn, name);
    EXPECT_TRUE(table.has_value()) << (table ? "" : table.error().message());
    if (!table) return rows;
    auto range = table->iter();
    EXPECT_TRUE(range.has_value());
    for (;;) {
        auto item = range->next();
        EXPECT_TRUE(item.has_value());
        // An outer failure is a read error and an empty inner value is the end of the table; both
        // stop the loop.
        if (!item || !*item) break;
        const std::string key = name == CHANGES_TABLE ? std::to_string(*(*item)->key.value_u64())
                                                      : std::string(as_text((*item)->key.value_bytes()));
        rows[key] = std::string(as_text((*item)->value.value_bytes()));
    }
    return rows;
}

}  // namespace dorvikdb::testing
