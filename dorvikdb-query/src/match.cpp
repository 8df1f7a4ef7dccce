/*
 * Decides whether a JSON document satisfies a normalised selector tree. selector_matches walks the
 * And and Or nodes and stops as soon as the result is settled; at a leaf, field_matches resolves
 * the path and hands a found value to operator_matches. Operators that carry a selector of their
 * own call back into selector_matches for array elements or object keys, so recursion depth
 * follows the nesting of the selector. No state is kept between calls, and a path that leads
 * nowhere gives a plain true or false, not an error.
 */
#include "dorvikdb/query/match.hpp"

#include "sorted_members.hpp"

#include "dorvikdb/collation.hpp"

#include <boost/json/string.hpp>

#include <charconv>

namespace dorvikdb {

namespace json = boost::json;
using Op = FieldOperator;

namespace {

__extension__ using i128 = __int128;

// One or more ASCII digits after an optional single "+", fitting 64 bits; leading zeros allowed.
std::optional<uint64_t> array_index(std::string_view part) {
    // from_chars does not accept a leading plus, so it is stripped here; "+1" gives 1, while "++1"
    // still fails in the parse.
    if (part.starts_with('+')) part.remove_prefix(1);
    if (part.empty()) return std::nullopt;
    uint64_t index = 0;
    const auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), index);
    // The end check rejects trailing characters such as "1a", and the error check rejects values
    // past 64 bits.
    if (error != std::errc() || end != part.data() + part.size()) return std::nullopt;
    return index;
}

bool collates_equal(const json::value& a, const json::value& b) { return compare_json(a, b) == 0; }

bool any_equal(const std::vector<json::value>& operands, const json::value& value) {
    for (const auto& operand : operands) {
        if (collates_equal(value, operand)) return true;
    }
    return false;
}

// For a non-array value the value itself, for an array any of its elements.
bool in_matches(const std::vector<json::value>& operands, const json::value& value) {
    if (const auto* elements = value.if_array()) {
        // Only the elements are tested, not the array as a whole: operand [1] does not match the
        // value [1], but operand 1 does.
        for (const auto& element : *elements) {
            if (any_equal(operands, element)) return true;
        }
        return false;
    }
    return any_equal(operands, value);
}

// Only values stored as integers can match; a double such as 4.0 is rejected. The sign of the
// dividend carries over to the remainder, so -7 with divisor 3 matches remainder -1 and not 2. The
// divisor must not be zero, which parse_mod ensures for parsed selectors.
bool mod_matches(const Op::Mod& mod, const json::value& value) {
    // 128 bits hold the whole int64 and uint64 ranges, so the two sign types need no separate
    // arithmetic and the smallest int64 divided by -1 does not overflow.
    i128 dividend = 0;
    if (value.is_int64()) {
        dividend = value.get_int64();
    } else if (value.is_uint64()) {
        dividend = value.get_uint64();
    } else {
        return false;
    }
    return dividend % i128{mod.divisor} == i128{mod.remainder};
}

// Needs an array that contains each operand under structural equality, in any order and with other
// elements allowed. An empty operand list matches nothing. Elements are not used up by a match, so
// operands [1, 1] are satisfied by the value [1].
bool all_matches(const std::vector<json::value>& operands, const json::value& value) {
    const auto* elements = value.if_array();
    if (elements == nullptr || operands.empty()) return false;
    // A single array operand may also equal the whole value: operands [[1, 2]] match the value [1,
    // 2] as well as [[1, 2], 3].
    if (operands.size() == 1 && operands.front().is_array() && json_structurally_equal(operands.front(), value))
        return true;
    for (const auto& operand : operands) {
        bool found = false;
        for (const auto& element : *elements) {
            if (json_structurally_equal(operand, element)) {
                found = true;
                break;
            }
        }
        if (!found) return false;
    }
    return true;
}

// The three numeric kinds share one name, so a type test cannot tell integers from doubles. A
// selector's type name is compared with this text as it stands, and an unknown name simply matches
// nothing.
std::string_view type_name(const json::value& value) {
    switch (value.kind()) {
        case json::kind::null:
            return "null";
        case json::kind::bool_:
            return "boolean";
        case json::kind::int64:
        case json::kind::uint64:
        case json::kind::double_:
            return "number";
        case json::kind::string:
            return "string";
        case json::kind::array:
            return "array";
        case json::kind::object:
            return "object";
    }
    return "";
}

bool elem_match(const Selector& selector, const json::value& value) {
    const auto* elements = value.if_array();
    if (elements == nullptr) return false;
    for (const auto& element : *elements) {
        if (selector_matches(selector, element)) return true;
    }
    return false;
}

// Unlike the usual reading of "all", an empty array does not match.
bool all_match(const Selector& selector, const json::value& value) {
    const auto* elements = value.if_array();
    if (elements == nullptr || elements->empty()) return false;
    for (const auto& element : *elements) {
        if (!selector_matches(selector, element)) return false;
    }
    return true;
}

// Each key is wrapped as a JSON string and tested as if it were a document, so a condition with an
// empty path applies to the key text itself. The member values are not looked at.
bool key_map_match(const Selector& selector, const json::value& value) {
    const auto* object = value.if_object();
    if (object == nullptr) return false;
    for (const auto* member : sorted_members(*object)) {
        if (selector_matches(selector, json::value(json::string(member->key())))) return true;
    }
    return false;
}

// Operators see only values that exist. A missing member therefore fails negative operators too:
// {"a": {"$ne": 1}} does not match {}, and neither does a wrapped Not.
bool field_matches(const Selector::Field& field, const json::value& value) {
    const PathLookup found = resolve_json_path(value, field.path);
    switch (found.outcome) {
        case PathLookup::Outcome::Found:
            return operator_matches(field.op, *found.value);
        // The one operator that accepts a missing member is Exists with false. For path a.b that
        // covers both {} and {"a": {}}, but not {"a": 5}, where the lookup ends as NotTraversable.
        case PathLookup::Outcome::MissingMember: {
            const auto* exists = std::get_if<Op::Exists>(&field.op.op);
            return exists != nullptr && !exists->exists;
        }
        case PathLookup::Outcome::NotTraversable:
            return false;
    }
    return false;
}

}  // namespace

// Follows the path one part at a time: by name in an object, by index in an array. Path a, 0, b
// reaches 1 in {"a": [{"b": 1}]}, and an empty path yields the value itself. The returned pointer
// refers into the given value, which must outlive it.
PathLookup resolve_json_path(const json::value& value, std::span<const std::string> path) {
    const json::value* current = &value;
    for (const auto& part : path) {
        if (const auto* object = current->if_object()) {
            const auto it = object->find(part);
            if (it == object->end()) return {PathLookup::Outcome::MissingMember};
            current = &it->value();
        } else if (const auto* elements = current->if_array()) {
            const auto index = array_index(part);
            // A malformed or out-of-range index counts as NotTraversable and not as MissingMember,
            // so a test for absence does not match past the end of an array.
            if (!index || *index >= elements->size()) return {PathLookup::Outcome::NotTraversable};
            current = &(*elements)[*index];
        } else {
            return {PathLookup::Outcome::NotTraversable};
        }
    }
    return {PathLookup::Outcome::Found, current};
}

// An And without items matches every value and an Or without items matches none; the selector
// parser relies on the first for its match-all result.
bool selector_matches(const Selector& selector, const json::value& value) {
    if (const auto* all = std::get_if<Selector::And>(&selector.node)) {
        for (const auto& item : all->items) {
            if (!selector_matches(item, value)) return false;
        }
        return true;
    }
    if (const auto* any = std::get_if<Selector::Or>(&selector.node)) {
        for (const auto& item : any->items) {
            if (selector_matches(item, value)) return true;
        }
        return false;
    }
    return field_matches(std::get<Selector::Field>(selector.node), value);
}

// Expects a value that was found, which is why Exists just returns its flag. Comparisons go
// through compare_json and so follow collation order across JSON types, while All uses structural
// equality. Operators meant for one type give false for other types.
bool operator_matches(const Op& op, const json::value& value) {
    return std::visit(
        [&](const auto& o) -> bool {
            using T = std::decay_t<decltype(o)>;
            if constexpr (std::is_same_v<T, Op::Eq>) {
                return compare_json(value, o.value) == 0;
            } else if constexpr (std::is_same_v<T, Op::Ne>) {
                return compare_json(value, o.value) != 0;
            } else if constexpr (std::is_same_v<T, Op::Lt>) {
                return compare_json(value, o.value) < 0;
            } else if constexpr (std::is_same_v<T, Op::Lte>) {
                return compare_json(value, o.value) <= 0;
            } else if constexpr (std::is_same_v<T, Op::Gt>) {
                return compare_json(value, o.value) > 0;
            } else if constexpr (std::is_same_v<T, Op::Gte>) {
                return compare_json(value, o.value) >= 0;
            } else if constexpr (std::is_same_v<T, Op::In>) {
                return in_matches(o.values, value);
            } else if constexpr (std::is_same_v<T, Op::Nin>) {
                return !in_matches(o.values, value);
            } else if constexpr (std::is_same_v<T, Op::Exists>) {
                return o.exists;
            } else if constexpr (std::is_same_v<T, Op::Type>) {
                return type_name(value) == o.name;
            } else if constexpr (std::is_same_v<T, Op::Regex>) {
                const auto* text = value.if_string();
                return text != nullptr && o.pattern.search(*text);
            } else if constexpr (std::is_same_v<T, Op::BeginsWith>) {
                const auto* text = value.if_string();
                return text != nullptr && std::string_view(*text).starts_with(o.prefix);
            } else if constexpr (std::is_same_v<T, Op::Size>) {
                const auto* elements = value.if_array();
                return elements != nullptr && elements->size() == o.size;
            } else if constexpr (std::is_same_v<T, Op::Mod>) {
                return mod_matches(o, value);
            } else if constexpr (std::is_same_v<T, Op::All>) {
                return all_matches(o.values, value);
            } else if constexpr (std::is_same_v<T, Op::ElemMatch>) {
                return elem_match(*o.selector, value);
            } else if constexpr (std::is_same_v<T, Op::AllMatch>) {
                return all_match(*o.selector, value);
            } else if constexpr (std::is_same_v<T, Op::KeyMapMatch>) {
                return key_map_match(*o.selector, value);
            } else {
                // The remaining alternative is Not, which inverts the inner result. A negated
                // regex therefore matches a number, since the inner test is false for anything but
                // a string.
                return !operator_matches(*o.op, value);
            }
        },
        op.op);
}

// Normalises the selector again on each call, so callers with many documents do better to parse
// once and use selector_matches. A selector that is not an object or fails to normalise matches
// nothing.
bool selector_json_matches(const json::value& doc, const json::value& selector) {
    const auto* object = selector.if_object();
    if (object == nullptr) return false;
    // Must come before normalize_selector, which would turn an empty object into an equality test
    // against {}.
    if (object->empty()) return true;
    const auto normalised = normalize_selector(*object, {});
    return normalised && selector_matches(*normalised, doc);
}

bool json_structurally_equal(const json::value& a, const json::value& b) {
    // Iterative: operands and documents may nest deeply.
    std::vector<std::pair<const json::value*, const json::value*>> pending{{&a, &b}};
    while (!pending.empty()) {
        const auto [x, y] = pending.back();
        pending.pop_back();
        const bool x_integer = x->is_int64() || x->is_uint64();
        const bool y_integer = y->is_int64() || y->is_uint64();
        // Integers are handled before the kind check because the same number may be stored as
        // int64 in one value and uint64 in the other. An integer and a double are unequal, so 1
        // differs from 1.0, at any depth.
        if (x_integer || y_integer) {
            if (!x_integer || !y_integer || compare_json(*x, *y) != 0) return false;
            continue;
        }
        if (x->kind() != y->kind()) return false;
        switch (x->kind()) {
            case json::kind::null:
                break;
            case json::kind::bool_:
                if (x->get_bool() != y->get_bool()) return false;
                break;
            case json::kind::double_:
                if (x->get_double() != y->get_double()) return false;
                break;
            case json::kind::string:
                if (x->get_string() != y->get_string()) return false;
                break;
            case json::kind::array: {
                const auto& xa = x->get_array();
                const auto& ya = y->get_array();
                if (xa.size() != ya.size()) return false;
                for (std::size_t i = 0; i < xa.size(); ++i) pending.emplace_back(&xa[i], &ya[i]);
                break;
            }
            case json::kind::object: {
                const auto& xo = x->get_object();
                const auto& yo = y->get_object();
                // Keys are unique within an object, so equal sizes plus finding each key of one
                // side in the other prove the same key set; member order plays no part.
                if (xo.size() != yo.size()) return false;
                for (const auto& member : xo) {
                    const auto it = yo.find(member.key());
                    if (it == yo.end()) return false;
                    pending.emplace_back(&member.value(), &it->value());
                }
                break;
            }
            default:
                break;
        }
    }
    return true;
}

}  // namespace dorvikdb
