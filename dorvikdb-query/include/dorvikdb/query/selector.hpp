// The selector language: a selector written as a JSON object, checked once and turned into one normal form
// in which every negation sits on a leaf and every "$regex" is compiled.
#pragma once

#include "dorvikdb/error.hpp"
#include "dorvikdb/query/pattern.hpp"

#include <boost/json/value.hpp>

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace dorvikdb {

struct Selector;

// The path parts of a field name: member names, or decimal indexes into arrays. Empty: the value under test.
using FieldPath = std::vector<std::string>;

struct FieldOperator {
    struct Eq {
        boost::json::value value;
    };
    struct Ne {
        boost::json::value value;
    };
    struct Lt {
        boost::json::value value;
    };
    struct Lte {
        boost::json::value value;
    };
    struct Gt {
        boost::json::value value;
    };
    struct Gte {
        boost::json::value value;
    };
    struct In {
        std::vector<boost::json::value> values;
    };
    struct Nin {
        std::vector<boost::json::value> values;
    };
    struct Exists {
        bool exists = true;
    };
    struct Type {
        std::string name;
    };
    struct Regex {
        Pattern pattern;
    };
    struct BeginsWith {
        std::string prefix;
    };
    struct Size {
        uint64_t size = 0;
    };
    struct Mod {
        int64_t divisor = 1;  // never 0
        int64_t remainder = 0;
    };
    struct All {
        std::vector<boost::json::value> values;
    };
    // The sub-selectors are shared, immutable once normalised.
    struct ElemMatch {
        std::shared_ptr<const Selector> selector;
    };
    struct AllMatch {
        std::shared_ptr<const Selector> selector;
    };
    struct KeyMapMatch {
        std::shared_ptr<const Selector> selector;
    };
    // Only around operators without a direct opposite, never around another Not.
    struct Not {
        std::shared_ptr<const FieldOperator> op;
    };

    using Variant = std::variant<Eq, Ne, Lt, Lte, Gt, Gte, In, Nin, Exists, Type, Regex, BeginsWith, Size, Mod, All,
                                 ElemMatch, AllMatch, KeyMapMatch, Not>;
    Variant op;
};

struct Selector {
    struct And {
        std::vector<Selector> items;  // empty: matches every value
    };
    struct Or {
        std::vector<Selector> items;  // empty: matches nothing
    };
    struct Field {
        FieldPath path;
        FieldOperator op;
    };
    using Node = std::variant<And, Or, Field>;
    Node node;
};

// Where normalisation stands: the field path so far, whether a negation is being carried down, and whether a
// condition may apply to the value under test itself (inside combinator arrays and element matchers).
struct NormalizeScope {
    FieldPath prefix;
    bool negate = false;
    bool empty_path_allowed = false;
};

std::expected<Selector, DbError> parse_selector(const boost::json::value& selector);
std::expected<Selector, DbError> normalize_selector(const boost::json::object& members, const NormalizeScope& scope);
std::expected<FieldOperator, DbError> parse_field_operator(std::string_view name, const boost::json::value& operand);
std::expected<Selector, DbError> make_field_condition(const NormalizeScope& scope, FieldOperator op);
FieldOperator negate_operator(FieldOperator op);

// Never empty; a backslash only escapes the next character ("a\.b" is one part).
FieldPath split_field_path(std::string_view name);
// split_field_path, refusing empty parts with "Invalid field name: <name>".
std::expected<FieldPath, DbError> parse_field_name(std::string_view name);
std::expected<std::vector<boost::json::value>, DbError> parse_array_operand(std::string_view name,
                                                                            const boost::json::value& operand);

// "Bad argument for operator <name>: <operand as compact JSON>".
DbError bad_argument(std::string_view name, const boost::json::value& operand);
// Compact JSON with object members in byte order, as the server writes every value it quotes.
std::string compact_json(const boost::json::value& value);

}  // namespace dorvikdb
