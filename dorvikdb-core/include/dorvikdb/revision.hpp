// Revision ids ("<generation>-<hash>") and change sequences, the two values every layer of the database passes.
#pragma once

#include <boost/json/value.hpp>

#include <compare>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace dorvikdb {

class DbError;

struct Revision {
    uint64_t pos = 0;
    std::string hash;

    // "<pos>-<hash>"; printing a parsed revision gives its canonical text.
    std::string to_string() const;
    static std::string to_string_at(std::string_view hash, uint64_t pos);

    // Generation first, then the hash byte by byte (a proper prefix sorts first).
    friend bool operator==(const Revision&, const Revision&) = default;
    friend std::strong_ordering operator<=>(const Revision&, const Revision&) = default;
};

// Decimal u64 with an optional single leading '+', digits only, at least one digit, no overflow.
std::optional<uint64_t> parse_decimal_u64(std::string_view text);

// Fails with DbError InvalidRev holding the whole input.
std::expected<Revision, DbError> parse_rev(std::string_view text);

// A 32-digit hexadecimal hash is lower-cased; any other text is returned as it is (moved, not copied).
std::string normalize_rev_hash(std::string hash);
Revision normalize_rev_hash_in_place(Revision rev);

// Walks the `ids` array of a `_revisions` member; a non-string element stops it with "RevId isn't a string".
class RevIdCursor {
public:
    explicit RevIdCursor(const boost::json::array& ids) : ids_(ids) {}
    // The next normalised hash, std::nullopt at the end, or the failure text.
    std::expected<std::optional<std::string>, std::string> next();

private:
    const boost::json::array& ids_;
    std::size_t index_ = 0;
};
std::expected<std::vector<std::string>, std::string> collect_rev_ids(const boost::json::array& ids);

// A change sequence: a number, or a text issued by another server (for example "15-g1AAAA").
class Seq {
public:
    Seq() : value_(uint64_t{0}) {}
    Seq(uint64_t number) : value_(number) {}  // NOLINT: a number is a sequence
    explicit Seq(std::string text) : value_(std::move(text)) {}

    bool is_number() const { return std::holds_alternative<uint64_t>(value_); }
    const std::variant<uint64_t, std::string>& value() const { return value_; }

    std::string to_string() const;
    // The text kind reads its part before the first '-'; anything unreadable counts as 0.
    uint64_t as_number() const;

    boost::json::value to_json() const;
    // Fails with "data did not match any variant of untagged enum Seq".
    static std::expected<Seq, std::string> from_json(const boost::json::value& value);

    friend bool operator==(const Seq&, const Seq&) = default;

private:
    std::variant<uint64_t, std::string> value_;
};

}  // namespace dorvikdb
