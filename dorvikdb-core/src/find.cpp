#include "dorvikdb/find.hpp"

namespace dorvikdb {

namespace json = boost::json;

namespace {

struct SortEntry {
    std::string name;
    bool descending = false;
};

// Lenient reading: anything but "desc" is ascending; an empty object is the empty name.
SortEntry sort_entry_direction(const json::value& field) {
    if (field.is_string()) return {std::string(field.get_string()), false};
    if (const auto* object = field.if_object(); object != nullptr && !object->empty()) {
        const auto& member = *object->begin();
        const auto* text = member.value().if_string();
        return {std::string(member.key()), text != nullptr && *text == "desc"};
    }
    return {};
}

// Strict reading: a name, or an object of exactly one member whose value is "asc" or "desc".
std::optional<SortEntry> parse_sort_field(const json::value& field) {
    if (field.is_string()) return SortEntry{std::string(field.get_string()), false};
    const auto* object = field.if_object();
    if (object == nullptr || object->size() != 1) return std::nullopt;
    const auto& member = *object->begin();
    const auto* text = member.value().if_string();
    if (text == nullptr || (*text != "asc" && *text != "desc")) return std::nullopt;
    return SortEntry{std::string(member.key()), *text == "desc"};
}

json::array to_array(const SortFields& fields) { return json::array(fields.begin(), fields.end()); }

}  // namespace

bool index_fields_equal(const SortFields& a, const SortFields& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const auto x = sort_entry_direction(a[i]);
        const auto y = sort_entry_direction(b[i]);
        if (x.name != y.name || x.descending != y.descending) return false;
    }
    return true;
}

std::optional<IndexKey> choose_index(const IndexCatalogue& catalogue, const json::value& selector) {
    const auto* conditions = selector.if_object();
    if (conditions == nullptr) return std::nullopt;
    const IndexKey* best = nullptr;
    for (const auto& [key, fields] : catalogue) {
        if (fields.empty()) continue;
        const auto first = parse_sort_field(fields.front());
        if (!first || !conditions->contains(first->name)) continue;
        // Smallest index name first, then the design document (none before any).
        if (best == nullptr || key.name < best->name || (key.name == best->name && key.ddoc < best->ddoc)) best = &key;
    }
    if (best == nullptr) return std::nullopt;
    return *best;
}

std::expected<json::value, DbError> find_request_body(const FindOptions& options) {
    json::object body;
    if (options.fields) body["fields"] = to_array(*options.fields);
    body["limit"] = options.limit.value_or(FIND_LIMIT_DEFAULT);
    body["selector"] = options.selector;
    if (options.skip) body["skip"] = *options.skip;
    if (options.sort) body["sort"] = to_array(*options.sort);
    return body;
}

std::string encode_path_segment(std::string_view text) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9') ||
            byte == '-' || byte == '.' || byte == '_' || byte == '~') {
            out += c;
        } else {
            out += '%';
            out += hex[byte >> 4];
            out += hex[byte & 15];
        }
    }
    return out;
}

}  // namespace dorvikdb
