/*
 * Converts design documents between JSON and RawDesignDocument and adds or strips the id prefix.
 * from_value hands the JSON to the shared record reader, which follows the table in json_record
 * and calls read_views to split "views" into definitions and other entries. all_views joins the
 * two halves again, both for the record writer and for to_value, which builds its object by hand.
 */
#include "dorvikdb/design.hpp"

#include <common/json.hpp>
#include <common/json_source.hpp>
#include <common/record.hpp>

#include <type_traits>

namespace dorvikdb {

namespace json = boost::json;

namespace {

constexpr std::string_view DESIGN_PREFIX = "_design/";

// The record reader's words for a value of the wrong kind, so that every refusal below reads alike.
std::string found(const json::value& value) {
    common::json::ValueSource src(value);
    if (value.is_structured()) return common::json::describe(src.peek().value());
    return common::json::describe(src.scalar().value());
}

DbError invalid(const std::string& message) { return DbError::bad_request("invalid design doc: " + message); }

DbError invalid_design_type(const json::value& value, std::string_view expected) {
    return invalid("invalid type: " + found(value) + ", expected " + std::string(expected));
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
            // A null reduce is dropped, so all_views writes the view back without that member.
            if (member.value().is_null()) continue;
            // The half-built definition is given up; read_views then keeps the whole entry
            // unparsed in other_views.
            if (!member.value().is_string()) return std::nullopt;
            def.reduce = std::string(member.value().get_string());
            continue;
        }
        def.other_members.emplace(std::string(member.key()), member.value());
    }
    return def;
}

void put_map(json::object& out, std::string_view name, const JsonMap& map) {
    // An empty map leaves the member out instead of writing an empty object.
    if (map.empty()) return;
    json::object object;
    for (const auto& [key, value] : map) object[key] = value;
    out[name] = std::move(object);
}

// "views" as stored: the definitions written back with the entries that are none.
JsonMap all_views(const RawDesignDocument& doc) {
    JsonMap out = doc.other_views;
    for (const auto& [name, def] : doc.views) {
        json::object view;
        view["map"] = def.map;
        if (def.reduce) view["reduce"] = *def.reduce;
        for (const auto& [key, value] : def.other_members) view[key] = value;
        // A definition replaces an entry of the same name copied from other_views.
        out.insert_or_assign(name, std::move(view));
    }
    return out;
}

// One JSON member split over two: the entries that are view definitions, and the rest ("lib" always).
std::expected<void, std::string> read_views(const json::value& value, RawDesignDocument& out) {
    const auto* object = value.if_object();
    if (object == nullptr) return std::unexpected("invalid type: " + found(value) + ", expected a map");
    for (const auto& member : *object) {
        const std::string name(member.key());
        std::optional<ViewDef> def = name == "lib" ? std::nullopt : view_def(member.value());
        if (def) {
            out.views.emplace(name, std::move(*def));
        } else {
            // An entry that is no definition is kept as it stands, not refused: {"map": 5} lands
            // here and is written back unchanged.
            out.other_views.emplace(name, member.value());
        }
    }
    return {};
}

void write_views(std::string& out, const RawDesignDocument& doc) {
    json::object views;
    // The loop moves values out of the temporary map that all_views built, so doc keeps its own.
    for (auto& [name, value] : all_views(doc)) views[name] = std::move(value);
    common::json::write(out, views);
}

// Both halves have to be empty: a document holding nothing but "lib" still has views by this test.
bool no_views(const RawDesignDocument& doc) { return doc.views.empty() && doc.other_views.empty(); }

}  // namespace

// Ties JSON names to fields; the unnamed argument is just a tag that selects the record type.
// "views" needs its own functions because one JSON member feeds two fields.
constexpr auto json_record(std::type_identity<RawDesignDocument>) {
    using namespace common::json::fields;
    using D = RawDesignDocument;
    return common::json::record<D>(
        "RawDesignDocument", required("_id", &D::_id), optional("_rev", &D::_rev),
        converted<D>("views", {&read_views, &write_views, &no_views}), defaulted("filters", &D::filters),
        optional("validate_doc_update", &D::validate_doc_update), defaulted("shows", &D::shows),
        defaulted("lists", &D::lists), defaulted("updates", &D::updates), optional("language", &D::language),
        rest(&D::other_members));
}

std::expected<RawDesignDocument, DbError> RawDesignDocument::from_value(json::value value) {
    auto* object = value.if_object();
    // Checked ahead of the reader so that the message names the struct as what was expected.
    if (object == nullptr) return std::unexpected(invalid_design_type(value, "struct RawDesignDocument"));
    // The reader takes a parsed object's members in byte order of their names: the first faulty one is the
    // one reported.
    auto read = common::json::decode_value<RawDesignDocument>(value);
    if (!read) return std::unexpected(invalid(read.error().message));
    return std::move(*read);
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
    put_map(out, "views", all_views(*this));
    // Written last, so an other_members entry named like a member above would replace its value.
    for (const auto& [name, value] : other_members) out[name] = value;
    return out;
}

// Missing and empty names give no id. "foo" becomes "_design/foo"; a name that already has the
// prefix is returned as it is, not prefixed twice.
std::optional<std::string> design_doc_id(std::optional<std::string_view> name) {
    if (!name || name->empty()) return std::nullopt;
    if (name->starts_with(DESIGN_PREFIX)) return std::string(*name);
    return std::string(DESIGN_PREFIX) + std::string(*name);
}

// The result is a view into the caller's text and must not outlive it; an id without the prefix
// comes back whole.
std::string_view strip_design_prefix(std::string_view id) {
    if (id.starts_with(DESIGN_PREFIX)) id.remove_prefix(DESIGN_PREFIX.size());
    return id;
}

}  // namespace dorvikdb
