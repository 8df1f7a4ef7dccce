// The one JSON layer: a reader that keeps integers apart from doubles and knows positions, depth limits and
// duplicate members, and a writer whose bytes are fixed (stored records, revision hashes and replies use them).
#pragma once

#include <boost/json/value.hpp>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace common::json {

// Depth limit for callers that must accept any nesting (run them on a large-stack thread: values nest on free).
inline constexpr size_t UNLIMITED_DEPTH = SIZE_MAX;
// The usual nesting limit of JSON readers: 127 levels are read, the 128th is refused.
inline constexpr size_t DEFAULT_DEPTH = 127;

enum class Duplicates {
    keep_last,  // documents: the last occurrence wins
    refuse,     // records: "duplicate field `x`"
};

struct ReadOptions {
    size_t max_depth = DEFAULT_DEPTH;  // nesting of arrays and objects; the top-level value is depth 1
    Duplicates duplicates = Duplicates::keep_last;
    // Where the value read is built. A listing of many documents gives them one arena, which they free at once.
    boost::json::storage_ptr storage;
};

// What refused a read, for callers that choose their own error by it: never by the message.
enum class ReadErrorKind : uint8_t {
    malformed,    // the text is not well-formed JSON, ends early, or has more after the value
    depth_limit,  // the nesting alone, past the depth limit
    value_rule,   // a value's codec refused a well-formed value by a rule of its own; `rule` says which
    data,         // well-formed JSON of the wrong shape: types, values, missing or repeated members, lengths
};

struct ReadError {
    std::string message;  // reader text without the position, e.g. "EOF while parsing a value"
    size_t line = 0;      // 1-based
    size_t column = 0;    // 1-based
    ReadErrorKind kind = ReadErrorKind::malformed;
    int rule = 0;  // value_rule: the refusal's kind in the codec's own error table
    // Where a record reader met the error: the members' names and elements' positions from the outermost in,
    // joined by "." ("timeout_sec", "2", "bands.0.id"); empty for an error about the record as a whole.
    std::string path;
    // "<message> at line L column C"; just the message when there is no position (line 0: read from a value)
    std::string text() const;
    // The same after "<path>: " when there is a path.
    std::string text_with_path() const;
};

// Parses one JSON text. Integers stay int64/uint64, numbers with a fraction or exponent become doubles;
// non-finite numbers and lone surrogates are refused.
std::expected<boost::json::value, ReadError> parse(std::string_view text, const ReadOptions& options = {});
// parse() with duplicates keeping the last, telling too whether the outermost value, where it is an object,
// names each member once in the text: only then does a reader that refuses repeats take the same value.
std::expected<boost::json::value, ReadError> parse_noting_repeats(std::string_view text, size_t max_depth,
                                                                  bool& names_once);

enum class MemberOrder {
    sorted,     // documents and replies: ascending UTF-8 byte order of the names
    as_stored,  // records: the order the object holds (declaration order)
};

// Compact writer with the pinned number and escape rules. Members are sorted unless the caller keeps an order.
void write(std::string& out, const boost::json::value& value, MemberOrder order = MemberOrder::sorted);
std::string to_string(const boost::json::value& value, MemberOrder order = MemberOrder::sorted);
// Sorted members: the canonical bytes used for hashing and for document bodies.
std::string canonical(const boost::json::value& value);

void write_string(std::string& out, std::string_view text);
void write_double(std::string& out, double number);

}  // namespace common::json
