/*
 * Turns selector JSON into the tree of And, Or and Field nodes that matching works on.
 * normalize_selector and normalize_member recurse through the JSON, carrying a NormalizeScope with
 * the field path so far, whether the current part is negated, and whether a condition may lack a
 * field. Negation is not stored as a node: it flips And and Or on the way down and is applied to
 * the operator when make_field_condition builds a leaf. Errors travel back as DbError values
 * through the recursion.
 */
#include "dorvikdb/query/selector.hpp"

#include "sorted_members.hpp"

#include <common/json.hpp>
#include <common/try.hpp>

#include <limits>

namespace dorvikdb {

namespace json = boost::json;
using Op = FieldOperator;

namespace {

constexpr std::string_view MISSING_FIELD_NAME = "One or more conditions is missing a field name.";

// A field name's "$" prefix alone does not decide the route; these three take a list of conditions
// and are handled apart from the field operators.
bool is_combinator_list(std::string_view name) { return name == "$and" || name == "$or" || name == "$nor"; }

// "$and", "$or", "$nor": each element is a condition on the current prefix; negation flips the node kind.
std::expected<Selector, DbError> normalize_combination(std::string_view name, const json::value& value,
                                                       const NormalizeScope& scope) {
    const auto* elements = value.if_array();
    if (elements == nullptr) return std::unexpected(bad_argument(name, value));
    // An empty list becomes an And without items, which matches everything. This is settled before
    // the operator or the negation is considered.
    if (elements->empty()) return Selector{Selector::And{}};
    // "$nor" is handled as an And of negated children, so it flips the flag passed down. Under an
    // outer negation the two cancel and the children stay positive. Elements may lack a field
    // name, since they apply to the current prefix.
    const NormalizeScope child{scope.prefix, name == "$nor" ? !scope.negate : scope.negate, true};
    std::vector<Selector> children;
    children.reserve(elements->size());
    for (const auto& element : *elements) {
        if (const auto* object = element.if_object()) {
            TRY_ASSIGN(condition, normalize_selector(*object, child));
            children.push_back(std::move(condition));
        } else {
            // An element that is not an object is shorthand for equality: {"a": {"$or": [1, 2]}}
            // tests a against 1 or 2.
            TRY_ASSIGN(condition, make_field_condition(child, Op{Op::Eq{element}}));
            children.push_back(std::move(condition));
        }
    }
    const bool and_like = name != "$or";
    // De Morgan's rule picks the node. A plain "$or" gives Or; a negated "$or" gives And over
    // negated children; a negated "$nor" gives Or over positive ones.
    if (and_like != scope.negate) return Selector{Selector::And{std::move(children)}};
    return Selector{Selector::Or{std::move(children)}};
}

// Routes one member by its name: combinators, then "$not", then other "$" operators, and last
// field names. Field names extend the prefix, so {"a": {"b": 1}} and {"a.b": 1} give the same
// condition. A field that begins with "$" can be written with a leading backslash, which the path
// splitter drops.
std::expected<Selector, DbError> normalize_member(std::string_view name, const json::value& value,
                                                  const NormalizeScope& scope) {
    if (is_combinator_list(name)) return normalize_combination(name, value, scope);
    if (name == "$not") {
        const auto* object = value.if_object();
        if (object == nullptr) return std::unexpected(bad_argument(name, value));
        // Only the flag changes, so nested "$not" operators cancel out. {"a": {"$not": {"$gt":
        // 5}}} becomes a "$lte" 5 condition on a.
        return normalize_selector(*object, {scope.prefix, !scope.negate, scope.empty_path_allowed});
    }
    if (name.starts_with('$')) {
        TRY_ASSIGN(op, parse_field_operator(name, value));
        return make_field_condition(scope, std::move(op));
    }
    TRY_ASSIGN(parts, parse_field_name(name));
    NormalizeScope inner{scope.prefix, scope.negate, scope.empty_path_allowed};
    inner.prefix.insert(inner.prefix.end(), std::make_move_iterator(parts.begin()),
                        std::make_move_iterator(parts.end()));
    // An object value holds further conditions below this field; an empty one ends up as equality
    // with {}.
    if (const auto* object = value.if_object()) return normalize_selector(*object, inner);
    return make_field_condition(inner, Op{Op::Eq{value}});
}

// Accepts both integer kinds but no doubles, so 2 is a count while 2.0 and -1 are not.
std::optional<uint64_t> as_count(const json::value& value) {
    if (value.is_uint64()) return value.get_uint64();
    if (value.is_int64() && value.get_int64() >= 0) return static_cast<uint64_t>(value.get_int64());
    return std::nullopt;
}

std::optional<int64_t> as_signed(const json::value& value) {
    if (value.is_int64()) return value.get_int64();
    // The bound is checked before the cast, so a uint64 above the int64 maximum is refused instead
    // of wrapping to a negative number.
    if (value.is_uint64() && value.get_uint64() <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
        return static_cast<int64_t>(value.get_uint64());
    return std::nullopt;
}

// Takes exactly [divisor, remainder], both integers in int64 range. The divisor is checked for
// zero here because mod_matches divides without checking.
std::expected<Op, DbError> parse_mod(std::string_view name, const json::value& operand) {
    const auto* pair = operand.if_array();
    if (pair == nullptr || pair->size() != 2) return std::unexpected(bad_argument(name, operand));
    const auto divisor = as_signed((*pair)[0]);
    const auto remainder = as_signed((*pair)[1]);
    if (!divisor || !remainder || *divisor == 0) return std::unexpected(bad_argument(name, operand));
    return Op{Op::Mod{*divisor, *remainder}};
}

std::expected<std::shared_ptr<const Selector>, DbError> parse_sub_selector(std::string_view name,
                                                                           const json::value& operand) {
    const auto* object = operand.if_object();
    if (object == nullptr) return std::unexpected(bad_argument(name, operand));
    // The inner selector is applied to elements or keys, so it starts with an empty prefix and may
    // omit field names, as in {"$elemMatch": {"$gt": 3}}. An outer negation is not passed in; it
    // wraps the finished operator instead.
    TRY_ASSIGN(selector, normalize_selector(*object, {{}, false, true}));
    return std::make_shared<const Selector>(std::move(selector));
}

}  // namespace

// Members are written in sorted order, so the text in error messages does not depend on the
// input's member order.
std::string compact_json(const json::value& value) {
    return common::json::to_string(value, common::json::MemberOrder::sorted);
}

DbError bad_argument(std::string_view name, const json::value& operand) {
    return DbError(DbErrorKind::BadArg,
                   "Bad argument for operator " + std::string(name) + ": " + compact_json(operand));
}

std::expected<Selector, DbError> parse_selector(const json::value& selector) {
    const auto* object = selector.if_object();
    if (object == nullptr)
        return std::unexpected(DbError(DbErrorKind::InvalidSelectorJson,
                                       "Selector must be a JSON object, not: " + compact_json(selector)));
    // The top-level {} matches everything, whereas an empty object deeper down means equality with
    // {}. The case has to be taken before normalize_selector.
    if (object->empty()) return Selector{Selector::And{}};
    return normalize_selector(*object, {});
}

// Members are joined by an implicit And, which under negation becomes Or: the negation of {"a": 1,
// "b": 2} is a not 1 or b not 2. Sorting fixes the order of the conditions, and so which error is
// reported first, whatever the input order.
std::expected<Selector, DbError> normalize_selector(const json::object& members, const NormalizeScope& scope) {
    if (members.empty()) return make_field_condition(scope, Op{Op::Eq{json::object()}});
    std::vector<Selector> conditions;
    conditions.reserve(members.size());
    for (const auto* member : sorted_members(members)) {
        TRY_ASSIGN(condition, normalize_member(member->key(), member->value(), scope));
        conditions.push_back(std::move(condition));
    }
    // A single condition is returned without a wrapping node, so the node kind does not matter for
    // it.
    if (conditions.size() == 1) return std::move(conditions.front());
    if (scope.negate) return Selector{Selector::Or{std::move(conditions)}};
    return Selector{Selector::And{std::move(conditions)}};
}

// Checks the operand's shape while parsing, so matching can use the stored values directly. "$not"
// and the list combinators are taken by normalize_member beforehand and would be reported here as
// invalid operators.
std::expected<Op, DbError> parse_field_operator(std::string_view name, const json::value& operand) {
    if (name == "$eq") return Op{Op::Eq{operand}};
    if (name == "$ne") return Op{Op::Ne{operand}};
    if (name == "$lt") return Op{Op::Lt{operand}};
    if (name == "$lte") return Op{Op::Lte{operand}};
    if (name == "$gt") return Op{Op::Gt{operand}};
    if (name == "$gte") return Op{Op::Gte{operand}};
    if (name == "$in" || name == "$nin" || name == "$all") {
        TRY_ASSIGN(values, parse_array_operand(name, operand));
        if (name == "$in") return Op{Op::In{std::move(values)}};
        if (name == "$nin") return Op{Op::Nin{std::move(values)}};
        return Op{Op::All{std::move(values)}};
    }
    if (name == "$exists") {
        if (!operand.is_bool()) return std::unexpected(bad_argument(name, operand));
        return Op{Op::Exists{operand.get_bool()}};
    }
    if (name == "$type" || name == "$beginsWith" || name == "$regex") {
        const auto* text = operand.if_string();
        if (text == nullptr) return std::unexpected(bad_argument(name, operand));
        if (name == "$type") return Op{Op::Type{std::string(*text)}};
        if (name == "$beginsWith") return Op{Op::BeginsWith{std::string(*text)}};
        // The pattern is compiled once here and reused for each match. A compile error is reported
        // as a bad argument; the compiler's own message is not passed on.
        auto pattern = Pattern::compile(*text);
        if (!pattern) return std::unexpected(bad_argument(name, operand));
        return Op{Op::Regex{std::move(*pattern)}};
    }
    if (name == "$size") {
        const auto size = as_count(operand);
        if (!size) return std::unexpected(bad_argument(name, operand));
        return Op{Op::Size{*size}};
    }
    if (name == "$mod") return parse_mod(name, operand);
    if (name == "$elemMatch" || name == "$allMatch" || name == "$keyMapMatch") {
        TRY_ASSIGN(selector, parse_sub_selector(name, operand));
        if (name == "$elemMatch") return Op{Op::ElemMatch{std::move(selector)}};
        if (name == "$allMatch") return Op{Op::AllMatch{std::move(selector)}};
        return Op{Op::KeyMapMatch{std::move(selector)}};
    }
    return std::unexpected(DbError(DbErrorKind::InvalidOperator, "Invalid operator: " + std::string(name)));
}

// The point where a condition becomes a leaf, and where the negation flag is finally applied. A
// condition without a field fails unless the scope allows it: {"$gt": 3} is an error at the top
// level but valid inside "$elemMatch" or "$and".
std::expected<Selector, DbError> make_field_condition(const NormalizeScope& scope, Op op) {
    if (scope.prefix.empty() && !scope.empty_path_allowed)
        return std::unexpected(DbError(DbErrorKind::InvalidSelector, std::string(MISSING_FIELD_NAME)));
    if (scope.negate) op = negate_operator(std::move(op));
    return Selector{Selector::Field{scope.prefix, std::move(op)}};
}

// Uses the opposite operator where there is one, so "$lt" turns into "$gte", and wraps the rest in
// Not. Negating a Not returns a copy of the inner operator instead of nesting. Neither form makes
// a value test match a missing field; only Exists, whose flag is flipped, can do that.
Op negate_operator(Op op) {
    return std::visit(
        [&](auto& inner) -> Op {
            using T = std::decay_t<decltype(inner)>;
            if constexpr (std::is_same_v<T, Op::Eq>) {
                return Op{Op::Ne{std::move(inner.value)}};
            } else if constexpr (std::is_same_v<T, Op::Ne>) {
                return Op{Op::Eq{std::move(inner.value)}};
            } else if constexpr (std::is_same_v<T, Op::Lt>) {
                return Op{Op::Gte{std::move(inner.value)}};
            } else if constexpr (std::is_same_v<T, Op::Gte>) {
                return Op{Op::Lt{std::move(inner.value)}};
            } else if constexpr (std::is_same_v<T, Op::Lte>) {
                return Op{Op::Gt{std::move(inner.value)}};
            } else if constexpr (std::is_same_v<T, Op::Gt>) {
                return Op{Op::Lte{std::move(inner.value)}};
            } else if constexpr (std::is_same_v<T, Op::In>) {
                return Op{Op::Nin{std::move(inner.values)}};
            } else if constexpr (std::is_same_v<T, Op::Nin>) {
                return Op{Op::In{std::move(inner.values)}};
            } else if constexpr (std::is_same_v<T, Op::Exists>) {
                return Op{Op::Exists{!inner.exists}};
            } else if constexpr (std::is_same_v<T, Op::Not>) {
                return *inner.op;
            } else {
                return Op{Op::Not{std::make_shared<const Op>(Op{std::move(inner)})}};
            }
        },
        op.op);
}

FieldPath split_field_path(std::string_view name) {
    FieldPath parts(1);
    char previous = '\0';
    for (const char c : name) {
        if (c == '.' && previous != '\\') {
            parts.emplace_back();
        } else if (c != '\\') {
            parts.back().push_back(c);
        }
        previous = c;
    }
    return parts;
}

std::expected<FieldPath, DbError> parse_field_name(std::string_view name) {
    FieldPath parts = split_field_path(name);
    // Empty parts come from an empty name or from leading, trailing or doubled dots, as in a..b.
    for (const auto& part : parts) {
        if (part.empty())
            return std::unexpected(DbError(DbErrorKind::InvalidFieldName, "Invalid field name: " + std::string(name)));
    }
    return parts;
}

std::expected<std::vector<json::value>, DbError> parse_array_operand(std::string_view name,
                                                                     const json::value& operand) {
    const auto* elements = operand.if_array();
    if (elements == nullptr) return std::unexpected(bad_argument(name, operand));
    return std::vector<json::value>(elements->begin(), elements->end());
}

}  // namespace dorvikdb
