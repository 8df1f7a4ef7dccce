// The workers' reads of alldata besides the check-event cache: by id prefix (a key range of _all_docs), by
// selector, by logical database, and the open business day. Errors are the database's or the guard's, unchanged.
#pragma once

#include "primary_workers/mod.hpp"
#include "primary_workers/store/check_event_cache.hpp"
#include "primary_workers/store/db_name_index.hpp"

#include <dorvikdb/adapter.hpp>

#include <boost/json/value.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tezgaro::primary_workers::store {

// The live documents of `_all_docs` rows: rows with an id and an object body not marked `_deleted`, each with
// its `_id` set from the row.
Docs collect_live_docs(std::vector<dorvikdb::AllDocsRow> rows);

// The documents whose `_id` starts with `prefix` (which ends in ":"), in id order, read from the database.
// With a prefilter, only the documents its test passes are built (and any the listing builds anyway).
StoreResult<Docs> fetch_docs_by_id_prefix(const dorvikdb::Database& database, std::string prefix,
                                          std::shared_ptr<const dorvikdb::DocPrefilter> prefilter = nullptr);
StoreResult<Docs> fetch_docs_by_id_prefix(const WorkerContext& context, std::string prefix);
// The same; for "check-event:" a copy of the refreshed cache.
StoreResult<Docs> docs_by_id_prefix(const WorkerContext& context, std::string prefix);

// One find, without sort, skip or field list, in the order the find gives; one confined to a logical
// database reads it through the set's index of `db_name`.
StoreResult<Docs> find_docs(const WorkerContext& context, boost::json::value selector, uint64_t limit);
StoreResult<Docs> find_by_db_name(const WorkerContext& context, std::string db_name, uint64_t limit);

struct OpenBusinessDay {
    std::string id;
    std::string opened_at;  // empty when the state gives no opening time
    friend bool operator==(const OpenBusinessDay&, const OpenBusinessDay&) = default;
};

// Derived from the business-day events without the lock, and without writing the closed-days document: a
// read must never rewrite it outside the guard's own serialisation.
StoreResult<std::optional<OpenBusinessDay>> open_business_day(const WorkerContext& context);
StoreResult<std::optional<std::string>> open_business_day_id(const WorkerContext& context);

// The open business day as `open_business_day` reads it, kept with what the state derives from: the store's
// sequence before the read, which the check events' reads of the business-day events (a change, a conflict or a
// deletion of one) must not have passed, and the closed-days document's writes (pos_guard::closed_days_writes).
// Read again once either moved; a failed read keeps nothing.
class KeptOpenDay {
public:
    StoreResult<std::optional<OpenBusinessDay>> get(const WorkerContext& context);

private:
    struct Kept {
        uint64_t read_at = 0;
        uint64_t closed_days = 0;
        // Read again at the next call: see get.
        bool confirm = false;
        std::optional<OpenBusinessDay> day;
    };
    std::optional<Kept> kept_;
    std::optional<uint64_t> read_count_;
};

}  // namespace tezgaro::primary_workers::store
