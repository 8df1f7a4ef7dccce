/*
 * Orders two JSON values first by type rank, then by content within the type. compare_json walks
 * both values together and keeps the open container pairs on its own stack; the first pair that
 * differs settles the answer, so later pairs are not compared. Numbers are compared exactly across
 * integer and double forms, and strings by their UTF-16 code units, worked out straight from the
 * UTF-8 bytes.
 */
#include "dorvikdb/collation.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace dorvikdb {

namespace json = boost::json;

namespace {

__extension__ using i128 = __int128;
__extension__ using u128 = unsigned __int128;

int type_rank(const json::value& v) {
    switch (v.kind()) {
        case json::kind::null:
            return 1;
        case json::kind::bool_:
            return 2;
        case json::kind::int64:
        case json::kind::uint64:
        case json::kind::double_:
            return 3;
        case json::kind::string:
            return 4;
        case json::kind::array:
            return 5;
        case json::kind::object:
            return 6;
    }
    return 0;
}

// Both 64-bit ranges fit in i128, so a negative int64 and a uint64 above the int64 maximum compare
// without wrapping. The value must not be a double.
i128 as_integer(const json::value& v) {
    return v.is_uint64() ? static_cast<i128>(v.get_uint64()) : static_cast<i128>(v.get_int64());
}

i128 saturate(double whole) {
    // 2^127 is exact as a double; anything at or beyond it saturates.
    constexpr double limit = 170141183460469231731687303715884105728.0;
    constexpr i128 max = static_cast<i128>(~static_cast<u128>(0) >> 1);
    if (whole >= limit) return max;
    // -2^127 is itself a valid i128, so this test is strict while the upper one is not; casting a
    // double outside the range would be undefined.
    if (whole < -limit) return -max - 1;
    return static_cast<i128>(whole);
}

// Compares against the whole part first and lets the fraction break a tie: 3 against 3.5 ties on 3
// and is less, -3 against -3.5 ties on -3 and is greater. Turning the integer into a double
// instead would round large ones, so that 9007199254740993 would equal 9007199254740992.0.
std::strong_ordering compare_int_double(i128 integer, double d) {
    const double whole = std::trunc(d);
    if (auto c = integer <=> saturate(whole); c != 0) return c;
    if (d > whole) return std::strong_ordering::less;
    if (d < whole) return std::strong_ordering::greater;
    return std::strong_ordering::equal;
}

std::strong_ordering compare_doubles(double a, double b) {
    if (a < b) return std::strong_ordering::less;
    if (a > b) return std::strong_ordering::greater;
    return std::strong_ordering::equal;  // -0.0 equals 0.0; NaN never occurs
}

std::strong_ordering compare_numbers(const json::value& a, const json::value& b) {
    const bool ad = a.is_double(), bd = b.is_double();
    if (!ad && !bd) return as_integer(a) <=> as_integer(b);
    if (ad && bd) return compare_doubles(a.get_double(), b.get_double());
    if (bd) return compare_int_double(as_integer(a), b.get_double());
    // The helper answers for b against a; 0 <=> turns that round.
    return 0 <=> compare_int_double(as_integer(b), a.get_double());
}

// Decodes one character at `i`; an invalid byte stands for itself so the order stays total.
char32_t decode(std::string_view s, std::size_t& i) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    constexpr std::size_t bad = 4;
    const std::size_t extra = b0 < 0x80 ? 0
        : (b0 & 0xE0) == 0xC0           ? 1
        : (b0 & 0xF0) == 0xE0           ? 2
        : (b0 & 0xF8) == 0xF0           ? 3
                                        : bad;
    // A lead byte whose sequence runs past the end stands for itself too: extra + 1 bytes must
    // remain from i.
    if (extra == 0 || extra == bad || s.size() - i <= extra) {
        ++i;
        return b0;
    }
    // The shift leaves the payload bits of the lead byte: 5, 4 or 3 for one, two or three
    // continuation bytes. E2 82 AC gives 2, then 130, then 0x20AC.
    char32_t cp = b0 & (0x3Fu >> extra);
    for (std::size_t k = 1; k <= extra; ++k) {
        const auto b = static_cast<unsigned char>(s[i + k]);
        if ((b & 0xC0) != 0x80) {
            ++i;
            return b0;
        }
        cp = (cp << 6) | (b & 0x3Fu);
    }
    i += extra + 1;
    return cp;
}

// A character above U+FFFF is ranked by its high surrogate, so U+1F600 counts as 0xD83D and sorts
// before U+FF5E, the reverse of code point order.
char32_t first_unit(char32_t cp) { return cp < 0x10000 ? cp : 0xD800 + ((cp - 0x10000) >> 10); }

}  // namespace

std::strong_ordering compare_utf16(std::string_view a, std::string_view b) {
    std::size_t common = 0;
    const std::size_t shorter = std::min(a.size(), b.size());
    while (common < shorter && a[common] == b[common]) ++common;
    // Step back to the start of the character that holds the first differing byte.
    auto continuation = [&](std::size_t at) {
        const std::string_view s = at < a.size() ? a : b;
        return at < s.size() && (static_cast<unsigned char>(s[at]) & 0xC0) == 0x80;
    };
    while (common > 0 && continuation(common)) --common;
    std::size_t i = common, j = common;
    while (i < a.size() && j < b.size()) {
        const char32_t ca = decode(a, i);
        const char32_t cb = decode(b, j);
        if (ca == cb) continue;
        if (auto c = first_unit(ca) <=> first_unit(cb); c != 0) return c;
        return ca <=> cb;  // both above U+FFFF with the same high surrogate
    }
    return (a.size() - i) == 0 ? ((b.size() - j) == 0 ? std::strong_ordering::equal : std::strong_ordering::less)
                               : std::strong_ordering::greater;
}

namespace {

using Member = const json::key_value_pair*;

// Sorting makes insertion order irrelevant: {"b":1,"a":2} equals {"a":2,"b":1}. The pointers refer
// into the object, which has to stay unchanged while they are used.
std::vector<Member> ordered_members(const json::object& object) {
    std::vector<Member> members;
    members.reserve(object.size());
    for (const auto& member : object) members.push_back(&member);
    std::sort(members.begin(), members.end(), [](Member x, Member y) { return x->key() < y->key(); });
    return members;
}

// One pending container pair; arrays index elements, objects index members in name order.
struct Frame {
    const json::value* a;
    const json::value* b;
    // Advanced before a child pair is opened, so the frame resumes at the following pair.
    std::size_t next = 0;
    std::vector<Member> ma, mb;
};

std::strong_ordering compare_scalars(const json::value& a, const json::value& b) {
    switch (a.kind()) {
        case json::kind::null:
            return std::strong_ordering::equal;
        case json::kind::bool_:
            return a.get_bool() <=> b.get_bool();
        case json::kind::string:
            return compare_utf16(a.get_string(), b.get_string());
        default:
            return compare_numbers(a, b);
    }
}

}  // namespace

std::strong_ordering compare_json(const json::value& a, const json::value& b) {
    // Iterative so that deeply nested keys cannot exhaust the stack.
    std::vector<Frame> stack;
    // Equal has two meanings here: the scalars matched, or a container pair was pushed and is
    // still to be compared.
    auto open = [&stack](const json::value& x, const json::value& y) -> std::strong_ordering {
        if (auto c = type_rank(x) <=> type_rank(y); c != 0) return c;
        if (!x.is_structured()) return compare_scalars(x, y);
        Frame frame{&x, &y};
        if (x.is_object()) {
            frame.ma = ordered_members(x.get_object());
            frame.mb = ordered_members(y.get_object());
        }
        stack.push_back(std::move(frame));
        return std::strong_ordering::equal;
    };
    if (auto c = open(a, b); c != 0 || stack.empty()) return c;
    while (!stack.empty()) {
        // open may push and so reallocate the stack; this reference must not be used after calling
        // it.
        Frame& top = stack.back();
        const std::size_t i = top.next++;
        if (top.a->is_array()) {
            const auto& xa = top.a->get_array();
            const auto& xb = top.b->get_array();
            if (i >= xa.size() || i >= xb.size()) {
                // Length counts once the shared elements match: [1,2] comes before [1,2,3], but
                // [2] after both.
                if (auto c = xa.size() <=> xb.size(); c != 0) return c;
                stack.pop_back();
                continue;
            }
            if (auto c = open(xa[i], xb[i]); c != 0) return c;
        } else {
            if (i >= top.ma.size() || i >= top.mb.size()) {
                if (auto c = top.ma.size() <=> top.mb.size(); c != 0) return c;
                stack.pop_back();
                continue;
            }
            const Member x = top.ma[i];
            const Member y = top.mb[i];
            // Names are weighed before values: {"a":9} comes before {"b":1}.
            if (auto c = compare_utf16(x->key(), y->key()); c != 0) return c;
            if (auto c = open(x->value(), y->value()); c != 0) return c;
        }
    }
    return std::strong_ordering::equal;
}

}  // namespace dorvikdb
