// The record codec: one implementation of the JSON record rules for every record of the program.
//
// A record is a plain struct plus a constexpr field table, either a static member or a free function found
// by argument-dependent lookup:
//
//   struct TerminalRecord {
//     std::string keyHash;
//     int64_t lastSeen = 0;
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
//
// Two entries serve records whose members are not all fixed (a design document, a security object):
//   rest(&T::extra)           - every member the table does not name, collected in document order into a map
//                               (std::map or boost::json::object) of the record; written after the others;
//   converted("views", conv)  - one member read and written by the record's own functions (a value split
//                               over two C++ members, say); absent leaves the record as it is.
// A table holding either reads and writes the object form only.
//
// An array with more elements than the record has members reports the record's length by default;
// `.with(Overlong::fewer_elements)` makes it say "fewer elements in array" instead (the command arguments),
// `.with(Overlong::trailing_characters)` makes it the syntax error "trailing characters".
// An error met inside a member's value (or an element's) names it in ReadError::path.
// `.with(Form::object)` refuses the positional form altogether.
#pragma once

#include "common/json.hpp"
#include "common/json_source.hpp"
#include "common/try.hpp"

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include <algorithm>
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
inline constexpr size_t RECORD_DEPTH = DEFAULT_DEPTH;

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

// The members a table does not name, kept whole in `member`; `order` is how their values are written.
template <class T, class M>
struct Rest {
    using Record = T;
    M T::*member;
    MemberOrder order = MemberOrder::as_stored;
};

// One member read and written by functions of the record. `read` gets the member's value whole and answers an
// error text (placed where the value ends); `write` appends the member's JSON value; `omit`, when given, says
// that the member is left out.
template <class T>
struct Converter {
    std::expected<void, std::string> (*read)(const boost::json::value& value, T& record);
    void (*write)(std::string& out, const T& record);
    bool (*omit)(const T& record) = nullptr;
};

template <class T>
struct Converted {
    using Record = T;
    std::string_view name;
    Converter<T> converter;
};

template <class E>
inline constexpr bool is_rest = false;
template <class T, class M>
inline constexpr bool is_rest<Rest<T, M>> = true;
template <class E>
inline constexpr bool is_converted = false;
template <class T>
inline constexpr bool is_converted<Converted<T>> = true;

// What a positional form longer than the record reports.
enum class Overlong {
    record_length,        // "invalid length 5, expected struct Name with 4 elements"
    fewer_elements,       // "invalid length 5, expected fewer elements in array"
    trailing_characters,  // the syntax error "trailing characters" at the element past the last member
};

// Whether a record also reads from the positional array form.
enum class Form {
    object_or_array,
    object,  // replies of other servers: an array in place of a record is refused
};

template <class T, class... F>
struct RecordTable {
    std::string_view name;
    std::tuple<F...> fields;
    Overlong overlong = Overlong::record_length;
    Form form = Form::object_or_array;

    constexpr RecordTable with(Overlong report) const {
        RecordTable copy = *this;
        copy.overlong = report;
        return copy;
    }
    constexpr RecordTable with(Form accepted) const {
        RecordTable copy = *this;
        copy.form = accepted;
        return copy;
    }
    static constexpr size_t size = sizeof...(F);
    static constexpr size_t rests = (0 + ... + (is_rest<F> ? 1 : 0));
    static constexpr bool object_only = rests > 0 || (false || ... || is_converted<F>);
    static_assert(rests <= 1, "a record keeps the rest of its members in one place");
    static constexpr size_t rest_index = [] {
        constexpr bool rest[] = {is_rest<F>..., true};
        size_t i = 0;
        while (!rest[i]) ++i;
        return i;
    }();
    static_assert((std::is_same_v<typename F::Record, T> && ...), "every entry belongs to the record");
};

template <class T, class... F>
constexpr RecordTable<T, F...> record(std::string_view name, F... fields) {
    return {name, std::tuple<F...>{fields...}, Overlong::record_length, Form::object_or_array};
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
template <class T, class M>
constexpr auto rest(M T::*member, MemberOrder order = MemberOrder::as_stored) {
    return Rest<T, M>{member, order};
}
template <class T>
constexpr auto converted(std::string_view name, Converter<T> converter) {
    return Converted<T>{name, converter};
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

template <class S>
std::unexpected<ReadError> invalid_type(S& src, Kind kind, std::string_view expected) {
    const std::string tail = ", expected " + std::string(expected);
    if (kind == Kind::array || kind == Kind::object) {
        return std::unexpected(src.fail_next("invalid type: " + describe(kind) + tail));
    }
    TRY_ASSIGN(scalar, src.scalar());
    return std::unexpected(src.fail("invalid type: " + describe(scalar) + tail));
}

// Checks that the next value is of `kind`; otherwise the type error naming `expected`.
template <class S>
Status expect_kind(S& src, Kind kind, std::string_view expected) {
    TRY_ASSIGN(found, src.peek());
    if (found != kind) return invalid_type(src, found, expected);
    return {};
}

inline std::string length_text(size_t found, std::string_view record, size_t size) {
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

// An error met inside the value of member or element `segment` carries it in front of its path.
inline Status at_path(Status status, std::string_view segment) {
    if (!status) {
        auto& path = status.error().path;
        path = path.empty() ? std::string(segment) : std::string(segment) + "." + path;
    }
    return status;
}

// Reads the member `name` when `entry` names it: answers whether it did, the outcome in `status`.
template <class E, class T, class S>
bool read_named(const E& entry, std::string_view name, bool& seen, S& src, T& out, Status& status) {
    if constexpr (is_rest<E>) {
        return false;
    } else {
        if (entry.name != name) return false;
        if (seen) {
            status = std::unexpected(src.fail(duplicate_field(name)));
            return true;
        }
        seen = true;
        if constexpr (is_converted<E>) {
            status = [&]() -> Status {
                TRY_ASSIGN(value, src.take());
                auto read = entry.converter.read(value, out);
                if (!read) return std::unexpected(src.fail(std::move(read.error())));
                return {};
            }();
        } else {
            status = Codec<typename E::Member>::read(src, out.*entry.member);
        }
        status = at_path(std::move(status), name);
        return true;
    }
}

template <class M, class S>
Status read_rest(S& src, std::string_view name, M& rest) {
    std::string key(name);  // the source's text lasts only until its next call
    if constexpr (std::is_same_v<M, boost::json::object>) {
        TRY_ASSIGN(value, src.take());
        rest.insert_or_assign(key, std::move(value));
    } else {
        typename M::mapped_type value{};
        TRY(Codec<typename M::mapped_type>::read(src, value));
        rest.insert_or_assign(std::move(key), std::move(value));
    }
    return {};
}

// Keeps a member the table does not name in the record's rest, or steps over it when there is none.
template <class T, class S>
Status read_unnamed(std::string_view name, S& src, T& out) {
    static constexpr auto table = table_of<T>();
    if constexpr (table.rests == 0) {
        return src.skip();
    } else {
        return read_rest(src, name, out.*std::get<table.rest_index>(table.fields).member);
    }
}

template <class E, class T>
void clear_rest(const E& entry, T& out) {
    if constexpr (is_rest<E>) (out.*entry.member).clear();
}

// Fills a member that was not given, or answers the missing-member error.
template <class E, class T, class S>
Status fill_absent(const E& entry, S& src, T& out) {
    if constexpr (is_rest<E> || is_converted<E>) {
        return {};
    } else if constexpr (E::presence == Presence::required) {
        return std::unexpected(src.fail("missing field `" + std::string(entry.name) + "`"));
    } else {
        out.*entry.member = entry.make_default();
        return {};
    }
}

template <class T, class S>
Status read_object(S& src, T& out) {
    static constexpr auto table = table_of<T>();
    constexpr size_t n = table.size;
    TRY(src.enter_object());
    std::apply([&](const auto&... entry) { (clear_rest(entry, out), ...); }, table.fields);
    std::array<bool, n> seen{};
    for (;;) {
        TRY_ASSIGN(key, src.next_key());
        if (!key) break;
        const std::string_view name = *key;
        Status status;
        const bool named = [&]<size_t... I>(std::index_sequence<I...>) {
            return (read_named(std::get<I>(table.fields), name, seen[I], src, out, status) || ...);
        }
        (std::make_index_sequence<n>{});
        if (!named) status = at_path(read_unnamed(name, src, out), name);
        TRY(status);
    }
    Status status;
    [&]<size_t... I>(std::index_sequence<I...>) {
        ((seen[I] || (status = fill_absent(std::get<I>(table.fields), src, out)).has_value()) && ...);
    }
    (std::make_index_sequence<n>{});
    return status;
}

// The members a positional form left off its end: only defaulted ones may be, and the length reported is the
// first other one's place.
template <class T, class S>
Status fill_left_off(S& src, T& out, size_t count) {
    static constexpr auto table = table_of<T>();
    constexpr size_t n = table.size;
    size_t first_missing = n;
    [&]<size_t... I>(std::index_sequence<I...>) {
        ((I >= count ? (
                           [&] {
                               const auto& field = std::get<I>(table.fields);
                               if constexpr (std::remove_cvref_t<decltype(field)>::presence == Presence::defaulted) {
                                   out.*field.member = field.make_default();
                               } else {
                                   first_missing = std::min(first_missing, I);
                               }
                           }(),
                           0)
                     : 0),
         ...);
    }
    (std::make_index_sequence<n>{});
    if (first_missing < n) return std::unexpected(src.fail(length_text(first_missing, table.name, n)));
    return {};
}

// The elements after the record's own in a positional form, refused as the table says.
template <class T, class S>
Status read_past_the_record(S& src) {
    static constexpr auto table = table_of<T>();
    constexpr size_t n = table.size;
    if (table.overlong == Overlong::trailing_characters) {
        TRY_ASSIGN(more, src.next_element());
        if (more) return std::unexpected(src.fail_trailing());
        return {};
    }
    for (size_t found = n;; ++found) {
        TRY_ASSIGN(more, src.next_element());
        if (!more) {
            if (found == n) return {};
            if (table.overlong == Overlong::fewer_elements) {
                return std::unexpected(
                    src.fail("invalid length " + std::to_string(found) + ", expected fewer elements in array"));
            }
            return std::unexpected(src.fail(length_text(found, table.name, n)));
        }
        TRY(src.skip());
    }
}

template <class T, class S>
Status read_positional(S& src, T& out) {
    static constexpr auto table = table_of<T>();
    constexpr size_t n = table.size;
    TRY(src.enter_array());
    size_t count = n;  // elements found, when fewer than the fields
    // Reads element I into its member; an array that ends before it sets the count found.
    const auto element = [&]<size_t I>(std::integral_constant<size_t, I>) -> Status {
        TRY_ASSIGN(more, src.next_element());
        if (!more) {
            count = I;
            return {};
        }
        const auto& field = std::get<I>(table.fields);
        return at_path(Codec<typename std::remove_cvref_t<decltype(field)>::Member>::read(src, out.*field.member),
                       std::to_string(I));
    };
    Status status;
    [&]<size_t... I>(std::index_sequence<I...>) {
        ((count == n && (status = element(std::integral_constant<size_t, I>{})).has_value()) && ...);
    }
    (std::make_index_sequence<n>{});
    TRY(status);
    if (count < n) return fill_left_off(src, out, count);
    return read_past_the_record<T>(src);
}

inline void write_name(std::string& out, bool& first, std::string_view name) {
    if (!first) out.push_back(',');
    first = false;
    write_string(out, name);
    out.push_back(':');
}

template <class E, class T>
void write_entry(std::string& out, bool& first, const E& entry, const T& record) {
    if constexpr (is_converted<E>) {
        if (entry.converter.omit != nullptr && entry.converter.omit(record)) return;
        write_name(out, first, entry.name);
        entry.converter.write(out, record);
    } else if constexpr (!is_rest<E>) {
        const auto& member = record.*entry.member;
        if (omitted(entry, member)) return;
        write_name(out, first, entry.name);
        Codec<typename E::Member>::write(out, member);
    }
}

template <class E, class T>
void write_rest(std::string& out, bool& first, const E& entry, const T& record) {
    const auto& rest = record.*entry.member;
    if constexpr (std::is_same_v<std::remove_cvref_t<decltype(rest)>, boost::json::object>) {
        for (const auto& member : rest) {
            write_name(out, first, {member.key().data(), member.key().size()});
            json::write(out, member.value(), entry.order);
        }
    } else {
        using Value = typename std::remove_cvref_t<decltype(rest)>::mapped_type;
        for (const auto& [name, value] : rest) {
            write_name(out, first, name);
            if constexpr (std::is_same_v<Value, boost::json::value>) {
                json::write(out, value, entry.order);
            } else {
                Codec<Value>::write(out, value);
            }
        }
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
        static constexpr auto table = table_of<T>();
        TRY_ASSIGN(kind, src.peek());
        if (kind == Kind::object) return detail::read_object(src, out);
        if constexpr (!table.object_only && table.form == Form::object_or_array) {
            if (kind == Kind::array) return detail::read_positional(src, out);
        }
        return detail::invalid_type(src, kind, "struct " + std::string(table.name));
    }

    static void write(std::string& out, const T& value) {
        static constexpr auto table = table_of<T>();
        out.push_back('{');
        bool first = true;
        std::apply([&](const auto&... entry) { (detail::write_entry(out, first, entry, value), ...); }, table.fields);
        if constexpr (table.rests > 0) detail::write_rest(out, first, std::get<table.rest_index>(table.fields), value);
        out.push_back('}');
    }
};

}  // namespace common::json

// The codecs of the standard types: texts, enumerations, numbers, whole values and containers.
#include "common/record_codecs.hpp"

namespace common::json {

// Reads a whole JSON text as T: whitespace may surround the value, nothing else may follow it.
// Errors carry the line and column where the reader stopped. decode_into() reads into a record the caller
// prepared (with what its members' readers need to know beforehand).
template <class T>
Status decode_into(std::string_view text, T& out, size_t max_depth = RECORD_DEPTH) {
    TextSource src(text, max_depth);
    TRY(Codec<T>::read(src, out));
    return src.finish();
}

template <class T>
Read<T> decode(std::string_view text, size_t max_depth = RECORD_DEPTH) {
    T out{};
    TRY(decode_into(text, out, max_depth));
    return out;
}

// Reads an already parsed value as T (command arguments): names are seen once, in ascending byte order.
template <class T>
Read<T> decode_value(const boost::json::value& value, size_t max_depth = RECORD_DEPTH) {
    ValueSource src(value, max_depth);
    T out{};
    TRY(Codec<T>::read(src, out));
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
    options.max_depth = UNLIMITED_DEPTH;
    auto parsed = parse(encode(value), options);  // our own compact output always reads back
    return parsed ? std::move(*parsed) : boost::json::value();
}

}  // namespace common::json
