// The readers of the guard's and the workers' kept documents: the shared streaming reader, with the calls for keys
// and strings handed to the reader (`inner_key(key)` for every key below the top object's, `take_string(text)` for
// every string not passed over; false from either: not a text it reads) and `format` and `seq` read into the stamp.
// A reader derives from KeptTextReader<Reader, Member>, its `Member` enumerating NAMES in order and ending in
// `other`, `format` and `seq` among them.
#pragma once

#include "pos_guard/kept_copy.hpp"

#include <dorvikdb/kept_text_reader.hpp>

#include <boost/json/basic_parser_impl.hpp>

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace pos_guard {

template <class Reader, class Member, size_t N>
class KeptTextReader : public dorvikdb::KeptTextReader<Member, N> {
    using Base = dorvikdb::KeptTextReader<Member, N>;

public:
    using error_code = boost::system::error_code;

    bool on_object_end(size_t, error_code&) { return leave(); }
    bool on_key(boost::json::string_view last, size_t, error_code& ec) {
        const std::string_view key = whole(last);
        bool fine = true;
        if (!skipping()) fine = depth_ == 1 ? choose_member(key) : static_cast<Reader&>(*this).inner_key(key);
        clear_part();
        return fine || fail(ec);
    }
    bool on_string(boost::json::string_view last, size_t, error_code& ec) {
        bool fine = true;
        if (skipping() || passing_over()) {
            scalar_done();
        } else {
            fine = static_cast<Reader&>(*this).take_string(whole(last));
        }
        clear_part();
        return fine || fail(ec);
    }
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

protected:
    // `only_format`: a text of another format is let go at its first member, before the rest is read (0: any
    // format is read, the caller weighs the stamp).
    explicit KeptTextReader(const std::array<std::string_view, N>& names, int64_t only_format = 0)
        : Base(names), only_format_(only_format) {}

    using Base::all_seen;
    using Base::choose_member;
    using Base::clear_part;
    using Base::depth_;
    using Base::enter;
    using Base::fail;
    using Base::leave;
    using Base::member_;
    using Base::other_scalar;
    using Base::passing_over;
    using Base::scalar_done;
    using Base::seen;
    using Base::skip_next;
    using Base::skipping;
    using Base::whole;

    KeptStamp stamp_;  // its database is the reader's to take

private:
    int64_t only_format_;
};

using dorvikdb::read_kept_text_into;

// Deeper than any kept document nests.
inline boost::json::parse_options kept_text_options() {
    boost::json::parse_options options;
    options.max_depth = 8;
    return options;
}

}  // namespace pos_guard
