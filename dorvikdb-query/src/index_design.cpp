/*
 * Translates index field lists to and from the views of design documents and lists the known
 * indexes. build_index_view writes a field list in two forms, and read_index_view_fields reads
 * them back, preferring the one that keeps the field order. For a listing, list_indexes first
 * gathers the stored indexes from the design documents, then copies the definitions in the
 * registry, and index_listing merges both behind a fixed _all_docs entry. The registry lock is
 * held just for that copy.
 */
#include "dorvikdb/query/index_design.hpp"

#include "sorted_members.hpp"

#include <common/try.hpp>

#include <algorithm>
#include <map>

namespace dorvikdb {

namespace json = boost::json;

namespace {

// Gives null both for a missing member and for a value that is not an object, so lookups can be
// chained through documents of any shape.
const json::value* member_at(const json::value& value, std::string_view name) {
    const auto* object = value.if_object();
    return object != nullptr ? object->if_contains(name) : nullptr;
}

// One invalid entry rejects the whole list, which sends read_index_view_fields on to the map form.
std::optional<std::vector<SortEntry>> strict_entries(const json::value* value) {
    const auto* elements = value != nullptr ? value->if_array() : nullptr;
    if (elements == nullptr) return std::nullopt;
    for (const auto& element : *elements) {
        if (!parse_sort_field(element)) return std::nullopt;
    }
    return std::vector<SortEntry>(elements->begin(), elements->end());
}

// Reads the object form {"a":"desc"} as a list of one-member entries. They come in the order of
// sorted_members, since an object does not record the order of the index fields. A direction that
// is not a text is read as "asc".
std::optional<std::vector<SortEntry>> map_field_entries(const json::value* value) {
    const auto* object = value != nullptr ? value->if_object() : nullptr;
    if (object == nullptr) return std::nullopt;
    std::vector<SortEntry> entries;
    for (const auto* member : sorted_members(*object)) {
        const auto* direction = member->value().if_string();
        json::object entry;
        entry[member->key()] = direction != nullptr ? json::value(*direction) : json::value("asc");
        entries.emplace_back(std::move(entry));
    }
    return entries;
}

// Each well-formed entry as {name: "asc"|"desc"}; the others are left out.
json::object listed_def(std::span<const SortEntry> fields) {
    json::array listed;
    for (const auto& entry : fields) {
        if (!is_well_formed_sort_entry(entry)) continue;
        const auto direction = sort_entry_direction(entry);
        json::object one;
        one[direction.name] = direction.descending ? "desc" : "asc";
        listed.emplace_back(std::move(one));
    }
    json::object def;
    def["fields"] = std::move(listed);
    return def;
}

json::object all_docs_entry() {
    json::object id;
    id["_id"] = "asc";
    json::object def;
    def["fields"] = json::array{std::move(id)};
    json::object entry;
    entry["ddoc"] = nullptr;
    entry["def"] = std::move(def);
    entry["name"] = "_all_docs";
    entry["type"] = "special";
    return entry;
}

}  // namespace

// Fields "b" and {"a":"desc"} give map.fields {"a":"desc","b":"asc"}, sorted and with one member
// per name, while options.def.fields keeps the list as given. The order decides how rows sort, so
// the second form is the one to read back.
json::object build_index_view(std::span<const SortEntry> fields) {
    std::map<std::string, bool> directions;  // name -> descending; the last entry naming a field decides
    for (const auto& entry : fields) {
        const auto direction = sort_entry_direction(entry);
        directions.insert_or_assign(direction.name, direction.descending);
    }
    json::object map_fields;
    for (const auto& [name, descending] : directions) map_fields[name] = descending ? "desc" : "asc";
    json::object map;
    map["fields"] = std::move(map_fields);
    map["partial_filter_selector"] = json::object();
    json::object def;
    def["fields"] = json::array(fields.begin(), fields.end());
    json::object options;
    options["def"] = std::move(def);
    json::object view;
    view["map"] = std::move(map);
    view["options"] = std::move(options);
    view["reduce"] = "_count";
    return view;
}

std::optional<std::vector<SortEntry>> read_index_view_fields(const json::value& view) {
    const auto* options = member_at(view, "options");
    const auto* def = options != nullptr ? member_at(*options, "def") : nullptr;
    auto candidate = strict_entries(def != nullptr ? member_at(*def, "fields") : nullptr);
    if (!candidate) {
        const auto* map = member_at(view, "map");
        candidate = map_field_entries(map != nullptr ? member_at(*map, "fields") : nullptr);
    }
    // Stricter than the parsing above on one point: an empty text is a text to parse_sort_field
    // but is not well formed. An empty list passes and gives an index without fields.
    if (!candidate || !std::all_of(candidate->begin(), candidate->end(), is_well_formed_sort_entry))
        return std::nullopt;
    return candidate;
}

bool is_query_design_doc(const json::value& doc) {
    const auto* language = member_at(doc, "language");
    return language != nullptr && language->is_string() && language->get_string() == "query";
}

DbResult<std::vector<DesignDocIndex>> design_doc_indexes(Adapter& adapter) {
    AllDocsOptions listing;
    listing.start_key = "_design/";
    // The character 0 directly follows / in ASCII, so this range spans the ids that begin with
    // "_design/".
    listing.end_key = "_design0";
    listing.include_docs = true;
    CO_TRY_ASSIGN(design_docs, co_await adapter.all_docs(std::move(listing)));
    std::vector<DesignDocIndex> indexes;
    for (const auto& row : design_docs.rows) {
        // Documents in another query language and views whose fields cannot be read are left out
        // without an error, so one odd design document does not spoil the listing.
        if (!row.doc || !is_query_design_doc(*row.doc)) continue;
        const auto* views = member_at(*row.doc, "views");
        if (views == nullptr || !views->is_object()) continue;
        for (const auto* view : sorted_members(views->get_object())) {
            auto fields = read_index_view_fields(view->value());
            if (!fields) continue;
            indexes.push_back({row.id.value_or(row.key), std::string(view->key()), std::move(*fields)});
        }
    }
    co_return indexes;
}

boost::asio::awaitable<std::vector<IndexDefinition>> registered_index_definitions(IndexRegistry& registry) {
    std::vector<IndexDefinition> definitions;
    {
        auto lock = co_await registry.lock.read();
        // Definitions are copied under the lock and sorted after it is released, so nothing refers
        // into the registry once others may change it.
        for (const auto& [key, index] : registry.indexes) definitions.push_back(index.definition());
    }
    std::stable_sort(definitions.begin(), definitions.end(), [](const IndexDefinition& a, const IndexDefinition& b) {
        if (a.name != b.name) return a.name < b.name;
        // An absent ddoc sorts before any present one.
        return a.ddoc < b.ddoc;
    });
    co_return definitions;
}

json::value index_listing(std::span<const DesignDocIndex> stored, std::span<const IndexDefinition> registered) {
    json::array entries;
    entries.push_back(all_docs_entry());
    for (const auto& index : stored) {
        json::object entry;
        entry["ddoc"] = index.ddoc;
        entry["def"] = listed_def(index.fields);
        entry["name"] = index.name;
        entry["partitioned"] = false;
        entry["type"] = "json";
        entries.emplace_back(std::move(entry));
    }
    for (const auto& definition : registered) {
        // A registered index is left out when a stored one has the same ddoc and name, whatever
        // its fields, so the stored definition is the one shown. An index without a ddoc has no
        // stored counterpart and is always added.
        const bool listed = definition.ddoc && std::any_of(stored.begin(), stored.end(), [&](const auto& index) {
                                return index.ddoc == *definition.ddoc && index.name == definition.name;
                            });
        if (listed) continue;
        json::object entry;
        entry["ddoc"] = definition.ddoc ? json::value(*definition.ddoc) : json::value();
        entry["def"] = listed_def(definition.fields);
        entry["name"] = definition.name;
        entry["type"] = "json";
        entries.emplace_back(std::move(entry));
    }
    json::object listing;
    // Counted before the move below empties the array. The _all_docs entry is included: two stored
    // indexes and one further registered one give 4.
    listing["total_rows"] = entries.size();
    listing["indexes"] = std::move(entries);
    return listing;
}

DbResult<json::value> list_indexes(Adapter& adapter, IndexRegistry& registry) {
    CO_TRY_ASSIGN(stored, co_await design_doc_indexes(adapter));
    const auto registered = co_await registered_index_definitions(registry);
    co_return index_listing(stored, registered);
}

}  // namespace dorvikdb
