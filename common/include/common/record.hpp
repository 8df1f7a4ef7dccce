// The record codec: one implementation of the JSON record rules for every record of the program.
//
// A record is a plain struct plus a constexpr field table, either a static member or a free function found
// by argument-dependent lookup:
//
//   struct TerminalRecord {
//     std::string keyHash;
//     std::int64_t lastSeen = 0;
//     std::optional<std::string> deviceId;
//     static constexpr auto json_record() {
//       using namespace common::json::fields;
//       return common::json::record<TerminalRecord>("TerminalRecord",
//           required("keyHash", &TerminalRecord::keyHash),
//           required("lastSeen", &TerminalRecord::lastSeen),
//           defaulted("deviceId", &TerminalRecord::deviceId));
//     }
//   };
//   // or: constexpr auto json_record(std::type_identity<TerminalRecord>) { ... }
//
// Reading (text or parsed value): members by exact name, unknown members skipped, a declared member given
// twice refused (text only: a parsed value holds each name once), the positional array form accepted.
// Member policies:
//   required  - must be present in both forms;
//   optional  - std::optional member; absent or null reads as empty; the positional form still needs its element;
//   defaulted - absent reads as the default (value-initialised unless given); trailing elements of the
//               positional form may be left off.
// Writing: compact, members in declaration order; `.omit_when_empty()` / `.omit_when_default()` leave a
// member out instead of writing it (null for an empty optional by default).
#pragma once

#include "common/json.hpp"
#include "common/json_source.hpp"

#include <boost/json/value.hpp>

#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

namespace common::json {

// Nesting that record readers build: the record's own object is level 1, level 128 is refused.
inline constexpr std::size_t record_depth = 127;

enum class Presence { required, optional, defaulted };
enum class Omit { never, when_empty, when_default };

// Marks a default that is the member type's value-initialised value.
struct ValueInit {
    constexpr bool operator==(const ValueInit&) const = default;
};

template <class M>
inline constexpr bool simple_member = std::is_arithmetic_v<M> || std::is_same_v<M, std::string>;
template <class M>
inline constexpr bool simple_member<std::optional<M>> = simple_member<M>;

template <class T, class M, Presence P, class D = ValueInit>
struct Field {
    using Record = T;
    using Member = M;
    static constexpr Presence presence = P;

    std::string_view name;
    M T::*member;
    D fallback{};
    Omit omit = Omit::never;

    M make_default() const {
        if constexpr (std::is_same_v<D, ValueInit>) {
            return M{};
        } else {
            return M(fallback);
        }
    }
    constexpr Field omit_when_empty() const {
        static_assert(P != Presence::required, "a required member is always written");
        Field copy = *this;
        copy.omit = Omit::when_empty;
        return copy;
    }
    constexpr Field omit_when_default() const {
        static_assert(simple_member<M>, "only numbers, booleans and texts compare with their default");
        Field copy = *this;
        copy.omit = Omit::when_default;
        return copy;
    }
};

template <class T, class... F>
struct RecordTable {
    std::string_view name;
    std::tuple<F...> fields;
    static constexpr std::size_t size = sizeof...(F);
};

template <class T, class... F>
constexpr RecordTable<T, F...> record(std::string_view name, F... fields) {
    return {name, std::tuple<F...>{fields...}};
}

namespace fields {

template <class T, class M>
constexpr auto required(std::string_view name, M T::*member) {
    return Field<T, M, Presence::required>{name, member};
}
template <class T, class M>
constexpr auto optional(std::string_view name, std::optional<M> T::*member) {
    return Field<T, std::optional<M>, Presence::optional>{name, member};
}
template <class T, class M>
constexpr auto defaulted(std::string_view name, M T::*member) {
    return Field<T, M, Presence::defaulted>{name, member};
}
template <class T, class M, class V>
constexpr auto defaulted(std::string_view name, M T::*member, V fallback) {
    return Field<T, M, Presence::defaulted, V>{name, member, fallback};
}

}  // namespace fields

template <class T>
concept MemberRecord = requires {
    T::json_record();
};
template <class T>
concept FreeRecord = requires {
    json_record(std::type_identity<T>{});
};
template <class T>
concept IsRecord = MemberRecord<T> || FreeRecord<T>;

template <IsRecord T>
constexpr auto table_of() {
    if constexpr (MemberRecord<T>) {
        return T::json_record();
    } else {
        return json_record(std::type_identity<T>{});
    }
}

// Reads and writes one C++ type; specialise it for types of your own.
template <class T>
struct Codec;

namespace detail {

#define COMMON_JSON_TRY(...)                                    \
    do {                                                        \
        if (auto status_ = (__VA_ARGS__); !status_) {           \
            return std::unexpected(std::move(status_.error())); \
        }                                                       \
    } while (false)

template <class S>
std::unexpected<ReadError> invalid_type(S& src, Kind kind, std::string_view expected) {
    const std::string tail = ", expected " + std::string(expected);
    if (kind == Kind::array || kind == Kind::object) {
        return std::unexpected(src.fail_next("invalid type: " + describe(kind) + tail));
    }
    auto scalar = src.scalar();
    if (!scalar) return std::unexpected(std::move(scalar.error()));
    return std::unexpected(src.fail("invalid type: " + describe(*scalar) + tail));
}

// Checks that the next value is of `kind`; otherwise the type error naming `expected`.
template <class S>
Status expect_kind(S& src, Kind kind, std::string_view expected) {
    auto found = src.peek();
    if (!found) return std::unexpected(std::move(found.error()));
    if (*found != kind) return invalid_type(src, *found, expected);
    return {};
}

inline std::string length_text(std::size_t found, std::string_view record, std::size_t size) {
    return "invalid length " + std::to_string(found) + ", expected struct " + std::string(record) + " with " +
        std::to_string(size) + (size == 1 ? " element" : " elements");
}

template <class T>
std::string integer_name() {
    return std::string(std::is_signed_v<T> ? "i" : "u") + std::to_string(sizeof(T) * 8);
}

template <class F, class M>
bool omitted(const F& field, const M& value) {
    switch (field.omit) {
        case Omit::never:
            return false;
        case Omit::when_empty:
            if constexpr (requires { value.has_value(); }) {
                return !value.has_value();
            } else if constexpr (requires { value.empty(); }) {
                return value.empty();
            } else {
                return false;
            }
        case Omit::when_default:
            if constexpr (simple_member<M>) {
                return value == field.make_default();
            } else {
                return false;
            }
    }
    return false;
}

template <class T, class S>
Status read_object(S& src, T& out) {
    static constexpr auto table = table_of<T>();
    constexpr std::size_t n = table.size;
    COMMON_JSON_TRY(src.enter_object());
    std::array<bool, n> seen{};
    for (;;) {
        auto key = src.next_key();
        if (!key) return std::unexpected(std::move(key.error()));
        if (!*key) break;
        const std::string_view name = **key;
        Status status;
        const bool matched = [&]<std::size_t... I>(std::index_sequence<I...>) {
            return ((std::get<I>(table.fields).name == name
                         ? (
                               status = [&]() -> Status {
                                   const auto& field = std::get<I>(table.fields);
                                   if (seen[I])
                                       return std::unexpected(src.fail("duplicate field `" + std::string(name) + "`"));
                                   seen[I] = true;
                                   return Codec<typename std::remove_cvref_t<decltype(field)>::Member>::read(
                                       src, out.*field.member);
                               }(),
                               true)
                         : false) ||
                    ...);
        }
        (std::make_index_sequence<n>{});
        if (!matched) status = src.skip();
        if (!status) return status;
    }
    Status status;
    [&]<std::size_t... I>(std::index_sequence<I...>) {
        (([&] {
             const auto& field = std::get<I>(table.fields);
             if (seen[I]) return true;
             if constexpr (std::remove_cvref_t<decltype(field)>::presence == Presence::required) {
                 status = std::unexpected(src.fail("missing field `" + std::string(field.name) + "`"));
                 return false;
             } else {
                 out.*field.member = field.make_default();
                 return true;
             }
         }()) &&
         ...);
    }
    (std::make_index_sequence<n>{});
    return status;
}

template <class T, class S>
Status read_positional(S& src, T& out) {
    static constexpr auto table = table_of<T>();
    constexpr std::size_t n = table.size;
    COMMON_JSON_TRY(src.enter_array());
    std::size_t count = n;  // elements found, when fewer than the fields
    Status status;
    [&]<std::size_t... I>(std::index_sequence<I...>) {
        (([&] {
             auto more = src.next_element();
             if (!more) {
                 status = std::unexpected(std::move(more.error()));
                 return false;
             }
             if (!*more) {
                 count = I;
                 return false;
             }
             const auto& field = std::get<I>(table.fields);
             status = Codec<typename std::remove_cvref_t<decltype(field)>::Member>::read(src, out.*field.member);
             return status.has_value();
         }()) &&
         ...);
    }
    (std::make_index_sequence<n>{});
    if (!status) return status;
    if (count < n) {
        // Only defaulted members may be left off the end.
        bool all_defaulted = true;
        [&]<std::size_t... I>(std::index_sequence<I...>) {
            ((I >= count
                  ? (
                        [&] {
                            const auto& field = std::get<I>(table.fields);
                            if constexpr (std::remove_cvref_t<decltype(field)>::presence == Presence::defaulted) {
                                out.*field.member = field.make_default();
                            } else {
                                all_defaulted = false;
                            }
                        }(),
                        0)
                  : 0),
             ...);
        }
        (std::make_index_sequence<n>{});
        if (!all_defaulted) return std::unexpected(src.fail(length_text(count, table.name, n)));
        return {};
    }
    for (std::size_t found = n;; ++found) {
        auto more = src.next_element();
        if (!more) return std::unexpected(std::move(more.error()));
        if (!*more) {
            if (found == n) return {};
            return std::unexpected(src.fail(length_text(found, table.name, n)));
        }
        COMMON_JSON_TRY(src.skip());
    }
}

template <class Map>
void write_map(std::string& out, const Map& value) {
    out.push_back('{');
    bool first = true;
    for (const auto& [key, item] : value) {
        if (!first) out.push_back(',');
        first = false;
        write_string(out, key);
        out.push_back(':');
        Codec<typename Map::mapped_type>::write(out, item);
    }
    out.push_back('}');
}

}  // namespace detail

template <IsRecord T>
struct Codec<T> {
    template <class S>
    static Status read(S& src, T& out) {
        auto kind = src.peek();
        if (!kind) return std::unexpected(std::move(kind.error()));
        if (*kind == Kind::object) return detail::read_object(src, out);
        if (*kind == Kind::array) return detail::read_positional(src, out);
        return detail::invalid_type(src, *kind, "struct " + std::string(table_of<T>().name));
    }

    static void write(std::string& out, const T& value) {
        static constexpr auto table = table_of<T>();
        out.push_back('{');
        bool first = true;
        std::apply(
            [&](const auto&... field) {
                (([&] {
                     const auto& member = value.*field.member;
                     if (detail::omitted(field, member)) return;
                     if (!first) out.push_back(',');
                     first = false;
                     write_string(out, field.name);
                     out.push_back(':');
                     Codec<typename std::remove_cvref_t<decltype(field)>::Member>::write(out, member);
                 }()),
                 ...);
            },
            table.fields);
        out.push_back('}');
    }
};

template <>
struct Codec<std::string> {
    template <class S>
    static Status read(S& src, std::string& out) {
        COMMON_JSON_TRY(detail::expect_kind(src, Kind::string, "a string"));
        auto scalar = src.scalar();
        if (!scalar) return std::unexpected(std::move(scalar.error()));
        out.assign(scalar->text);
        return {};
    }
    static void write(std::string& out, const std::string& value) { write_string(out, value); }
};

template <>
struct Codec<bool> {
    template <class S>
    static Status read(S& src, bool& out) {
        COMMON_JSON_TRY(detail::expect_kind(src, Kind::boolean, "a boolean"));
        auto scalar = src.scalar();
        if (!scalar) return std::unexpected(std::move(scalar.error()));
        out = scalar->boolean;
        return {};
    }
    static void write(std::string& out, bool value) { out.append(value ? "true" : "false"); }
};

// Integers accept only whole JSON numbers (no fraction, no exponent) within the member's width.
template <std::integral I>
requires(!std::same_as<I, bool>) struct Codec<I> {
    template <class S>
    static Status read(S& src, I& out) {
        auto kind = src.peek();
        if (!kind) return std::unexpected(std::move(kind.error()));
        if (*kind != Kind::int64 && *kind != Kind::uint64) {
            return detail::invalid_type(src, *kind, detail::integer_name<I>());
        }
        auto scalar = src.scalar();
        if (!scalar) return std::unexpected(std::move(scalar.error()));
        const bool fits = *kind == Kind::int64 ? std::in_range<I>(scalar->int64) : std::in_range<I>(scalar->uint64);
        if (!fits) {
            return std::unexpected(
                src.fail("invalid value: " + describe(*scalar) + ", expected " + detail::integer_name<I>()));
        }
        out = *kind == Kind::int64 ? static_cast<I>(scalar->int64) : static_cast<I>(scalar->uint64);
        return {};
    }
    static void write(std::string& out, I value) { out.append(std::to_string(value)); }
};

// Numbers take any JSON number; integers are converted.
template <>
struct Codec<double> {
    template <class S>
    static Status read(S& src, double& out) {
        auto kind = src.peek();
        if (!kind) return std::unexpected(std::move(kind.error()));
        if (*kind != Kind::int64 && *kind != Kind::uint64 && *kind != Kind::double_) {
            return detail::invalid_type(src, *kind, "f64");
        }
        auto scalar = src.scalar();
        if (!scalar) return std::unexpected(std::move(scalar.error()));
        out = *kind == Kind::double_ ? scalar->number
            : *kind == Kind::int64   ? static_cast<double>(scalar->int64)
                                     : static_cast<double>(scalar->uint64);
        return {};
    }
    static void write(std::string& out, double value) { write_double(out, value); }
};

// Any JSON value, held whole and written back as read.
template <>
struct Codec<boost::json::value> {
    template <class S>
    static Status read(S& src, boost::json::value& out) {
        auto value = src.take();
        if (!value) return std::unexpected(std::move(value.error()));
        out = std::move(*value);
        return {};
    }
    static void write(std::string& out, const boost::json::value& value) { json::write(out, value); }
};

template <class U>
struct Codec<std::optional<U>> {
    template <class S>
    static Status read(S& src, std::optional<U>& out) {
        auto kind = src.peek();
        if (!kind) return std::unexpected(std::move(kind.error()));
        if (*kind == Kind::null) {
            COMMON_JSON_TRY(src.scalar());
            out.reset();
            return {};
        }
        U value{};
        COMMON_JSON_TRY(Codec<U>::read(src, value));
        out = std::move(value);
        return {};
    }
    static void write(std::string& out, const std::optional<U>& value) {
        if (value) {
            Codec<U>::write(out, *value);
        } else {
            out.append("null");
        }
    }
};

template <class U>
struct Codec<std::vector<U>> {
    template <class S>
    static Status read(S& src, std::vector<U>& out) {
        COMMON_JSON_TRY(detail::expect_kind(src, Kind::array, "a sequence"));
        COMMON_JSON_TRY(src.enter_array());
        out.clear();
        for (;;) {
            auto more = src.next_element();
            if (!more) return std::unexpected(std::move(more.error()));
            if (!*more) return {};
            COMMON_JSON_TRY(Codec<U>::read(src, out.emplace_back()));
        }
    }
    static void write(std::string& out, const std::vector<U>& value) {
        out.push_back('[');
        for (std::size_t i = 0; i < value.size(); ++i) {
            if (i > 0) out.push_back(',');
            Codec<U>::write(out, value[i]);
        }
        out.push_back(']');
    }
};

// Id-keyed objects: a later entry with the same key replaces the earlier one; written in key byte order.
template <class U>
struct Codec<std::map<std::string, U, std::less<>>> {
    using Map = std::map<std::string, U, std::less<>>;
    template <class S>
    static Status read(S& src, Map& out) {
        COMMON_JSON_TRY(detail::expect_kind(src, Kind::object, "a map"));
        COMMON_JSON_TRY(src.enter_object());
        out.clear();
        for (;;) {
            auto key = src.next_key();
            if (!key) return std::unexpected(std::move(key.error()));
            if (!*key) return {};
            std::string name(**key);
            U value{};
            COMMON_JSON_TRY(Codec<U>::read(src, value));
            out.insert_or_assign(std::move(name), std::move(value));
        }
    }
    static void write(std::string& out, const Map& value) { detail::write_map(out, value); }
};

template <class U>
struct Codec<std::map<std::string, U>> {
    using Map = std::map<std::string, U>;
    template <class S>
    static Status read(S& src, Map& out) {
        std::map<std::string, U, std::less<>> transparent;
        COMMON_JSON_TRY(Codec<std::map<std::string, U, std::less<>>>::read(src, transparent));
        out = Map(std::make_move_iterator(transparent.begin()), std::make_move_iterator(transparent.end()));
        return {};
    }
    static void write(std::string& out, const Map& value) { detail::write_map(out, value); }
};

// Reads a whole JSON text as T: whitespace may surround the value, nothing else may follow it.
// Errors carry the line and column where the reader stopped.
template <class T>
Read<T> decode(std::string_view text, std::size_t max_depth = record_depth) {
    TextSource src(text, max_depth);
    T out{};
    COMMON_JSON_TRY(Codec<T>::read(src, out));
    COMMON_JSON_TRY(src.finish());
    return out;
}

// Reads an already parsed value as T (command arguments): names are seen once, in ascending byte order.
template <class T>
Read<T> decode_value(const boost::json::value& value, std::size_t max_depth = record_depth) {
    ValueSource src(value, max_depth);
    T out{};
    COMMON_JSON_TRY(Codec<T>::read(src, out));
    return out;
}

template <class T>
void encode(std::string& out, const T& value) {
    Codec<T>::write(out, value);
}

template <class T>
std::string encode(const T& value) {
    std::string out;
    out.reserve(128);
    Codec<T>::write(out, value);
    return out;
}

// The record as a JSON value, for replies that embed it in a larger value.
template <class T>
boost::json::value encode_value(const T& value) {
    ReadOptions options;
    options.max_depth = unlimited_depth;
    auto parsed = parse(encode(value), options);  // our own compact output always reads back
    return parsed ? std::move(*parsed) : boost::json::value();
}

}  // namespace common::json

#undef COMMON_JSON_TRY
