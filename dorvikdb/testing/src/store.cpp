/*
 * Gives tests an in-memory store, a wrapper that injects failures, and numbered sample documents.
 * The wrapper consults its own fields on each call and forwards to `inner` when none of them
 * applies. Setup that fails throws.
 */
#include "dorvikdb/testing/store.hpp"

#include <tlvd/db.hpp>
#include <tlvd/testing/backends.hpp>

#include <fmt/format.h>

namespace dorvikdb::testing {

std::shared_ptr<TlvdAdapter> memory_adapter() {
    tlvd::KvDatabaseBuilder options;
    options.set_cache_size(16u << 20);
    auto db = tlvd::KvDatabase::open_with_backend(std::make_unique<tlvd::testing::MemBackend>(), true, options);
    if (!db) throw std::runtime_error(db.error().to_string());
    if (auto ready = prepare_store(*db, "memory"); !ready) throw std::runtime_error(ready.error().message());
    return std::make_shared<TlvdAdapter>(
        TlvdAdapter::from_store(std::move(*db), "memory", "test", OpenOptions{.inline_bodies = true}));
}

DbResult<DbInfo> FaultyAdapter::info() {
    if (fail_info) {
        return []() -> DbResult<DbInfo> { co_return std::unexpected(DbError::io("injected info failure")); }();
    }
    return inner->info();
}

DbResult<std::string> FaultyAdapter::id() {
    // The id is a by-value parameter, so the coroutine frame owns it; a capture would die with the
    // temporary lambda at the end of this statement.
    if (id_override) return [](std::string id) -> DbResult<std::string> { co_return id; }(*id_override);
    return inner->id();
}

DbResult<ChangesResponse> FaultyAdapter::changes(ChangesQuery query) {
    // Numbered from 0, failed calls included: fail_changes_after = 2 lets calls 0 and 1 through
    // and fails from call 2 on; a negative value turns it off.
    const int call = changes_calls++;
    queries.push_back(query);
    if (before_changes) before_changes();
    const int after = fail_changes_after.load();
    if (fail_changes > 0 || (after >= 0 && call >= after)) {
        if (fail_changes > 0) --fail_changes;
        return []() -> DbResult<ChangesResponse> { co_return std::unexpected(DbError::io("injected read failure")); }();
    }
    return inner->changes(std::move(query));
}

std::vector<DocResult> write_docs(Adapter& adapter, int count, int first) {
    std::vector<Document> docs;
    // first = 8 and count = 3 give d008, d009 and d010. Refusals of single documents stay in the
    // returned results; only a failed batch throws.
    for (int i = first; i < first + count; ++i) {
        Document doc;
        doc.id = fmt::format("d{:03}", i);
        doc.body = boost::json::object{{"n", i}};
        docs.push_back(std::move(doc));
    }
    auto written = run(adapter.bulk_docs(std::move(docs), BulkDocsOptions{}));
    if (!written) throw std::runtime_error(written.error().message());
    return std::move(*written);
}

}  // namespace dorvikdb::testing
