// The two inputs of the record codec, behind the same small pull interface: JSON text (positions in errors,
// members in the order written, duplicates visible) and an already parsed value (no positions, each name
// once, names in ascending byte order). Record readers are templates over either.
#pragma once

#include "common/json.hpp"

#include <boost/json/value.hpp>

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace common::json {

namespace detail {
enum class Fault;
}

enum class Kind { null, boolean, int64, uint64, double_, string, array, object };

// A scalar as read; `text` stays valid until the source's next call.
struct Scalar {
    Kind kind = Kind::null;
    bool boolean = false;
    int64_t int64 = 0;
    uint64_t uint64 = 0;
    double number = 0;
    std::string_view text;
    // The text lies in the input itself (it held no escape): it stays valid as long as the input does.
    bool in_input = false;
};

template <class T>
using Read = std::expected<T, ReadError>;
using Status = std::expected<void, ReadError>;

// One member take_sorted_with() sets: a text or a boolean.
struct SortedMember {
    std::string_view name;
    std::variant<std::string_view, bool> value;
};

// What a type error names as found: "integer `5`", "floating point `2.5`", "string \"a\"", "map", ...
std::string describe(const Scalar& scalar);
std::string describe(Kind kind);
// "duplicate field `x`": a member given twice where the reader refuses that.
std::string duplicate_field(std::string_view name);

class TextSource {
public:
    TextSource(std::string_view text, size_t max_depth);

    Read<Kind> peek() {
        // Compact text, the records' own, has no whitespace before a value: most values are told by their first byte.
        if (const auto kind = kind_by_first_byte()) return *kind;
        if (number_at_ == pos_) return number_.kind;  // peeked before: scalar() asks again
        return peek_further();
    }
    Read<Scalar> scalar();
    // Containers: enter after peek() said so; then next_key()/next_element() until they report the end.
    Status enter_object();
    Read<std::optional<std::string_view>> next_key();
    Status enter_array();
    Read<bool> next_element();
    // Steps over the next value without building it and without a depth limit.
    Status skip();
    // Builds the next value, an object whose member names are in strictly ascending byte order, with
    // `members` (ascending too, not empty) set in their places: what take() followed by a sorted insertion
    // gives, in one pass. Leaves the value unread and answers nothing where it is anything else (not an
    // object, names out of order, a name the members set, a value take() refuses or reads only the slow way,
    // deeper than the depth left). The value is built in `storage`.
    std::optional<boost::json::value> take_sorted_with(std::span<const SortedMember> members,
                                                       boost::json::storage_ptr storage = {});
    // Builds the next value whole (within the depth left); `duplicates` says what a repeated member name does.
    Read<boost::json::value> take(Duplicates duplicates = Duplicates::keep_last);
    // Only whitespace may follow the value read.
    Status finish();
    // The offset of the next byte to read.
    size_t position() const { return pos_; }

    // A data error at the last byte read, or at the next byte (a value refused before it is read).
    ReadError fail(std::string message) const;
    ReadError fail_next(std::string message);
    // The syntax error "trailing characters" at the next byte: more where the value should have ended.
    ReadError fail_trailing();

private:
    struct Open {
        bool object;
        bool first;
        bool counted;  // counts against the depth limit (skipped values do not)
        size_t count;  // members or elements begun
    };
    // The containers open at the read position. Records nest a few levels, so those need no memory of their
    // own; deeper values go on in `overflow_`.
    class OpenStack {
    public:
        void push_back(const Open& open) {
            if (size_ < INLINE) {
                inline_[size_] = open;
            } else {
                overflow_.push_back(open);
            }
            ++size_;
        }
        void pop_back() {
            --size_;
            if (size_ >= INLINE) overflow_.pop_back();
        }
        Open& back() { return size_ <= INLINE ? inline_[size_ - 1] : overflow_.back(); }
        size_t size() const { return size_; }

    private:
        static constexpr size_t INLINE = 8;
        std::array<Open, INLINE> inline_;
        std::vector<Open> overflow_;
        size_t size_ = 0;
    };

    // The kind of the value at the read position where its first byte tells it (not a number).
    std::optional<Kind> kind_by_first_byte() const {
        if (pos_ >= text_.size()) return std::nullopt;
        switch (text_[pos_]) {
            case '{':
                return Kind::object;
            case '[':
                return Kind::array;
            case '"':
                return Kind::string;
            case 't':
            case 'f':
                return Kind::boolean;
            case 'n':
                return Kind::null;
            default:
                return std::nullopt;
        }
    }
    // peek() past whitespace, for numbers, at the end and for what is no value.
    Read<Kind> peek_further();
    ReadError fail(detail::Fault fault) const;
    ReadError fail_at(size_t offset, detail::Fault fault) const;
    ReadError fail_at(size_t offset, std::string message) const;
    void skip_whitespace();
    enum class Depth { counted, free };  // skipped values nest freely
    Status open(Kind container, Depth depth);
    Read<std::optional<std::string_view>> next_key_of(Open& top);
    Read<bool> advance(Open& top);
    Status close();
    Read<std::string_view> lex_string();
    Read<Scalar> lex_number();
    Read<boost::json::value> take_slowly(Duplicates duplicates);
    Status lex_literal(std::string_view word);

    std::string_view text_;
    size_t pos_ = 0;
    size_t depth_ = 0;
    size_t max_depth_;
    OpenStack open_;
    std::string buffer_;
    // The number peek() lexed at `number_at_` (ending at `number_end_`), so that scalar() takes it as it is.
    size_t number_at_ = SIZE_MAX;
    size_t number_end_ = 0;
    Scalar number_;
};

class ValueSource {
public:
    explicit ValueSource(const boost::json::value& value, size_t max_depth = UNLIMITED_DEPTH);

    Read<Kind> peek();
    Read<Scalar> scalar();
    Status enter_object();
    Read<std::optional<std::string_view>> next_key();
    Status enter_array();
    Read<bool> next_element();
    Status skip();
    Read<boost::json::value> take();
    Status finish() { return {}; }

    ReadError fail(std::string message) const { return ReadError{std::move(message), 0, 0, ReadErrorKind::data}; }
    ReadError fail_next(std::string message) const { return fail(std::move(message)); }
    ReadError fail_trailing() const { return ReadError{"trailing characters", 0, 0}; }

private:
    struct Frame {
        const boost::json::value* container;
        size_t next;
        size_t sorted_begin;
    };

    Status enter(Kind container);

    const boost::json::value* pending_;
    size_t max_depth_;
    std::vector<Frame> frames_;
    std::vector<const boost::json::key_value_pair*> sorted_;
};

}  // namespace common::json
