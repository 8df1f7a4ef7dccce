/*
 * Converts revisions and update sequences between text, JSON and their typed form. parse_rev
 * splits at the first dash, reads the position with parse_decimal_u64 and folds the hash with
 * normalize_rev_hash, so that revisions from different spellings compare equal. RevIdCursor
 * applies the same folding to a JSON list of ids, one element per call, and collect_rev_ids drains
 * it. Seq holds either a number or a string, and its methods branch on which one is present.
 */
#include "dorvikdb/revision.hpp"

#include "dorvikdb/error.hpp"

#include <common/try.hpp>

#include <algorithm>
#include <charconv>

namespace dorvikdb {

std::string Revision::to_string() const { return to_string_at(hash, pos); }

std::string Revision::to_string_at(std::string_view hash, uint64_t pos) {
    // The largest uint64_t has 20 digits, so to_chars cannot run out of room and its error code
    // needs no check.
    char digits[24];
    auto end = std::to_chars(digits, digits + sizeof digits, pos).ptr;
    std::string out;
    out.reserve(static_cast<std::size_t>(end - digits) + 1 + hash.size());
    out.append(digits, end).push_back('-');
    out.append(hash);
    return out;
}

// One leading plus is accepted; an empty text or a lone plus gives nullopt.
std::optional<uint64_t> parse_decimal_u64(std::string_view text) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    uint64_t value = 0;
    // Sixteen digits reach at most 9999999999999999, far below 2^64, so short inputs skip the
    // division below.
    const bool may_overflow = text.size() > 16;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        const auto digit = static_cast<uint64_t>(c - '0');
        // Tests before multiplying, since unsigned arithmetic would wrap silently. With value
        // 1844674407370955161, a last digit 5 gives a limit of 1844674407370955161 and passes; a
        // last digit 6 gives 1844674407370955160 and is refused.
        if (may_overflow && value > (UINT64_MAX - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

std::expected<Revision, DbError> parse_rev(std::string_view text) {
    // The first dash splits, so the hash may hold more of them: "3-a-b" gives position 3 and hash
    // "a-b".
    const auto dash = text.find('-');
    if (dash == std::string_view::npos) return std::unexpected(DbError::invalid_rev(std::string(text)));
    const auto pos = parse_decimal_u64(text.substr(0, dash));
    const auto hash = text.substr(dash + 1);
    // NUL separates id and revision in storage keys.
    if (!pos || hash.empty() || hash.find('\0') != std::string_view::npos) {
        return std::unexpected(DbError::invalid_rev(std::string(text)));
    }
    return Revision{*pos, normalize_rev_hash(std::string(hash))};
}

namespace {
bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
}  // namespace

std::string normalize_rev_hash(std::string hash) {
    // Any hash that is not exactly 32 hex digits is kept as given, so "ABC" and "abc" stay
    // different.
    if (hash.size() != 32 || !std::all_of(hash.begin(), hash.end(), is_hex)) return hash;
    for (char& c : hash) {
        if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
    }
    return hash;
}

Revision normalize_rev_hash_in_place(Revision rev) {
    rev.hash = normalize_rev_hash(std::move(rev.hash));
    return rev;
}

std::expected<std::optional<std::string>, std::string> RevIdCursor::next() {
    // The end is a success holding an empty optional, which keeps it apart from an error.
    if (index_ >= ids_.size()) return std::optional<std::string>{};
    const auto& element = ids_[index_++];
    if (!element.is_string()) return std::unexpected(std::string("RevId isn't a string"));
    return std::optional<std::string>(normalize_rev_hash(std::string(element.get_string())));
}

std::expected<std::vector<std::string>, std::string> collect_rev_ids(const boost::json::array& ids) {
    RevIdCursor cursor(ids);
    std::vector<std::string> out;
    out.reserve(ids.size());
    for (;;) {
        TRY_ASSIGN(next, cursor.next());
        if (!next) return out;
        out.push_back(std::move(*next));
    }
}

std::string Seq::to_string() const {
    if (const auto* number = std::get_if<uint64_t>(&value_)) return std::to_string(*number);
    return std::get<std::string>(value_);
}

uint64_t Seq::as_number() const {
    if (const auto* number = std::get_if<uint64_t>(&value_)) return *number;
    std::string_view text = std::get<std::string>(value_);
    // Without a dash, find gives npos and the whole text is kept. "12-abc" reads as 12, "abc" as
    // 0.
    text = text.substr(0, text.find('-'));
    return parse_decimal_u64(text).value_or(0);
}

boost::json::value Seq::to_json() const {
    if (const auto* number = std::get_if<uint64_t>(&value_)) return boost::json::value(*number);
    return boost::json::value(boost::json::string_view(std::get<std::string>(value_)));
}

std::expected<Seq, std::string> Seq::from_json(const boost::json::value& value) {
    if (value.is_uint64()) return Seq(value.get_uint64());
    // Boost.JSON parses integers that fit into int64 as signed, so small sequences arrive here
    // rather than as uint64.
    if (value.is_int64() && value.get_int64() >= 0) return Seq(static_cast<uint64_t>(value.get_int64()));
    if (value.is_string()) return Seq(std::string(value.get_string()));
    return std::unexpected(std::string("data did not match any variant of untagged enum Seq"));
}

}  // namespace dorvikdb
