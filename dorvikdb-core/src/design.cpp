#include "dorvikdb/design.hpp"

#include <common/try.hpp>

#include <array>

namespace dorvikdb {

namespace json = boost::json;

namespace {

constexpr std::string_view DESIGN_PREFIX = "_design/";

std::string found(const json::value& value) {
    switch (value.kind()) {
        case json::kind::null:
            return "null";
        case json::kind::bool_:
            return std::string("boolean `") + (value.get_bool() ? "true" : "false") + "`";
        case json::kind::int64:
            return "integer `" + std::to_string(value.get_int64()) + "`";
        case json::kind::uint64:
            return "integer `" + std::to_string(value.get_uint64()) + "`";
        case json::kind::double_:
            return "floating point `" + std::to_string(value.get_double()) + "`";
        case json::kind::string:
            return "string \"" + std::string(value.get_string()) + "\"";
        case json::kind::array:
            return "sequence";
        case json::kind::object:
            return "map";
    }
    return "value";
}

DbError invalid(const std::string& message) { return DbError::bad_request("invalid design doc: " + message); }

DbError invalid_type(const json::value& value, std::string_view expected) {
    return invalid("invalid type: " + found(value) + ", expected " + std::string(expected));
}

std::expected<std::optional<std::string>, DbError> optional_text(const json::value& value) {
    if (value.is_null()) return std::optional<std::string>{};
    if (!value.is_string()) return std::unexpected(invalid_type(value, "a string"));
    return std::optional<std::string>(std::string(value.get_string()));
}

std::expected<JsonMap, DbError> map_of(json::value& value) {
    if (!value.is_object()) return std::unexpected(invalid_type(value, "a map"));
    JsonMap out;
    for (auto& member : value.get_object()) out.emplace(std::string(member.key()), std::move(member.value()));
    return out;
}

// A view entry is a definition only when "map" is text and "reduce" is text, null or absent.
std::optional<ViewDef> view_def(const json::value& value) {
    const auto* object = value.if_object();
    if (object == nullptr) return std::nullopt;
    const auto* map = object->if_contains("map");
    if (map == nullptr || !map->is_string()) return std::nullopt;
    ViewDef def;
    def.map = std::string(map->get_string());
    for (const auto& member : *object) {
        if (member.key() == "map") continue;
        if (member.key() == "reduce") {
            if (member.value().is_null()) continue;
            if (!member.value().is_string()) return std::nullopt;
            def.reduce = std::string(member.value().get_string());
            continue;
        }
        def.other_members.emplace(std::string(member.key()), member.value());
    }
    return def;
}

void put_map(json::object& out, std::string_view name, const JsonMap& map) {
    if (map.empty()) return;
    json::object object;
    for (const auto& [key, value] : map) object[key] = value;
    out[name] = std::move(object);
}

}  // namespace

std::expected<RawDesignDocument, DbError> RawDesignDocument::from_value(json::value value) {
    auto* object = value.if_object();
    if (object == nullptr) return std::unexpected(invalid_type(value, "struct RawDesignDocument"));
    // Members in byte order of their names: the first faulty one is the one reported.
    std::map<std::string, json::value*> members;
    for (auto& member : *object) members.emplace(std::string(member.key()), &member.value());

    RawDesignDocument out;
    bool has_id = false;
    JsonMap views;
    for (auto& [name, member] : members) {
        std::expected<void, DbError> status;
        auto take_text = [&](std::optional<std::string>& slot) -> std::expected<void, DbError> {
            TRY_ASSIGN(text, optional_text(*member));
            slot = std::move(text);
            return {};
        };
        auto take_map = [&](JsonMap& slot) -> std::expected<void, DbError> {
            TRY_ASSIGN(map, map_of(*member));
            slot = std::move(map);
            return {};
        };
        if (name == "_id") {
            if (!member->is_string()) return std::unexpected(invalid_type(*member, "a string"));
            out._id = std::string(member->get_string());
            has_id = true;
        } else if (name == "_rev") {
            status = take_text(out._rev);
        } else if (name == "validate_doc_update") {
            status = take_text(out.validate_doc_update);
        } else if (name == "language") {
            status = take_text(out.language);
        } else if (name == "views") {
            status = take_map(views);
        } else if (name == "filters") {
            status = take_map(out.filters);
        } else if (name == "shows") {
            status = take_map(out.shows);
        } else if (name == "lists") {
            status = take_map(out.lists);
        } else if (name == "updates") {
            status = take_map(out.updates);
        } else {
            out.other_members.emplace(name, std::move(*member));
        }
        TRY(std::move(status));
    }
    if (!has_id) return std::unexpected(invalid("missing field `_id`"));
    for (auto& [name, entry] : views) {
        std::optional<ViewDef> def = name == "lib" ? std::nullopt : view_def(entry);
        if (def) {
            out.views.emplace(name, std::move(*def));
        } else {
            out.other_views.emplace(name, std::move(entry));
        }
    }
    return out;
}

json::value RawDesignDocument::to_value() const {
    json::object out;
    out["_id"] = _id;
    if (_rev) out["_rev"] = *_rev;
    put_map(out, "filters", filters);
    if (language) out["language"] = *language;
    put_map(out, "lists", lists);
    put_map(out, "shows", shows);
    put_map(out, "updates", updates);
    if (validate_doc_update) out["validate_doc_update"] = *validate_doc_update;
    JsonMap all_views = other_views;
    for (const auto& [name, def] : views) {
        json::object view;
        view["map"] = def.map;
        if (def.reduce) view["reduce"] = *def.reduce;
        for (const auto& [key, value] : def.other_members) view[key] = value;
        all_views.insert_or_assign(name, std::move(view));
    }
    put_map(out, "views", all_views);
    for (const auto& [name, value] : other_members) out[name] = value;
    return out;
}

std::optional<std::string> design_doc_id(std::optional<std::string_view> name) {
    if (!name || name->empty()) return std::nullopt;
    if (name->starts_with(DESIGN_PREFIX)) return std::string(*name);
    return std::string(DESIGN_PREFIX) + std::string(*name);
}

std::string_view strip_design_prefix(std::string_view id) {
    if (id.starts_with(DESIGN_PREFIX)) id.remove_prefix(DESIGN_PREFIX.size());
    return id;
}

}  // namespace dorvikdb
