/*
 * Turns a parsed JSON value into a security document or an error text worded like the reader's
 * own. read_security_document takes the top-level object apart and hands "admins" and "members" to
 * read_security_group, which uses read_names for each list of strings. The first mismatch ends the
 * read: its message travels up unchanged, and what was read so far is dropped. Nothing is shared
 * between calls, and the input value is not altered.
 */
#include "extract/security_document.hpp"

#include <common/json.hpp>

namespace dorvikdb::server {

namespace {

// The found value in the reader's usual words.
std::string describe(const boost::json::value& value) {
    switch (value.kind()) {
        case boost::json::kind::null:
            return "null";
        case boost::json::kind::bool_:
            return value.get_bool() ? "boolean `true`" : "boolean `false`";
        case boost::json::kind::int64:
            return "integer `" + std::to_string(value.get_int64()) + "`";
        case boost::json::kind::uint64:
            return "integer `" + std::to_string(value.get_uint64()) + "`";
        case boost::json::kind::double_: {
            std::string out = "floating point `";
            common::json::write_double(out, value.get_double());
            return out + "`";
        }
        case boost::json::kind::string:
            return "string " + common::json::to_string(value);
        case boost::json::kind::array:
            return "sequence";
        case boost::json::kind::object:
            return "map";
    }
    // Reached only if kind() yields none of the enumerators above; the switch has no default.
    return "value";
}

// For a null where a list belongs this gives "invalid type: null, expected a sequence".
std::string invalid_type(const boost::json::value& value, std::string_view expected) {
    return "invalid type: " + describe(value) + ", expected " + std::string(expected);
}

// Order and duplicates are kept, and an empty array gives an empty list. One element that is not a
// string fails the whole list.
std::expected<std::vector<std::string>, std::string> read_names(const boost::json::value& value) {
    const auto* array = value.if_array();
    if (array == nullptr) return std::unexpected(invalid_type(value, "a sequence"));
    std::vector<std::string> out;
    for (const auto& element : *array) {
        if (!element.is_string()) return std::unexpected(invalid_type(element, "a string"));
        out.emplace_back(element.get_string());
    }
    return out;
}

}  // namespace

// A group comes in two forms: an object with "names" and "roles", or an array holding the same two
// lists by position. So [["a"],["b"]] reads as names "a" and roles "b". A list that is absent in
// either form keeps its default value.
std::expected<SecurityGroup, std::string> read_security_group(const boost::json::value& value) {
    SecurityGroup group;
    if (const auto* object = value.if_object()) {
        for (const auto& member : *object) {
            // Unknown members are skipped before their value is looked at, so they may have any
            // type; unlike those of the document itself, they are not kept.
            if (member.key() != "names" && member.key() != "roles") continue;
            auto names = read_names(member.value());
            if (!names) return std::unexpected(std::move(names.error()));
            (member.key() == "names" ? group.names : group.roles) = std::move(*names);
        }
        return group;
    }
    if (const auto* array = value.if_array()) {
        // Checked before any element is read, so an array of three reports its length even if its
        // elements are malformed too.
        if (array->size() > 2) {
            return std::unexpected("invalid length " + std::to_string(array->size()) +
                                   ", expected fewer elements in array");
        }
        for (std::size_t i = 0; i < array->size(); ++i) {
            auto names = read_names((*array)[i]);
            if (!names) return std::unexpected(std::move(names.error()));
            (i == 0 ? group.names : group.roles) = std::move(*names);
        }
        return group;
    }
    return std::unexpected(invalid_type(value, "struct SecurityGroup"));
}

std::expected<SecurityDocument, std::string> read_security_document(const boost::json::value& value) {
    const auto* object = value.if_object();
    if (object == nullptr) return std::unexpected(invalid_type(value, "struct SecurityDocument"));
    SecurityDocument out;
    for (const auto& member : *object) {
        if (member.key() == "admins" || member.key() == "members") {
            auto group = read_security_group(member.value());
            if (!group) return std::unexpected(std::move(group.error()));
            (member.key() == "admins" ? out.admins : out.members) = std::move(*group);
        } else {
            // The value is copied whole, nested content included, and its type is not checked.
            out.extra.emplace(std::string(member.key()), member.value());
        }
    }
    return out;
}

}  // namespace dorvikdb::server
