/*
 * Creates and deletes indexes, which live in two places: as a view in a design document and as
 * sorted rows in the registry. create_query_index handles a whole request: it checks the fields,
 * settles the name and document id, has store_index_view write the view through the caller's
 * adapter, then has create_index read the rows through the server's adapter. create_index builds
 * the rows without holding the registry lock, so it looks for an equal index both before and
 * after. delete_index removes the registry entry and leaves the design document alone.
 */
#include "dorvikdb/query/index_create.hpp"

#include "dorvikdb/design.hpp"
#include "dorvikdb/query/index_design.hpp"
#include "dorvikdb/query/match.hpp"
#include "dorvikdb/query/store_find.hpp"

#include <common/try.hpp>

#include <algorithm>

namespace dorvikdb {

namespace json = boost::json;

namespace {

constexpr std::string_view DESIGN_PREFIX = "_design/";

DbResult<void> write_design_doc(Adapter& caller, Document doc) {
    CO_TRY_ASSIGN(checked, Document::from_user_json(std::move(doc)));
    std::vector<Document> batch;
    batch.push_back(std::move(checked));
    BulkDocsOptions new_edit;
    new_edit.specials_read = true;
    // The bulk call can succeed while its single document fails, so the document's own result is
    // unpacked below as well.
    CO_TRY_ASSIGN(results, co_await caller.bulk_docs(std::move(batch), std::move(new_edit)));
    CO_TRY_ASSIGN(first, first_doc_result(std::move(results)));
    CO_TRY(first.into_put_result());
    co_return std::expected<void, DbError>{};
}

// The registry key: no design document for an absent or empty one.
IndexKey registry_key(const std::optional<std::string>& ddoc, std::string name) {
    return {design_doc_id(ddoc ? std::optional<std::string_view>(*ddoc) : std::nullopt), std::move(name)};
}

// The same key with other fields counts as not registered, which lets create_index build new rows
// and replace the old entry.
bool registered_with(const IndexMap& indexes, const IndexKey& key, const std::vector<SortEntry>& fields) {
    const auto it = indexes.find(key);
    return it != indexes.end() && index_fields_equal(it->second.fields, fields);
}

}  // namespace

std::vector<SortEntry> CreateIndexBody::fields() const {
    std::vector<SortEntry> entries;
    entries.reserve(index.fields.size());
    for (const auto& checked : index.fields) entries.push_back(checked.entry);
    return entries;
}

// An empty list passes, as all_of holds for no elements; choose_index later passes over an index
// without fields.
std::expected<void, DbError> check_index_fields(std::span<const SortEntry> fields) {
    if (!std::all_of(fields.begin(), fields.end(), is_well_formed_sort_entry))
        return std::unexpected(
            DbError::bad_request("index.fields must be a list of field names or {field: direction}"));
    return {};
}

// An empty name counts as absent. Fields a and b give "idx-a-b", and no fields give "idx-".
// Directions are not part of the name, so a ascending and a descending derive the same one.
std::string derive_index_name(const std::optional<std::string>& name, std::span<const SortEntry> fields) {
    if (name && !name->empty()) return *name;
    std::string derived = "idx";
    for (const auto& entry : fields) derived += "-" + sort_entry_direction(entry).name;
    return fields.empty() ? derived + "-" : derived;
}

// Both "foo" and "_design/foo" give "_design/foo"; without a ddoc the index name takes its place.
std::string index_design_id(const std::optional<std::string>& ddoc, std::string_view name) {
    const std::string base = ddoc ? *ddoc : std::string(name);
    if (base.starts_with(DESIGN_PREFIX)) return base;
    return std::string(DESIGN_PREFIX) + base;
}

// Gives true when the design document was written and false when it already held an equal view
// under this name, in which case nothing is written.
DbResult<bool> store_index_view(Adapter& caller, std::string id, std::string name, json::object view) {
    // Arguments of awaited calls are named first: g++ 12 destroys brace-initialised temporaries of a coroutine
    // call too early.
    GetOptions winner;
    auto stored = co_await caller.get(id, std::move(winner));
    // NotFound alone means the document is to be created; any other read error ends the call, so a
    // failed read is not taken for a missing document.
    if (!stored && stored.error().kind() != DbErrorKind::NotFound) co_return std::unexpected(stored.error());
    if (!stored) {
        json::object views;
        views[name] = std::move(view);
        json::object body;
        body["language"] = "query";
        body["views"] = std::move(views);
        Document created{.id = std::move(id), .body = std::move(body)};
        CO_TRY(co_await write_design_doc(caller, std::move(created)));
        co_return true;
    }
    json::value doc = stored->to_json();
    if (!is_query_design_doc(doc))
        co_return std::unexpected(DbError::bad_request(id + " is not a Mango index design document"));
    // The edit is made in a copy of the stored document, so its other views and members are kept.
    // A views member that is not an object is replaced by an empty one.
    json::object& body = doc.get_object();
    json::value& views = body["views"];
    if (!views.is_object()) views = json::object();
    if (const auto* existing = views.get_object().if_contains(name);
        existing != nullptr && json_structurally_equal(*existing, view))
        co_return false;
    views.get_object()[name] = std::move(view);
    // Carries the revision just read, so the write is an edit of that revision and not a new
    // document.
    Document edited{.id = std::move(id), .rev = stored->rev, .body = std::move(doc)};
    CO_TRY(co_await write_design_doc(caller, std::move(edited)));
    co_return true;
}

DbResult<CreateIndexResult> create_index(Adapter& adapter, IndexRegistry& registry, std::string name,
                                         std::vector<SortEntry> fields, std::optional<std::string> ddoc) {
    // Checked first because derive_index_name reads the entries leniently and would build a name
    // from a malformed one.
    for (const auto& entry : fields) CO_TRY(parse_sort_field(entry));
    name = derive_index_name(name, fields);
    const IndexKey key = registry_key(ddoc, name);
    {
        // The inner scope ends the read lock before the rows are built. Keeping it would hold up
        // writers during the whole read and block this coroutine's own write lock further down.
        auto lock = co_await registry.lock.read();
        if (registered_with(registry.indexes, key, fields)) co_return CreateIndexResult{IndexCreated::exists, name};
    }
    IndexDefinition definition{name, fields, key.ddoc};  // named: see store_index_view
    CO_TRY_ASSIGN(fresh, co_await snapshot_index_rows(adapter, std::move(definition)));
    auto lock = co_await registry.lock.write();
    // Another call may have registered the same index while the rows were being read; its entry is
    // kept and the fresh rows are dropped.
    if (registered_with(registry.indexes, key, fields)) co_return CreateIndexResult{IndexCreated::exists, name};
    registry.indexes.insert_or_assign(key, std::move(fresh));
    co_return CreateIndexResult{IndexCreated::created, name};
}

DbResult<void> delete_index(IndexRegistry& registry, std::string_view ddoc, std::string_view name) {
    // An empty ddoc selects the index that was registered without a design document.
    const IndexKey key = registry_key(std::string(ddoc), std::string(name));
    auto lock = co_await registry.lock.write();
    if (registry.indexes.erase(key) == 0)
        co_return std::unexpected(DbError::not_found("index " + std::string(ddoc) + "/" + std::string(name)));
    co_return std::expected<void, DbError>{};
}

json::value create_index_reply(std::string_view id, std::string_view name, bool created) {
    json::object reply;
    reply["id"] = id;
    reply["name"] = name;
    reply["result"] = created ? "created" : "exists";
    return reply;
}

DbResult<json::value> create_query_index(Adapter& caller, Adapter& server, IndexRegistry& registry,
                                         CreateIndexBody body) {
    std::vector<SortEntry> fields = body.fields();
    CO_TRY(check_index_fields(fields));
    std::string name = derive_index_name(body.name, fields);
    std::string id = index_design_id(body.ddoc, name);
    // The reply's "created" or "exists" comes from this write, not from the registry. When the
    // view already exists the call still goes on to create_index, which rebuilds a missing
    // registry entry.
    CO_TRY_ASSIGN(created, co_await store_index_view(caller, id, name, build_index_view(fields)));
    std::optional<std::string> ddoc = id;  // named: see store_index_view
    CO_TRY(co_await create_index(server, registry, name, std::move(fields), std::move(ddoc)));
    co_return create_index_reply(id, name, created);
}

}  // namespace dorvikdb
