// The compact writer. Its bytes enter revision hashes and stored records, so the number layout and the escape
// set are fixed here and nowhere else. It walks containers with an explicit stack: values of any depth write.
#include "common/hex.hpp"
#include "common/json.hpp"
#include "common/json_plain_run.hpp"

#include <boost/container/small_vector.hpp>

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

namespace common::json {

namespace {

// 0: written as is; otherwise the letter after the backslash ('u' for \u00xx).
constexpr std::array<char, 256> escape_table = [] {
    // Zero-filled first, so a byte not named below is written as is. The loop marks the control
    // bytes 'u' and the lines after it overwrite some with a short letter, so the order matters.
    std::array<char, 256> table{};
    for (int c = 0; c < 0x20; ++c) table[c] = 'u';
    table['"'] = '"';
    table['\\'] = '\\';
    table['\b'] = 'b';
    table['\f'] = 'f';
    table['\n'] = 'n';
    table['\r'] = 'r';
    table['\t'] = 't';
    return table;
}();

template <class Int>
void write_integer(std::string& out, Int number) {
    // The longest 64-bit integer takes 20 characters, sign included, so to_chars has room. It adds
    // no terminator: result.ptr marks the end.
    char buffer[24];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, number);
    out.append(buffer, result.ptr);
}

}  // namespace

// Alternates whole plain runs with single escaped bytes. The text must not point into out, which
// may reallocate as it grows.
void write_string(std::string& out, std::string_view text) {
    const char* p = text.data();
    const char* end = p + text.size();
    const char* stop = plain_run_end(p, end);
    // Most texts need no escape: those go out with their quotes in one step.
    if (stop == end) {
        // The string grows by size + 2 quotes and the text then overwrites the middle: for ab,
        // four quotes are laid down and positions 1 and 2 filled. The empty check keeps a null
        // data pointer away from memcpy.
        const std::size_t at = out.size();
        out.append(text.size() + 2, '"');
        if (!text.empty()) std::memcpy(out.data() + at + 1, text.data(), text.size());
        return;
    }
    out.push_back('"');
    for (;;) {
        out.append(p, stop);
        if (stop == end) break;
        // plain_run_end has to stop at just the bytes with a nonzero entry here; a zero letter
        // would put a NUL after the backslash.
        const char letter = escape_table[static_cast<unsigned char>(*stop)];
        if (letter == 'u') {
            const auto c = static_cast<unsigned char>(*stop);
            const char escaped[6] = {'\\', 'u', '0', '0', hex_digit(c >> 4), hex_digit(c)};
            out.append(escaped, 6);
        } else {
            const char escaped[2] = {'\\', letter};
            out.append(escaped, 2);
        }
        p = stop + 1;
        stop = plain_run_end(p, end);
    }
    out.push_back('"');
}

// Shortest round-trip digits; plain decimal with at least one fraction digit for 1e-5 <= |x| < 1e16, else
// the exponent form without a plus sign or leading exponent zeros. Not finite: null (the reader never makes one).
void write_double(std::string& out, double number) {
    if (!std::isfinite(number)) {
        out.append("null");
        return;
    }
    // Zero would fall below the plain range and come out as 0e0. Since -0.0 == 0 holds, only
    // signbit tells the two zeros apart.
    if (number == 0) {
        out.append(std::signbit(number) ? "-0.0" : "0.0");
        return;
    }
    char buffer[40];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, number, std::chars_format::scientific);
    // buffer: [-]d[.ddd]e(+|-)XX
    const char* p = buffer;
    const char* end = result.ptr;
    const bool negative = *p == '-';
    if (negative) ++p;
    const char* e = std::find(p, end, 'e');
    // The shortest form of a double has at most 17 significant digits, so 20 places are enough.
    // Without the point, the value is d.ddd times ten to the exponent.
    char digits[20];
    int count = 0;
    for (const char* q = p; q < e; ++q) {
        if (*q != '.') digits[count++] = *q;
    }
    int exponent = 0;
    // from_chars takes a minus but rejects a plus, so the plus is stepped over: e+07 gives 7, e-07
    // gives -7.
    std::from_chars(e + 1 + (e[1] == '+' ? 1 : 0), end, exponent);
    if (negative) out.push_back('-');
    const double magnitude = std::fabs(number);
    if (magnitude >= 1e-5 && magnitude < 1e16) {
        if (exponent >= 0) {
            // The count of digits before the point, padded with zeros when the digits run out.
            // 1500 has digits 15 and exponent 3, so four places give 1500 and then .0; 12.5 has
            // digits 125 and exponent 1, giving 12, the point and 5.
            const int whole = exponent + 1;
            for (int i = 0; i < whole; ++i) out.push_back(i < count ? digits[i] : '0');
            out.push_back('.');
            if (count > whole) {
                out.append(digits + whole, digits + count);
            } else {
                out.push_back('0');
            }
        } else {
            out.append("0.");
            // 0.0012 has digits 12 and exponent -3: two zeros follow the point, then the digits.
            out.append(static_cast<size_t>(-exponent - 1), '0');
            out.append(digits, digits + count);
        }
        return;
    }
    // 1e16 has a single digit and goes out as 1e16 with no point; 1.5e-7 keeps its point, and
    // write_integer supplies the minus.
    out.push_back(digits[0]);
    if (count > 1) {
        out.push_back('.');
        out.append(digits + 1, digits + count);
    }
    out.push_back('e');
    write_integer(out, exponent);
}

namespace {

// One container still being written. It points into the caller's tree, which must stay unchanged
// until the write ends.
struct Frame {
    const boost::json::value* container;
    size_t next;
    size_t size;
    size_t sorted_begin;  // offset of this object's members in the sorted pool
};

void write_scalar(std::string& out, const boost::json::value& value) {
    switch (value.kind()) {
        case boost::json::kind::null:
            out.append("null");
            break;
        case boost::json::kind::bool_:
            out.append(value.get_bool() ? "true" : "false");
            break;
        case boost::json::kind::int64:
            write_integer(out, value.get_int64());
            break;
        case boost::json::kind::uint64:
            write_integer(out, value.get_uint64());
            break;
        case boost::json::kind::double_:
            write_double(out, value.get_double());
            break;
        case boost::json::kind::string: {
            const auto& s = value.get_string();
            write_string(out, {s.data(), s.size()});
            break;
        }
        case boost::json::kind::array:
        case boost::json::kind::object:
            break;
    }
}

// Each pass of the loop in run takes one step on the innermost open container: it writes the next
// member or closes the container. A nested container is only opened and pushed; its contents
// follow in later passes, before the parent goes on.
class Writer {
public:
    Writer(std::string& out, MemberOrder order) : out_(out), order_(order) {}

    void run(const boost::json::value& root) {
        open_or_write(root);
        while (!stack_.empty()) {
            // This reference dies when open_or_write pushes a frame and the stack reallocates. So
            // next is advanced before that call, and the frame is not touched after it.
            Frame& frame = stack_.back();
            // An empty container meets this on its first pass and closes without a comma.
            if (frame.next == frame.size) {
                close(frame);
                continue;
            }
            if (frame.next > 0) out_.push_back(',');
            const size_t index = frame.next++;
            if (frame.container->is_array()) {
                open_or_write(frame.container->get_array()[index]);
            } else {
                const boost::json::key_value_pair& member = member_at(frame, index);
                const auto key = member.key();
                write_string(out_, {key.data(), key.size()});
                out_.push_back(':');
                open_or_write(member.value());
            }
        }
    }

private:
    const boost::json::key_value_pair& member_at(const Frame& frame, size_t index) const {
        if (order_ == MemberOrder::sorted) return *sorted_[frame.sorted_begin + index];
        return frame.container->get_object().begin()[index];
    }

    void open_or_write(const boost::json::value& value) {
        if (value.is_array()) {
            out_.push_back('[');
            stack_.push_back({&value, 0, value.get_array().size(), 0});
        } else if (value.is_object()) {
            out_.push_back('{');
            const auto& object = value.get_object();
            // The pool works as a stack of slices: an object's members go above those of the
            // objects around it, and only the new slice is sorted. An offset is kept, not a
            // pointer, because the pool may reallocate.
            const size_t begin = sorted_.size();
            if (order_ == MemberOrder::sorted) {
                for (const auto& member : object) sorted_.push_back(&member);
                // Pointers are sorted, so the tree stays as it is. Keys compare as unsigned bytes,
                // which puts Z before a, and they are unique within an object, so the unstable
                // sort still gives one order.
                std::sort(sorted_.begin() + static_cast<std::ptrdiff_t>(begin), sorted_.end(),
                          [](const boost::json::key_value_pair* a, const boost::json::key_value_pair* b) {
                              const auto ka = a->key();
                              const auto kb = b->key();
                              return std::string_view(ka.data(), ka.size()) < std::string_view(kb.data(), kb.size());
                          });
            }
            stack_.push_back({&value, 0, object.size(), begin});
        } else {
            write_scalar(out_, value);
        }
    }

    void close(const Frame& frame) {
        const bool is_array = frame.container->is_array();
        // Objects nested in this one have closed already, so shrinking to its offset drops just
        // its own slice. An array owns no slice, and its offset of 0 must not be used here: it
        // would empty the slices of the objects around it.
        if (!is_array && order_ == MemberOrder::sorted) sorted_.resize(frame.sorted_begin);
        out_.push_back(is_array ? ']' : '}');
        // This goes last because frame refers to the element being removed.
        stack_.pop_back();
    }

    std::string& out_;
    MemberOrder order_;
    // Inline room for the usual document, so that a write allocates only its output.
    boost::container::small_vector<Frame, 8> stack_;
    boost::container::small_vector<const boost::json::key_value_pair*, 32> sorted_;
};

}  // namespace

// Appends, so what out already holds stays in front.
void write(std::string& out, const boost::json::value& value, MemberOrder order) { Writer(out, order).run(value); }

std::string to_string(const boost::json::value& value, MemberOrder order) {
    std::string out;
    out.reserve(128);
    write(out, value, order);
    return out;
}

// Values that differ only in member order, at any depth, give the same text. Number kinds still
// count: the integer 1 is written 1, the double 1.0.
std::string canonical(const boost::json::value& value) { return to_string(value, MemberOrder::sorted); }

}  // namespace common::json
