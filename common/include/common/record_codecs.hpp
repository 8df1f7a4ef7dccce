// The record codec's readers and writers of the standard types: texts, enumerations held as texts, booleans,
// numbers, whole values, optionals, arrays and id-keyed maps. Include "common/record.hpp", which brings these in.
#pragma once

#include "common/record.hpp"

#include <boost/json/value.hpp>

#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace common::json {

namespace detail {

template <class S>
Read<Scalar> read_text(S& src) {
    TRY(expect_kind(src, Kind::string, "a string"));
    return src.scalar();
}

}  // namespace detail

template <>
struct Codec<std::string> {
    template <class S>
    static Status read(S& src, std::string& out) {
        TRY_ASSIGN(scalar, detail::read_text(src));
        out.assign(scalar.text);
        return {};
    }
    static void write(std::string& out, const std::string& value) { write_string(out, value); }
};

// Enumerations held as one of their texts, compared exactly (case matters). The texts are a constexpr table
// found by argument-dependent lookup:
//
//   enum class Protocol { huami2021, legacy };
//   constexpr auto json_texts(std::type_identity<Protocol>) {
//     using common::json::EnumText;
//     return std::array{EnumText{Protocol::huami2021, "huami2021"}, EnumText{Protocol::legacy, "legacy"}};
//   }
//
// Any other text is refused as "unknown variant `Legacy`, expected `huami2021` or `legacy`".
template <class E>
struct EnumText {
    E value;
    std::string_view text;
};

template <class E>
concept TextEnum = std::is_enum_v<E> && requires {
    json_texts(std::type_identity<E>{});
};

namespace detail {

// "`a`", "`a` or `b`", "one of `a`, `b`, `c`".
template <class Table>
std::string variant_list(const Table& table) {
    const auto quoted = [](std::string_view text) { return "`" + std::string(text) + "`"; };
    if (table.size() == 1) return quoted(table[0].text);
    if (table.size() == 2) return quoted(table[0].text) + " or " + quoted(table[1].text);
    std::string out = "one of ";
    for (size_t i = 0; i < table.size(); ++i) {
        if (i > 0) out += ", ";
        out += quoted(table[i].text);
    }
    return out;
}

}  // namespace detail

template <TextEnum E>
struct Codec<E> {
    static constexpr auto table = json_texts(std::type_identity<E>{});
    static_assert(table.size() > 0, "an enumeration needs at least one text");

    template <class S>
    static Status read(S& src, E& out) {
        TRY(detail::expect_kind(src, Kind::string, "variant identifier"));
        TRY_ASSIGN(scalar, src.scalar());
        for (const auto& entry : table) {
            if (entry.text == scalar.text) {
                out = entry.value;
                return {};
            }
        }
        return std::unexpected(
            src.fail("unknown variant `" + std::string(scalar.text) + "`, expected " + detail::variant_list(table)));
    }
    static void write(std::string& out, E value) { write_string(out, text_of(value)); }

    // The value's text; a value the table lacks is a broken invariant of the table.
    static constexpr std::string_view text_of(E value) {
        for (const auto& entry : table) {
            if (entry.value == value) return entry.text;
        }
        return table[0].text;
    }
};

// A text member of a record that is read and dropped while its input lives: a view of the input where the
// text holds no escape (no copy), a copy of it otherwise. Read only.
class InputText {
public:
    std::string_view text() const { return copied_ ? std::string_view(copy_) : view_; }
    void assign(const Scalar& scalar) {
        copied_ = !scalar.in_input;
        if (copied_) {
            copy_.assign(scalar.text);
        } else {
            view_ = scalar.text;
        }
    }

private:
    std::string_view view_;
    std::string copy_;
    bool copied_ = false;
};

template <>
struct Codec<InputText> {
    template <class S>
    static Status read(S& src, InputText& out) {
        TRY_ASSIGN(scalar, detail::read_text(src));
        out.assign(scalar);
        return {};
    }
};

template <>
struct Codec<bool> {
    template <class S>
    static Status read(S& src, bool& out) {
        TRY(detail::expect_kind(src, Kind::boolean, "a boolean"));
        TRY_ASSIGN(scalar, src.scalar());
        out = scalar.boolean;
        return {};
    }
    static void write(std::string& out, bool value) { out.append(value ? "true" : "false"); }
};

// Integers accept only whole JSON numbers (no fraction, no exponent) within the member's width.
template <std::integral I>
requires(!std::same_as<I, bool>) struct Codec<I> {
    template <class S>
    static Status read(S& src, I& out) {
        TRY_ASSIGN(kind, src.peek());
        if (kind != Kind::int64 && kind != Kind::uint64) {
            return detail::invalid_type(src, kind, detail::integer_name<I>());
        }
        TRY_ASSIGN(scalar, src.scalar());
        const bool fits = kind == Kind::int64 ? std::in_range<I>(scalar.int64) : std::in_range<I>(scalar.uint64);
        if (!fits) {
            return std::unexpected(
                src.fail("invalid value: " + describe(scalar) + ", expected " + detail::integer_name<I>()));
        }
        out = kind == Kind::int64 ? static_cast<I>(scalar.int64) : static_cast<I>(scalar.uint64);
        return {};
    }
    static void write(std::string& out, I value) { out.append(std::to_string(value)); }
};

// Numbers take any JSON number; integers are converted.
template <>
struct Codec<double> {
    template <class S>
    static Status read(S& src, double& out) {
        TRY_ASSIGN(kind, src.peek());
        if (kind != Kind::int64 && kind != Kind::uint64 && kind != Kind::double_) {
            return detail::invalid_type(src, kind, "f64");
        }
        TRY_ASSIGN(scalar, src.scalar());
        out = kind == Kind::double_ ? scalar.number
            : kind == Kind::int64   ? static_cast<double>(scalar.int64)
                                    : static_cast<double>(scalar.uint64);
        return {};
    }
    static void write(std::string& out, double value) { write_double(out, value); }
};

// Any JSON value, held whole and written back as read.
template <>
struct Codec<boost::json::value> {
    template <class S>
    static Status read(S& src, boost::json::value& out) {
        TRY_ASSIGN(value, src.take());
        out = std::move(value);
        return {};
    }
    static void write(std::string& out, const boost::json::value& value) {
        json::write(out, value, MemberOrder::as_stored);
    }
};

template <class U>
struct Codec<std::optional<U>> {
    template <class S>
    static Status read(S& src, std::optional<U>& out) {
        TRY_ASSIGN(kind, src.peek());
        if (kind == Kind::null) {
            TRY(src.scalar());
            out.reset();
            return {};
        }
        U value{};
        TRY(Codec<U>::read(src, value));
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
        TRY(detail::expect_kind(src, Kind::array, "a sequence"));
        TRY(src.enter_array());
        out.clear();
        for (;;) {
            TRY_ASSIGN(more, src.next_element());
            if (!more) return {};
            const size_t index = out.size();
            TRY(detail::at_path(Codec<U>::read(src, out.emplace_back()), std::to_string(index)));
        }
    }
    static void write(std::string& out, const std::vector<U>& value) {
        out.push_back('[');
        for (size_t i = 0; i < value.size(); ++i) {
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
        TRY(detail::expect_kind(src, Kind::object, "a map"));
        TRY(src.enter_object());
        out.clear();
        for (;;) {
            TRY_ASSIGN(key, src.next_key());
            if (!key) return {};
            std::string name(*key);
            U value{};
            TRY(Codec<U>::read(src, value));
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
        TRY(Codec<std::map<std::string, U, std::less<>>>::read(src, transparent));
        out = Map(std::make_move_iterator(transparent.begin()), std::make_move_iterator(transparent.end()));
        return {};
    }
    static void write(std::string& out, const Map& value) { detail::write_map(out, value); }
};

}  // namespace common::json
