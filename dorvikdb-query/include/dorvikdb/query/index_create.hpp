// Creating a query index: the view stored in its design document, then the registry entry with rows of every
// current document; and dropping a registry entry again.
#pragma once

#include "dorvikdb/adapter.hpp"
#include "dorvikdb/query/find_request.hpp"
#include "dorvikdb/query/index_rows.hpp"

#include <common/record.hpp>

#include <boost/json/value.hpp>

#include <optional>
#include <span>
#include <string>
#include <vector>

namespace dorvikdb {

struct IndexFieldsBody {
    std::vector<CheckedSortEntry> fields;
};

// The body of an index creation; "type", "partial_filter_selector" and other members are read past.
struct CreateIndexBody {
    IndexFieldsBody index;
    std::optional<std::string> name;  // absent or empty: derived from the fields
    std::optional<std::string> ddoc;  // absent: the index name

    std::vector<SortEntry> fields() const;
};

constexpr auto json_record(std::type_identity<IndexFieldsBody>) {
    using namespace common::json::fields;
    return common::json::record<IndexFieldsBody>("IndexFieldsBody", required("fields", &IndexFieldsBody::fields));
}
constexpr auto json_record(std::type_identity<CreateIndexBody>) {
    using namespace common::json::fields;
    return common::json::record<CreateIndexBody>("CreateIndexBody", required("index", &CreateIndexBody::index),
                                                 optional("name", &CreateIndexBody::name),
                                                 optional("ddoc", &CreateIndexBody::ddoc));
}

// Every entry a non-empty text or an object of one member, else
// "index.fields must be a list of field names or {field: direction}".
std::expected<void, DbError> check_index_fields(std::span<const SortEntry> fields);
// The name when given and not empty, else "idx-" and the field names joined with "-".
std::string derive_index_name(const std::optional<std::string>& name, std::span<const SortEntry> fields);
// "_design/" + base unless the base already begins with it; the base is the ddoc when given, else the name.
std::string index_design_id(const std::optional<std::string>& ddoc, std::string_view name);

// Puts the view into the query design document through the caller's adapter (so that the caller's write rules
// apply); true when written, false when it held an equal view already. The adapter must outlive the call.
DbResult<bool> store_index_view(Adapter& caller, std::string id, std::string name, boost::json::object view);

enum class IndexCreated { created, exists };
struct CreateIndexResult {
    IndexCreated result = IndexCreated::created;
    std::string name;
};

// Registers the index with rows of every current document, unless an entry with equal fields is there.
// The rows are built without a lock, between a shared check and an exclusive insertion.
DbResult<CreateIndexResult> create_index(Adapter& adapter, IndexRegistry& registry, std::string name,
                                         std::vector<SortEntry> fields, std::optional<std::string> ddoc);
// Removes the entry; NotFound "index <ddoc>/<name>" when there is none.
DbResult<void> delete_index(IndexRegistry& registry, std::string_view ddoc, std::string_view name);

// The whole creation on a local database: checks, the design document through the caller's adapter, the
// registration through the server's own adapter, and the reply. A failed registration leaves the design
// document written.
DbResult<boost::json::value> create_query_index(Adapter& caller, Adapter& server, IndexRegistry& registry,
                                                CreateIndexBody body);

// {"id", "name", "result": "created" | "exists"}.
boost::json::value create_index_reply(std::string_view id, std::string_view name, bool created);

}  // namespace dorvikdb
