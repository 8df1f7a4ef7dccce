// Query indexes in memory: one sorted row per live document with its values of the indexed fields, the
// registry of the indexes a database handle knows, and the id range a selector allows on the first field.
#pragma once

#include "dorvikdb/adapter.hpp"
#include "dorvikdb/find.hpp"
#include "dorvikdb/query/sort.hpp"

#include <common/async/rw_lock.hpp>

#include <boost/json/value.hpp>

#include <cstddef>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace dorvikdb {

struct IndexRow {
    std::vector<boost::json::value> key;  // one value per index field; null where the document has none
    std::string id;
};

struct IndexDefinition {
    std::string name;
    std::vector<SortEntry> fields;
    std::optional<std::string> ddoc;  // the design document id
};

struct RegisteredIndex {
    std::string name;
    std::vector<SortEntry> fields;  // the first one drives the range lookup
    std::optional<std::string> ddoc;
    std::vector<IndexRow> rows;  // in row order; an id at most once; no deleted, bodiless or design documents
    std::string adapter_id;      // the store the rows were built against
    std::optional<Seq> since;    // the update sequence the rows reflect; none: built from nothing yet

    IndexDefinition definition() const { return {name, fields, ddoc}; }
};

using IndexMap = std::map<IndexKey, RegisteredIndex>;

// The indexes of one database, shared by all its handles; empty when created, never stored.
struct IndexRegistry {
    // Held only for map operations, never while waiting for the adapter or a remote server.
    common::async::RwLock lock;
    IndexMap indexes;  // GUARDED_BY(lock)
};

std::strong_ordering compare_index_rows(const IndexRow& a, const IndexRow& b);

// Applies a batch of change rows (with documents) to the rows: a later row of an id replaces an earlier one.
void build_index_rows(std::span<const SortEntry> fields, std::vector<IndexRow>& rows, std::span<const ChangeRow> batch);
std::vector<boost::json::value> build_index_key(std::span<const SortEntry> fields, const boost::json::value& doc);

std::size_t lower_bound_first_key(std::span<const IndexRow> rows, const boost::json::value& value);
std::size_t upper_bound_first_key(std::span<const IndexRow> rows, const boost::json::value& value);
// The ids whose rows lie in the range the selector's top-level member for the first field allows.
std::vector<std::string> index_key_range(std::span<const SortEntry> fields, std::span<const IndexRow> rows,
                                         const boost::json::value& selector);
std::vector<std::string> collect_row_ids(std::span<const IndexRow> rows);

// The index a local find uses: the smallest name among those whose first field is a top-level member of the
// selector, then the design document (none first).
std::optional<IndexKey> choose_index(const IndexMap& indexes, const boost::json::value& selector);

}  // namespace dorvikdb
