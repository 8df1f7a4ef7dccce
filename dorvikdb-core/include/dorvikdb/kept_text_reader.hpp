// What the streaming readers of kept local documents share: the handler Boost's basic_parser calls keeps the
// depth (1 inside the top object), the top member being read (each known one at most once, any other one passed
// over whole) and the keys or strings the parser hands over in parts. A reader derives from it and adds the
// calls for the values it takes; none builds a tree of the text.
#pragma once

#include <boost/json/array.hpp>
#include <boost/json/basic_parser.hpp>
#include <boost/json/error.hpp>
#include <boost/json/object.hpp>
#include <boost/json/string.hpp>
#include <boost/json/string_view.hpp>

#include <algorithm>
#include <array>
#include <cstddef>
#include <string>
#include <string_view>

namespace dorvikdb {

// `Member` is an enumeration of the known top members, in the order of `names`, followed by `other`.
template <class Member, std::size_t N>
class KeptTextReader {
public:
    static constexpr std::size_t max_object_size = boost::json::object::max_size();
    static constexpr std::size_t max_array_size = boost::json::array::max_size();
    static constexpr std::size_t max_key_size = boost::json::string::max_size();
    static constexpr std::size_t max_string_size = boost::json::string::max_size();

    bool on_document_begin(boost::system::error_code&) { return true; }
    bool on_document_end(boost::system::error_code&) { return true; }
    bool on_number_part(boost::json::string_view, boost::system::error_code&) { return true; }
    bool on_comment_part(boost::json::string_view, boost::system::error_code&) { return true; }
    bool on_comment(boost::json::string_view, boost::system::error_code&) { return true; }
    bool on_key_part(boost::json::string_view part, std::size_t, boost::system::error_code&) {
        part_.append(part.data(), part.size());
        return true;
    }
    bool on_string_part(boost::json::string_view part, std::size_t, boost::system::error_code&) {
        part_.append(part.data(), part.size());
        return true;
    }

    // Whether every known member was read.
    bool all_seen() const {
        return std::all_of(seen_.begin(), seen_.end(), [](bool seen) { return seen; });
    }
    bool seen(Member member) const { return seen_[static_cast<std::size_t>(member)]; }

protected:
    explicit KeptTextReader(const std::array<std::string_view, N>& names) : names_(names) {}

    bool skipping() const { return skip_from_ != 0 && depth_ >= skip_from_; }
    // At the value of a top member the reader does not know.
    bool passing_over() const { return depth_ == 1 && member_ == Member::other; }
    bool enter() {
        ++depth_;
        return true;
    }
    bool leave() {
        --depth_;
        if (skip_from_ != 0 && depth_ < skip_from_) skip_from_ = 0;
        if (depth_ == 1) member_ = Member::other;
        return true;
    }
    // Passes over whatever the value about to begin holds.
    void skip_next() { skip_from_ = depth_ + 1; }
    static bool fail(boost::system::error_code& ec) {
        ec = boost::json::error::syntax;
        return false;
    }
    // The whole key or string, with the parts handed over before it; clear_part() once it is taken.
    std::string_view whole(boost::json::string_view last) {
        if (part_.empty()) return {last.data(), last.size()};
        part_.append(last.data(), last.size());
        return part_;
    }
    void clear_part() { part_.clear(); }
    // A top member's key: false for a known one read before (no writer repeats one).
    bool choose_member(std::string_view key) {
        member_ = Member::other;
        for (std::size_t at = 0; at < N; ++at) {
            if (key != names_[at]) continue;
            if (seen_[at]) return false;
            seen_[at] = true;
            member_ = static_cast<Member>(at);
        }
        if (member_ == Member::other) skip_from_ = 2;  // whatever its value holds
        return true;
    }
    // After a scalar: a top member's value ends with it.
    bool scalar_done() {
        if (depth_ == 1) {
            member_ = Member::other;
            skip_from_ = 0;
        }
        return true;
    }
    // A scalar the reader takes nowhere: fine only where it is passed over.
    bool other_scalar(boost::system::error_code& ec) {
        if (skipping() || passing_over()) return scalar_done();
        return fail(ec);
    }

    std::size_t depth_ = 0;
    Member member_ = Member::other;

private:
    std::array<std::string_view, N> names_;
    std::array<bool, N> seen_{};
    std::size_t skip_from_ = 0;  // the depth from which everything is passed over; 0 while nothing is
    std::string part_;           // a key or string the parser hands over in parts
};

// Reads the whole `text` into the parser's reader; false when it is no single JSON value (trailing text too).
template <class Reader>
bool read_kept_text_into(std::string_view text, boost::json::basic_parser<Reader>& parser) {
    boost::system::error_code ec;
    const std::size_t read = parser.write_some(false, text.data(), text.size(), ec);
    return !ec && text.find_first_not_of(" \t\r\n", read) == std::string_view::npos;
}

// The part of an adapter's id that names the stored file itself, the one a kept copy's stamp is compared by. The
// store's adapter appends to its file's own id a fingerprint of the path the file was opened from (32 lower-case
// hexadecimal digits after a hyphen), so that replication tells a copy from its original; a kept copy lives inside
// the file, so it stays true for the file moved or put back from a backup into another folder, and is taken there
// too. An id without such a fingerprint is its own identity.
inline std::string_view kept_store_identity(std::string_view adapter_id) {
    constexpr std::size_t FINGERPRINT = 32;
    if (adapter_id.size() <= FINGERPRINT) return adapter_id;
    const std::size_t hyphen = adapter_id.size() - FINGERPRINT - 1;
    if (adapter_id[hyphen] != '-') return adapter_id;
    const auto tail = adapter_id.substr(hyphen + 1);
    const bool hex =
        std::all_of(tail.begin(), tail.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
    return hex ? adapter_id.substr(0, hyphen) : adapter_id;
}

}  // namespace dorvikdb
