// What every reader of a kept document's text shares: Boost's parser calls each entry into the reader as it is
// read, so no tree of the whole text (several times its size) is built beside the structures it fills. A reader
// derives from KeptTextReader<Member>, its `Member` enumerating NAMES in order and ending in `other` (`format` and
// `seq` among them, read here into the stamp); depth 1 is inside the top object, and members it does not know are
// passed over whatever their values hold.
#pragma once

#include "pos_guard/kept_copy.hpp"

#include <boost/json/basic_parser_impl.hpp>

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace pos_guard {

template <class Reader, class Member, size_t N>
class KeptTextReader {
public:
    static constexpr size_t max_object_size = boost::json::object::max_size();
    static constexpr size_t max_array_size = boost::json::array::max_size();
    static constexpr size_t max_key_size = boost::json::string::max_size();
    static constexpr size_t max_string_size = boost::json::string::max_size();
    using error_code = boost::system::error_code;

    bool on_document_begin(error_code&) { return true; }
    bool on_document_end(error_code&) { return true; }
    bool on_object_end(size_t, error_code&) { return leave(); }
    bool on_key_part(boost::json::string_view part, size_t, error_code&) {
        part_.append(part.data(), part.size());
        return true;
    }
    bool on_string_part(boost::json::string_view part, size_t, error_code&) {
        part_.append(part.data(), part.size());
        return true;
    }
    // The reader's own `inner_key(key)` takes every key below the top object's, `take_string(text)` every string
    // not passed over; false from either: not a text it reads.
    bool on_key(boost::json::string_view last, size_t, error_code& ec) {
        const std::string_view key = whole(last);
        bool fine = true;
        if (!skipping()) fine = depth_ == 1 ? choose_member(key) : static_cast<Reader&>(*this).inner_key(key);
        part_.clear();
        return fine || fail(ec);
    }
    bool on_string(boost::json::string_view last, size_t, error_code& ec) {
        bool fine = true;
        if (skipping() || passing_over()) {
            scalar_done();
        } else {
            fine = static_cast<Reader&>(*this).take_string(whole(last));
        }
        part_.clear();
        return fine || fail(ec);
    }
    bool on_number_part(boost::json::string_view, error_code&) { return true; }
    bool on_int64(int64_t number, boost::json::string_view, error_code& ec) {
        if (skipping() || passing_over()) return scalar_done();
        if (depth_ == 1 && member_ == Member::format && (only_format_ == 0 || number == only_format_)) {
            stamp_.format = number;
            return scalar_done();
        }
        if (depth_ == 1 && member_ == Member::seq && number >= 0) {
            stamp_.seq = static_cast<uint64_t>(number);
            return scalar_done();
        }
        return fail(ec);
    }
    bool on_uint64(uint64_t number, boost::json::string_view, error_code& ec) {
        if (skipping() || passing_over()) return scalar_done();
        if (depth_ == 1 && member_ == Member::seq) {
            stamp_.seq = number;
            return scalar_done();
        }
        return fail(ec);
    }
    bool on_double(double, boost::json::string_view, error_code& ec) { return other_scalar(ec); }
    bool on_bool(bool, error_code& ec) { return other_scalar(ec); }
    bool on_comment_part(boost::json::string_view, error_code&) { return true; }
    bool on_comment(boost::json::string_view, error_code&) { return true; }

protected:
    // `only_format`: a text of another format is let go at its first member, before the rest is read (0: any
    // format is read, the caller weighs the stamp).
    explicit KeptTextReader(const std::array<std::string_view, N>& names, int64_t only_format = 0)
        : names_(names), only_format_(only_format) {}

    bool skipping() const { return skip_from_ != 0 && depth_ >= skip_from_; }
    // At the value of a top member this reader does not know.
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
    static bool fail(error_code& ec) {
        ec = boost::json::error::syntax;
        return false;
    }
    bool seen(Member member) const { return seen_[static_cast<size_t>(member)]; }
    bool seen_all() const {
        for (const bool one : seen_)
            if (!one) return false;
        return true;
    }
    // The top member `key` names; false for one named twice (no writer repeats one).
    bool choose_member(std::string_view key) {
        member_ = Member::other;
        for (size_t at = 0; at < N; ++at) {
            if (key != names_[at]) continue;
            if (seen_[at]) return false;
            seen_[at] = true;
            member_ = static_cast<Member>(at);
        }
        if (member_ == Member::other) skip_from_ = 2;  // whatever its value holds
        return true;
    }
    // Passes over whatever the value about to begin holds.
    void pass_over_next_value() { skip_from_ = depth_ + 1; }
    bool scalar_done() {
        if (depth_ == 1) {
            member_ = Member::other;
            skip_from_ = 0;
        }
        return true;
    }
    bool other_scalar(error_code& ec) {
        if (skipping() || passing_over()) return scalar_done();
        return fail(ec);
    }

    size_t depth_ = 0;
    Member member_ = Member::other;
    KeptStamp stamp_;  // its database is the reader's to take

private:
    // A key or string the parser handed over in parts, whole.
    std::string_view whole(boost::json::string_view last) {
        if (part_.empty()) return {last.data(), last.size()};
        part_.append(last.data(), last.size());
        return part_;
    }

    const std::array<std::string_view, N>& names_;
    int64_t only_format_;
    std::array<bool, N> seen_{};
    size_t skip_from_ = 0;  // the depth from which everything is passed over; 0 while nothing is
    std::string part_;
};

// Reads the whole `text` into the parser's reader; false when it is no single JSON value (trailing text too).
template <class Reader>
bool read_kept_text_into(std::string_view text, boost::json::basic_parser<Reader>& parser) {
    boost::system::error_code ec;
    const size_t read = parser.write_some(false, text.data(), text.size(), ec);
    return !ec && text.find_first_not_of(" \t\r\n", read) == std::string_view::npos;
}

// Deeper than any kept document nests.
inline boost::json::parse_options kept_text_options() {
    boost::json::parse_options options;
    options.max_depth = 8;
    return options;
}

}  // namespace pos_guard
