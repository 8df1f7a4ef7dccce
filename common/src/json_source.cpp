// The record codec's pull reader over JSON text, and its counterpart over a parsed value.
#include "common/json_source.hpp"
#include "common/text.hpp"
#include "common/try.hpp"
#include "json_internal.hpp"

#include <boost/json/value_stack.hpp>

#include <algorithm>
#include <bit>
#include <charconv>
#include <cstring>
#include <functional>
#include <limits>
#include <unordered_set>

namespace common::json {

using detail::Fault;
using detail::text_of;

namespace {

bool is_whitespace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The end of the bytes from `p` on that a string holds as they stand (ASCII, not a control character, quote
// or backslash), found eight at a time; the byte loop handles the last few and what needs a closer look.
size_t plain_run_end(std::string_view s, size_t p) {
    static_assert(std::endian::native == std::endian::little, "the first byte of the text is the lowest");
    constexpr uint64_t ONES = 0x0101010101010101u;
    constexpr uint64_t HIGH = 0x8080808080808080u;
    // Flags the high bit of a byte that is below the limit: 0x1F - 0x20 borrows and gives 0xFF,
    // while 0x41 - 0x20 = 0x21 stays unflagged. The borrow runs into the next higher byte, so a
    // 0x20 right after a 0x1F is flagged as well.
    const auto has_byte_below = [](uint64_t w, uint64_t limit) { return (w - ONES * limit) & ~w & HIGH; };
    while (p + 8 <= s.size()) {
        uint64_t w;
        // Copying the eight bytes works at any alignment, which reading through a cast pointer
        // would not.
        std::memcpy(&w, s.data() + p, 8);
        // A zero byte after the xor is a quote or a backslash; false alarms only follow a real hit.
        const uint64_t special = (w & HIGH) | has_byte_below(w, 0x20) | has_byte_below(w ^ (ONES * '"'), 1) |
            has_byte_below(w ^ (ONES * '\\'), 1);
        // The lowest flagged byte is a real one (false alarms only follow it).
        if (special != 0) return p + static_cast<size_t>(std::countr_zero(special) / 8);
        p += 8;
    }
    // Up to seven bytes may be left here unexamined, so the caller must still check the byte at
    // the returned position.
    return p;
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Why an escape was refused: the text ended inside it, or `fault` at `at`.
struct EscapeFault {
    // When set, the other two fields mean nothing: lex_string() reports the end of the text
    // instead.
    bool at_end = false;
    Fault fault{};
    size_t at = 0;
};

// Appends what the escape at `p` (its backslash, with a byte after it) stands for to `out`, `p` moved past it.
std::optional<EscapeFault> append_escape(std::string_view text, size_t& p, std::string& out) {
    const size_t n = text.size();
    const char e = text[p + 1];
    // From here p - 1 is the letter after the backslash, which is where an unknown escape is
    // reported.
    p += 2;
    switch (e) {
        case '"':
            out.push_back('"');
            return std::nullopt;
        case '\\':
            out.push_back('\\');
            return std::nullopt;
        case '/':
            out.push_back('/');
            return std::nullopt;
        case 'b':
            out.push_back('\b');
            return std::nullopt;
        case 'f':
            out.push_back('\f');
            return std::nullopt;
        case 'n':
            out.push_back('\n');
            return std::nullopt;
        case 'r':
            out.push_back('\r');
            return std::nullopt;
        case 't':
            out.push_back('\t');
            return std::nullopt;
        case 'u':
            break;
        default:
            return EscapeFault{.fault = Fault::invalid_escape, .at = p - 1};
    }
    // Gives 0 to 0xFFFF, -1 for a byte that is no hex digit, or -2 when fewer than four bytes are
    // left. The length is tested first, so a bad digit that close to the end counts as the text
    // ending.
    const auto hex4 = [&](size_t at) -> int {
        if (at + 4 > n) return -2;
        int v = 0;
        for (size_t i = 0; i < 4; ++i) {
            const int h = hex_value(text[at + i]);
            if (h < 0) return -1;
            v = v * 16 + h;
        }
        return v;
    };
    const int unit = hex4(p);
    if (unit == -2) return EscapeFault{.at_end = true};
    if (unit < 0) return EscapeFault{.fault = Fault::invalid_escape, .at = p};
    p += 4;
    auto cp = static_cast<uint32_t>(unit);
    // A trailing surrogate with no leading one before it stands for no character. By now p is past
    // the digits, so p - 1 is the last of them.
    if (cp >= 0xDC00 && cp <= 0xDFFF) return EscapeFault{.fault = Fault::invalid_code_point, .at = p - 1};
    if (cp >= 0xD800 && cp <= 0xDBFF) {
        // A missing, cut off or malformed second escape leaves a negative number here, which the
        // range test below refuses together with units that are no trailing surrogate.
        const int low = p + 1 < n && text[p] == '\\' && text[p + 1] == 'u' ? hex4(p + 2) : -1;
        if (low < 0xDC00 || low > 0xDFFF) return EscapeFault{.fault = Fault::lone_leading_surrogate, .at = p - 1};
        p += 6;
        cp = 0x10000 + ((cp - 0xD800) << 10) + (static_cast<uint32_t>(low) - 0xDC00);
    }
    append_utf8(out, cp);
    return std::nullopt;
}

}  // namespace

std::string describe(Kind kind) {
    switch (kind) {
        case Kind::null:
            return "null";
        case Kind::boolean:
            return "boolean";
        case Kind::int64:
        // Both integer kinds share one word, so a message does not depend on how large the number
        // was.
        case Kind::uint64:
            return "integer";
        case Kind::double_:
            return "floating point";
        case Kind::string:
            return "string";
        case Kind::array:
            return "sequence";
        case Kind::object:
            return "map";
    }
    return "value";
}

// Names the value along with its kind, for messages that quote what was found. Containers have no
// value in a Scalar and fall back to the kind's name.
std::string describe(const Scalar& scalar) {
    std::string out;
    switch (scalar.kind) {
        case Kind::null:
            return "null";
        case Kind::boolean:
            return scalar.boolean ? "boolean `true`" : "boolean `false`";
        case Kind::int64:
            return "integer `" + std::to_string(scalar.int64) + "`";
        case Kind::uint64:
            return "integer `" + std::to_string(scalar.uint64) + "`";
        case Kind::double_:
            out = "floating point `";
            write_double(out, scalar.number);
            out.push_back('`');
            return out;
        case Kind::string:
            out = "string ";
            write_string(out, scalar.text);
            return out;
        case Kind::array:
        case Kind::object:
            return describe(scalar.kind);
    }
    return out;
}

std::string duplicate_field(std::string_view name) { return "duplicate field `" + std::string(name) + "`"; }

// ---- TextSource ----

TextSource::TextSource(std::string_view text, size_t max_depth) : text_(text), max_depth_(max_depth) {}

// Errors worded by the caller are about the shape of well-formed JSON; the reader's own faults are syntax.
ReadError TextSource::fail(std::string message) const {
    // The column counts the bytes read so far on the line, so it points at the last byte taken and
    // not at the one that follows.
    auto error = detail::error_at(text_, pos_, std::move(message), detail::Column::after_read);
    error.kind = ReadErrorKind::data;
    return error;
}

ReadError TextSource::fail(Fault fault) const {
    return detail::kind_of_fault(fault, detail::error_at(text_, pos_, text_of(fault), detail::Column::after_read));
}

// Whitespace is skipped first so that the position is that of the next token and not of the gap
// before it. This moves the reader, unlike fail().
ReadError TextSource::fail_next(std::string message) {
    skip_whitespace();
    auto error = fail_at(pos_, std::move(message));
    error.kind = ReadErrorKind::data;
    return error;
}

ReadError TextSource::fail_trailing() {
    skip_whitespace();
    return fail_at(pos_, Fault::trailing_characters);
}

// Columns start at 1 for a byte in the text: offset 0 gives column 1. At the end of the text there
// is no such byte, and the column is the count of bytes read on the line.
ReadError TextSource::fail_at(size_t offset, std::string message) const {
    return detail::error_at(text_, offset, std::move(message), detail::Column::at_byte);
}

ReadError TextSource::fail_at(size_t offset, Fault fault) const {
    return detail::kind_of_fault(fault, fail_at(offset, text_of(fault)));
}

void TextSource::skip_whitespace() {
    while (pos_ < text_.size() && is_whitespace(text_[pos_])) ++pos_;
}

// Tells the kind of the next value and leaves pos_ on its first byte. A number has to be lexed in
// full for that, because 1, 18446744073709551615 and 1.0 have three different kinds.
Read<Kind> TextSource::peek_further() {
    skip_whitespace();
    if (pos_ >= text_.size()) return std::unexpected(fail(Fault::eof_value));
    if (const auto kind = kind_by_first_byte()) return *kind;
    const char c = text_[pos_];
    if (c == '-' || is_digit(c)) {
        // The last number lexed is remembered by its offset, so peeking again at the same place,
        // or peeking and then calling scalar(), lexes it once.
        if (number_at_ != pos_) {
            const size_t start = pos_;
            TRY_ASSIGN(number, lex_number());
            number_at_ = start;
            number_end_ = pos_;
            number_ = number;
            pos_ = start;  // scalar() takes it from number_
        }
        return number_.kind;
    }
    return std::unexpected(fail_at(pos_, Fault::expected_value));
}

// Compares byte by byte to tell two failures apart: "nul" at the end of the text is an early end,
// while "nulx" is refused at the x.
Status TextSource::lex_literal(std::string_view word) {
    for (size_t i = 0; i < word.size(); ++i) {
        if (pos_ + i >= text_.size()) {
            // The part of the word that was there counts as read, so the error's column lies at
            // the end of the text.
            pos_ = text_.size();
            return std::unexpected(fail(Fault::eof_value));
        }
        if (text_[pos_ + i] != word[i]) return std::unexpected(fail_at(pos_ + i, Fault::expected_ident));
    }
    pos_ += word.size();
    return {};
}

// Expects pos_ on a minus sign or a digit. It takes the longest number the grammar allows and does
// not judge what follows: of "01" it takes the 0, and the 1 is left for the next read to refuse.
Read<Scalar> TextSource::lex_number() {
    const size_t start = pos_;
    size_t p = pos_;
    const size_t n = text_.size();
    const bool negative = text_[p] == '-';
    if (negative) ++p;
    if (p < n && text_[p] == '0') {
        ++p;
    } else if (p < n && is_digit(text_[p])) {
        while (p < n && is_digit(text_[p])) ++p;
    } else {
        return std::unexpected(fail_at(p, Fault::invalid_number));
    }
    bool integer = true;
    if (p < n && text_[p] == '.') {
        ++p;
        // A point needs a digit after it, so "1." and "1.e5" are refused at the byte after the
        // point.
        if (p >= n || !is_digit(text_[p])) return std::unexpected(fail_at(p, Fault::invalid_number));
        while (p < n && is_digit(text_[p])) ++p;
        integer = false;
    }
    if (p < n && (text_[p] == 'e' || text_[p] == 'E')) {
        ++p;
        if (p < n && (text_[p] == '+' || text_[p] == '-')) ++p;
        if (p >= n || !is_digit(text_[p])) return std::unexpected(fail_at(p, Fault::invalid_number));
        while (p < n && is_digit(text_[p])) ++p;
        integer = false;
    }
    const std::string_view number = text_.substr(start, p - start);
    // Moved before the conversion, so that an out of range error is placed after the whole number.
    pos_ = p;
    Scalar scalar;
    if (integer) {
        // The digits are read without their sign because the magnitude of the lowest int64,
        // 9223372036854775808, does not fit an int64.
        uint64_t magnitude = 0;
        const char* digits = number.data() + (negative ? 1 : 0);
        auto [ptr, ec] = std::from_chars(digits, number.data() + number.size(), magnitude);
        // An integer beyond 64 bits is no error: it falls through to the double below, as
        // 18446744073709551616 does.
        if (ec == std::errc{}) {
            constexpr auto int64_max = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
            if (!negative && magnitude <= int64_max) {
                scalar.kind = Kind::int64;
                scalar.int64 = static_cast<int64_t>(magnitude);
                return scalar;
            }
            if (!negative) {
                scalar.kind = Kind::uint64;
                scalar.uint64 = magnitude;
                return scalar;
            }
            // One more than the highest int64 is allowed on the negative side.
            // -9223372036854775809 is past it and becomes a double.
            if (magnitude <= int64_max + 1) {
                scalar.kind = Kind::int64;
                // The negation is done unsigned, where it wraps, because negating the lowest int64
                // as a signed number would overflow.
                scalar.int64 = static_cast<int64_t>(0 - magnitude);
                // "-0" is the double negative zero, as in the value reader
                if (magnitude != 0) return scalar;
            }
        }
    }
    // Reached by fractions, exponents, minus zero and integers too large for their 64-bit kind.
    const auto value = detail::read_double(number);
    if (!value) return std::unexpected(fail(Fault::out_of_range));
    scalar.kind = Kind::double_;
    scalar.number = *value;
    return scalar;
}

// Expects pos_ on the opening quote. A string without escapes comes back as a view of the input;
// one with escapes is a view of buffer_, which the next string with an escape overwrites, so
// callers must use or copy it before reading on.
Read<std::string_view> TextSource::lex_string() {
    const size_t n = text_.size();
    size_t p = pos_ + 1;
    // Start of the bytes not yet copied to buffer_. For ab\ncd the escape copies "ab" and adds the
    // newline, run moves to the c, and the closing quote copies "cd".
    size_t run = p;
    bool buffered = false;
    for (;;) {
        p = plain_run_end(text_, p);
        if (p >= n) {
            pos_ = n;
            return std::unexpected(fail(Fault::eof_string));
        }
        const auto c = static_cast<unsigned char>(text_[p]);
        if (c == '"') {
            pos_ = p + 1;
            if (!buffered) return text_.substr(run, p - run);
            buffer_.append(text_.substr(run, p - run));
            return std::string_view(buffer_);
        }
        if (c == '\\') {
            if (!buffered) {
                // The buffer still holds the text of an earlier string, so it is emptied at the
                // first escape of this one.
                buffer_.clear();
                buffered = true;
            }
            buffer_.append(text_.substr(run, p - run));
            if (p + 1 >= n) {
                pos_ = n;
                return std::unexpected(fail(Fault::eof_string));
            }
            // This moves p past the escape when it succeeds, and the next run starts there.
            if (const auto fault = append_escape(text_, p, buffer_)) {
                if (fault->at_end) {
                    pos_ = n;
                    return std::unexpected(fail(Fault::eof_string));
                }
                return std::unexpected(fail_at(fault->at, fault->fault));
            }
            run = p;
            continue;
        }
        if (c < 0x20) return std::unexpected(fail_at(p, Fault::control_character));
        // Plain bytes get here when fewer than eight were left for plain_run_end() to look at
        // together.
        if (c < 0x80) {
            ++p;
            continue;
        }
        // A length of zero marks bytes that are not valid UTF-8. A valid sequence is stepped over
        // whole and stays part of the run, so it is copied unchanged.
        const size_t length = utf8_sequence_length(text_, p);
        if (length == 0) return std::unexpected(fail_at(p, Fault::invalid_code_point));
        p += length;
    }
}

Read<Scalar> TextSource::scalar() {
    TRY_ASSIGN(kind, peek());
    Scalar scalar;
    scalar.kind = kind;
    switch (kind) {
        case Kind::null:
            TRY(lex_literal("null"));
            return scalar;
        case Kind::boolean:
            // The first byte picks the word to expect, and lex_literal() then checks the rest of
            // it.
            scalar.boolean = text_[pos_] == 't';
            TRY(lex_literal(scalar.boolean ? "true" : "false"));
            return scalar;
        case Kind::string: {
            TRY_ASSIGN(text, lex_string());
            scalar.text = text;
            // Not buffer_: an escape-free text is a view of the input.
            const std::less_equal<const char*> before_or_at;
            // The text may lie in buffer_, outside the input. Comparing pointers into different
            // objects with the built-in operators has no specified result, while std::less_equal
            // gives a total order.
            scalar.in_input =
                before_or_at(text_.data(), text.data()) && before_or_at(text.data(), text_.data() + text_.size());
            return scalar;
        }
        case Kind::array:
        case Kind::object:
            // The container is left unread, with the error placed on its opening bracket.
            return std::unexpected(fail_at(pos_, Fault::expected_scalar));
        default:
            // peek() above lexed it
            pos_ = number_end_;
            return number_;
    }
}

// Expects pos_ on the opening bracket. Adding to open_ may move its entries, so a reference to one
// must not be used after this call.
Status TextSource::open(Kind container, Depth depth) {
    ++pos_;
    const bool counted = depth == Depth::counted;
    // The bracket has been passed already, so the error's column is that of the bracket going too
    // deep. With a limit of 2, "[[" is accepted and a third bracket is refused.
    if (counted && ++depth_ > max_depth_) return std::unexpected(fail(Fault::recursion_limit));
    open_.push_back({container == Kind::object, true, counted, 0});
    return {};
}

Status TextSource::close() {
    ++pos_;
    // The entry remembers whether it was counted, so closing a skipped container does not lower
    // the depth of those around it.
    if (open_.back().counted) --depth_;
    open_.pop_back();
    return {};
}

Status TextSource::enter_object() {
    skip_whitespace();
    // The end of the text is reported in the same way as a wrong byte, as a missing brace.
    if (pos_ >= text_.size() || text_[pos_] != '{') return std::unexpected(fail_at(pos_, Fault::expected_object));
    return open(Kind::object, Depth::counted);
}

Status TextSource::enter_array() {
    skip_whitespace();
    if (pos_ >= text_.size() || text_[pos_] != '[') return std::unexpected(fail_at(pos_, Fault::expected_array));
    return open(Kind::array, Depth::counted);
}

// A container must be open: open_.back() is undefined on an empty stack. The value of the last
// member must have been read or skipped before the next key is asked for.
Read<std::optional<std::string_view>> TextSource::next_key() { return next_key_of(open_.back()); }
Read<bool> TextSource::next_element() { return advance(open_.back()); }

// Moves to the next member or element of `top`, or closes it: false when it closed.
Read<bool> TextSource::advance(Open& top) {
    const Fault eof = top.object ? Fault::eof_object : Fault::eof_list;
    const char closer = top.object ? '}' : ']';
    skip_whitespace();
    if (pos_ >= text_.size()) return std::unexpected(fail(eof));
    // Tested before the comma, which lets both "[]" and "[1]" close here. Closing removes the
    // entry that top refers to, so top must not be touched afterwards.
    if (text_[pos_] == closer) {
        (void)close();
        return false;
    }
    // No comma is looked for ahead of the first item. In "[,1]" the comma is therefore left in
    // place for the read of the element.
    if (!top.first) {
        if (text_[pos_] != ',') {
            return std::unexpected(
                fail_at(pos_, top.object ? Fault::expected_comma_or_brace : Fault::expected_comma_or_bracket));
        }
        ++pos_;
        skip_whitespace();
        if (pos_ >= text_.size()) return std::unexpected(fail(eof));
        // A closer right after a comma gets its own message, where the element's read would
        // complain of a missing value.
        if (text_[pos_] == closer) return std::unexpected(fail_at(pos_, Fault::trailing_comma));
    }
    top.first = false;
    return true;
}

Read<std::optional<std::string_view>> TextSource::next_key_of(Open& top) {
    TRY_ASSIGN(more, advance(top));
    if (!more) return std::optional<std::string_view>{};
    // Reading this byte is within range, because advance() returns true only with pos_ on a byte
    // that is not whitespace.
    if (text_[pos_] != '"') return std::unexpected(fail_at(pos_, Fault::key_must_be_string));
    TRY_ASSIGN(key, lex_string());
    skip_whitespace();
    if (pos_ >= text_.size()) return std::unexpected(fail(Fault::eof_object));
    if (text_[pos_] != ':') return std::unexpected(fail_at(pos_, Fault::expected_colon));
    // The key stays valid across the colon, since skipping whitespace does not touch buffer_.
    // Reading the member's value may overwrite it.
    ++pos_;
    return std::optional<std::string_view>{key};
}

// Skipped values do not count against the depth limit: a record may carry members of any nesting it ignores.
Status TextSource::skip() {
    // The value is complete once the stack is back at this height. For a scalar that is at once;
    // for [1,{"a":2}] it is after the outer bracket closes.
    const size_t base = open_.size();
    for (;;) {
        TRY_ASSIGN(kind, peek());
        if (kind == Kind::object || kind == Kind::array) {
            TRY(open(kind, Depth::free));
        } else {
            // The scalar is dropped but still lexed, so malformed text in a skipped value is
            // refused.
            TRY(scalar());
        }
        for (;;) {
            if (open_.size() == base) return {};
            Open& top = open_.back();
            bool more = false;
            if (top.object) {
                TRY_ASSIGN(key, next_key_of(top));
                more = key.has_value();
            } else {
                TRY_ASSIGN(element, advance(top));
                more = element;
            }
            // With another item in the container, the outer loop reads its value. Otherwise the
            // container has just closed, and this loop goes on with the one around it.
            if (more) break;
        }
    }
}

// Gives nothing when the fast parser refuses the value: for malformed text, a value that is no
// object, names out of ascending order, a name that is also in members, or no members at all. The
// reader has then moved past whitespace at most, so the caller can still read the value another
// way.
std::optional<boost::json::value> TextSource::take_sorted_with(std::span<const SortedMember> members,
                                                               boost::json::storage_ptr storage) {
    skip_whitespace();
    ReadOptions options;
    // Containers already open use up part of the limit: with a limit of 10 and 3 open, the value
    // itself may nest 7 deep.
    options.max_depth = max_depth_ - depth_;
    options.storage = std::move(storage);
    auto fast = detail::fast_parse_sorted(text_.substr(pos_), options, members);
    if (!fast) return std::nullopt;
    // The count includes whitespace after the value, so the next read starts at a token or the end
    // of the text.
    pos_ += fast->consumed;
    return std::move(fast->value);
}

namespace {

// Strings are copied by the stack, so a text that lies in buffer_ may be overwritten by the next
// read.
void push_scalar(boost::json::value_stack& stack, const Scalar& scalar) {
    switch (scalar.kind) {
        case Kind::null:
            stack.push_null();
            break;
        case Kind::boolean:
            stack.push_bool(scalar.boolean);
            break;
        case Kind::int64:
            stack.push_int64(scalar.int64);
            break;
        case Kind::uint64:
            stack.push_uint64(scalar.uint64);
            break;
        case Kind::double_:
            stack.push_double(scalar.number);
            break;
        case Kind::string:
            stack.push_string(scalar.text);
            break;
        // scalar() refuses containers with an error, so take_slowly() does not bring one here.
        case Kind::array:
        case Kind::object:
            break;
    }
}

}  // namespace

// The walk of skip(), building as it goes: iterative, so the depth limit is the only bound on nesting. It
// decides what the fast path refuses, and words the refusal.
Read<boost::json::value> TextSource::take(Duplicates duplicates) {
    skip_whitespace();
    ReadOptions options;
    options.max_depth = max_depth_ - depth_;
    options.duplicates = duplicates;
    // The parser stops after one value, and the text may go on behind it. On a refusal pos_ has
    // not moved, so the slow walk starts at the same byte.
    if (auto fast = detail::fast_parse(text_.substr(pos_), options)) {
        pos_ += fast->consumed;
        return std::move(fast->value);
    }
    return take_slowly(duplicates);
}

Read<boost::json::value> TextSource::take_slowly(Duplicates duplicates) {
    boost::json::value_stack stack;
    // A value_stack must be reset before values are pushed. Without an argument it builds in the
    // default storage.
    stack.reset();
    // Arrays get no entry, so the last set belongs to the innermost open object even while an
    // array inside it is being read.
    std::vector<std::unordered_set<std::string>> names;  // per open object, when duplicates are refused
    const bool refusing = duplicates == Duplicates::refuse;
    const size_t base = open_.size();
    for (;;) {
        TRY_ASSIGN(kind, peek());
        if (kind == Kind::object || kind == Kind::array) {
            // Nesting counts here, unlike in skip(), because the value is really built.
            TRY(open(kind, Depth::counted));
            if (refusing && kind == Kind::object) names.emplace_back();
        } else {
            TRY_ASSIGN(value, scalar());
            push_scalar(stack, value);
        }
        for (;;) {
            // By now the containers begun here have been folded into one value, which is what
            // release() hands out.
            if (open_.size() == base) return stack.release();
            Open& top = open_.back();
            // Copied beforehand because a closing container's entry is gone when the call returns.
            const size_t count = top.count;
            if (!top.object) {
                TRY_ASSIGN(more, advance(top));
                if (!more) {
                    // Takes the last count values off the stack and puts the array in their place.
                    // For [1,[2,3]] the stack holds 1, 2, 3, then 1, [2,3], then the finished
                    // array; both calls pass 2.
                    stack.push_array(count);
                    continue;
                }
                ++top.count;
                break;
            }
            TRY_ASSIGN(key, next_key_of(top));
            if (!key) {
                // Here count is the number of members, and a key and a value come off the stack
                // for each.
                stack.push_object(count);
                if (refusing) names.pop_back();
                continue;
            }
            // The set holds its own copy of the name, since the key may be a view of buffer_ that
            // a later string overwrites.
            if (refusing && !names.back().emplace(*key).second) {
                return std::unexpected(fail(duplicate_field(*key)));
            }
            // The key is stored before the member's value is read, for the same reason.
            stack.push_key(*key);
            ++top.count;
            break;
        }
    }
}

// Call this after the last value has been read: reading a value does not itself refuse text that
// follows it.
Status TextSource::finish() {
    skip_whitespace();
    if (pos_ < text_.size()) return std::unexpected(fail_at(pos_, Fault::trailing_characters));
    return {};
}

// ---- ValueSource ----

ValueSource::ValueSource(const boost::json::value& value, size_t max_depth) : pending_(&value), max_depth_(max_depth) {}

// Looks at pending_, the value that the next call reads. Unlike the text reader's, this cannot
// fail, which is why scalar() uses the result unchecked.
Read<Kind> ValueSource::peek() {
    switch (pending_->kind()) {
        case boost::json::kind::null:
            return Kind::null;
        case boost::json::kind::bool_:
            return Kind::boolean;
        case boost::json::kind::int64:
            return Kind::int64;
        case boost::json::kind::uint64:
            return Kind::uint64;
        case boost::json::kind::double_:
            return Kind::double_;
        case boost::json::kind::string:
            return Kind::string;
        case boost::json::kind::array:
            return Kind::array;
        case boost::json::kind::object:
            return Kind::object;
    }
    return Kind::null;
}

Read<Scalar> ValueSource::scalar() {
    Scalar scalar;
    scalar.kind = *peek();
    switch (scalar.kind) {
        case Kind::boolean:
            scalar.boolean = pending_->get_bool();
            break;
        case Kind::int64:
            scalar.int64 = pending_->get_int64();
            break;
        case Kind::uint64:
            scalar.uint64 = pending_->get_uint64();
            break;
        case Kind::double_:
            scalar.number = pending_->get_double();
            break;
        case Kind::string: {
            const auto& s = pending_->get_string();
            // A view into the parsed value, which must outlive it and stay unchanged.
            scalar.text = std::string_view(s.data(), s.size());
            break;
        }
        default:
            break;
    }
    return scalar;
}

// The caller must know that pending_ is a container of this kind, as the accessors used here and
// in the walk do not check it.
Status ValueSource::enter(Kind container) {
    if (frames_.size() + 1 > max_depth_)
        return std::unexpected(detail::kind_of_fault(Fault::recursion_limit, fail(text_of(Fault::recursion_limit))));
    // sorted_ is one stack shared by the open objects. An object's members begin at this index,
    // after those of the objects around it.
    const size_t begin = sorted_.size();
    if (container == Kind::object) {
        for (const auto& member : pending_->get_object()) sorted_.push_back(&member);
        // Names come out in ascending byte order whatever their order in the value. Pointers are
        // sorted, so the value itself is not changed.
        std::sort(sorted_.begin() + static_cast<std::ptrdiff_t>(begin), sorted_.end(),
                  [](const boost::json::key_value_pair* a, const boost::json::key_value_pair* b) {
                      return std::string_view(a->key().data(), a->key().size()) <
                          std::string_view(b->key().data(), b->key().size());
                  });
    }
    frames_.push_back({pending_, 0, begin});
    return {};
}

Status ValueSource::enter_object() { return enter(Kind::object); }
Status ValueSource::enter_array() { return enter(Kind::array); }

Read<std::optional<std::string_view>> ValueSource::next_key() {
    Frame& frame = frames_.back();
    const size_t size = frame.container->get_object().size();
    if (frame.next == size) {
        // Drops this object's members and leaves those of the outer objects. Containers entered
        // inside it must have been read to their end first, or the wrong frame would be on top.
        sorted_.resize(frame.sorted_begin);
        frames_.pop_back();
        return std::optional<std::string_view>{};
    }
    const boost::json::key_value_pair& member = *sorted_[frame.sorted_begin + frame.next++];
    // Set before the key is returned, so the next call for a kind, scalar, container or copy works
    // on this member's value.
    pending_ = &member.value();
    return std::optional<std::string_view>{std::string_view(member.key().data(), member.key().size())};
}

Read<bool> ValueSource::next_element() {
    Frame& frame = frames_.back();
    const auto& array = frame.container->get_array();
    if (frame.next == array.size()) {
        // An array put nothing in sorted_, so only its frame goes.
        frames_.pop_back();
        return false;
    }
    pending_ = &array[frame.next++];
    return true;
}

// Nothing has to be consumed: the next key or element points pending_ elsewhere.
Status ValueSource::skip() { return {}; }

// Gives a copy, so the source value stays whole and can be read again.
Read<boost::json::value> ValueSource::take() { return *pending_; }

}  // namespace common::json
