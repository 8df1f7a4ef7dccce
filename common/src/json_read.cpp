// The value reader: a fast path on Boost.JSON's basic_parser for texts it accepts, and the record codec's text
// reader for everything else, so that both readers accept the same texts and refuse them in the same words.
#include "common/json.hpp"
#include "common/json_source.hpp"
#include "common/try.hpp"
#include "json_internal.hpp"

#include <boost/json/basic_parser_impl.hpp>
#include <boost/json/value_stack.hpp>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <span>
#include <string>
#include <variant>
#include <unordered_set>
#include <vector>

namespace common::json {

namespace detail {

std::optional<double> read_double(std::string_view number_text) {
    double value = 0;
    const char* first = number_text.data();
    const char* last = first + number_text.size();
    auto [ptr, ec] = std::from_chars(first, last, value, std::chars_format::general);
    if (ec == std::errc{} && ptr == last && std::isfinite(value)) return value;
    if (ec != std::errc::result_out_of_range) return std::nullopt;
    // Out of range is either overflow (refused) or underflow (zero). The decimal exponent of the first
    // significant digit tells which.
    const bool negative = !number_text.empty() && number_text.front() == '-';
    long long exponent = 0;
    const auto e = number_text.find_first_of("eE");
    std::string_view mantissa = number_text.substr(0, e);
    if (e != std::string_view::npos) {
        std::string_view exp_text = number_text.substr(e + 1);
        if (!exp_text.empty() && exp_text.front() == '+') exp_text.remove_prefix(1);
        auto [p, err] = std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exponent);
        if (err == std::errc::result_out_of_range) exponent = exp_text.starts_with('-') ? -(1LL << 60) : (1LL << 60);
        (void)p;
    }
    long long integer_digits = 0;
    bool seen_nonzero = false;
    long long leading_fraction_zeros = 0;
    bool in_fraction = false;
    for (char c : mantissa) {
        if (c == '.') {
            in_fraction = true;
        } else if (c >= '0' && c <= '9') {
            if (c != '0') seen_nonzero = true;
            if (!in_fraction && seen_nonzero) ++integer_digits;
            if (in_fraction && !seen_nonzero) ++leading_fraction_zeros;
        }
    }
    if (!seen_nonzero) return negative ? -0.0 : 0.0;  // zero times any power of ten
    const long long magnitude = integer_digits > 0 ? exponent + integer_digits : exponent - leading_fraction_zeros;
    if (magnitude > 0) return std::nullopt;
    return negative ? -0.0 : 0.0;
}

ReadError error_at(std::string_view text, size_t offset, std::string message, Column column) {
    offset = std::min(offset, text.size());
    const std::string_view before = text.substr(0, offset);
    const size_t line = 1 + static_cast<size_t>(std::count(before.begin(), before.end(), '\n'));
    const size_t newline = before.rfind('\n');
    const size_t line_start = newline == std::string_view::npos ? 0 : newline + 1;
    size_t at = offset - line_start;
    if (column == Column::at_byte && offset < text.size()) ++at;
    return ReadError{std::move(message), line, at};
}

}  // namespace detail

std::string ReadError::text() const {
    if (line == 0) return message;
    return message + " at line " + std::to_string(line) + " column " + std::to_string(column);
}

std::string ReadError::text_with_path() const { return path.empty() ? text() : path + ": " + text(); }

namespace {

// The fast path: Boost's parser building values through value_stack, like the library's own parser, but with
// doubles read exactly, the caller's depth limit and duplicate policy. It only accepts or refuses; what a
// refusal says is left to the text reader.
class ValueHandler {
public:
    // Limits of the parser's handler interface; the names are the ones it looks for.
    static constexpr size_t max_object_size = boost::json::object::max_size();
    static constexpr size_t max_array_size = boost::json::array::max_size();
    static constexpr size_t max_key_size = boost::json::string::max_size();
    static constexpr size_t max_string_size = boost::json::string::max_size();

    // `temp` is scratch memory for the stack of values under construction. `merged`, when not empty, are
    // members set in the top-level object, which must then hold its names in ascending order.
    ValueHandler(const ReadOptions& options, std::span<const SortedMember> merged, unsigned char* temp,
                 size_t temp_size)
        : stack(boost::json::storage_ptr(), temp, temp_size), options_(options), merged_(merged) {}

    // Whether the value built is what the merge asked for: an object (the refusals stop the parser).
    bool merge_done() const { return merged_.empty() || top_object_; }

    boost::json::value_stack stack;

    bool on_document_begin(boost::system::error_code&) { return true; }
    bool on_document_end(boost::system::error_code&) { return true; }

    bool on_object_begin(boost::system::error_code& ec) {
        if (depth_ == 0) top_object_ = true;
        if (!enter(ec)) return false;
        if (refusing()) {
            if (keys_.size() < depth_) keys_.resize(depth_);
            keys_[depth_ - 1].clear();
        }
        return true;
    }
    bool on_object_end(size_t n, boost::system::error_code&) {
        if (merging_top()) {
            // Every merged member is in the object once it ends.
            push_merged_below(std::nullopt);
            n += merged_.size();
        }
        stack.push_object(n);
        --depth_;
        return true;
    }
    bool on_array_begin(boost::system::error_code& ec) { return enter(ec); }
    bool on_array_end(size_t n, boost::system::error_code&) {
        stack.push_array(n);
        --depth_;
        return true;
    }
    bool on_key_part(boost::json::string_view s, size_t, boost::system::error_code&) {
        // A merged member may have to go in before this key: it is pushed whole once complete.
        if (!merging_top()) stack.push_chars(s);
        if (refusing() || merging_top()) key_.append(s.data(), s.size());
        return true;
    }
    bool on_key(boost::json::string_view s, size_t, boost::system::error_code& ec) {
        if (merging_top()) return merge_key(s, ec);
        if (refusing()) {
            key_.append(s.data(), s.size());
            const bool fresh = keys_[depth_ - 1].insert(key_).second;
            key_.clear();
            if (!fresh) {
                ec = boost::json::error::syntax;
                return false;
            }
        }
        stack.push_key(s);
        return true;
    }
    bool on_string_part(boost::json::string_view s, size_t, boost::system::error_code&) {
        stack.push_chars(s);
        return true;
    }
    bool on_string(boost::json::string_view s, size_t, boost::system::error_code&) {
        stack.push_string(s);
        return true;
    }
    bool on_number_part(boost::json::string_view s, boost::system::error_code&) {
        number_.append(s.data(), s.size());
        return true;
    }
    bool on_int64(int64_t i, boost::json::string_view s, boost::system::error_code&) {
        // "-0" is the double negative zero
        const bool negative_zero = i == 0 && (number_.empty() ? s.starts_with('-') : number_.front() == '-');
        number_.clear();
        if (negative_zero) {
            stack.push_double(-0.0);
        } else {
            stack.push_int64(i);
        }
        return true;
    }
    bool on_uint64(uint64_t u, boost::json::string_view, boost::system::error_code&) {
        number_.clear();
        stack.push_uint64(u);
        return true;
    }
    bool on_double(double, boost::json::string_view s, boost::system::error_code& ec) {
        std::optional<double> value;
        if (number_.empty()) {
            value = detail::read_double({s.data(), s.size()});
        } else {
            number_.append(s.data(), s.size());
            value = detail::read_double(number_);
            number_.clear();
        }
        if (!value) {
            ec = boost::json::error::exponent_overflow;
            return false;
        }
        stack.push_double(*value);
        return true;
    }
    bool on_bool(bool b, boost::system::error_code&) {
        stack.push_bool(b);
        return true;
    }
    bool on_null(boost::system::error_code&) {
        stack.push_null();
        return true;
    }
    bool on_comment_part(boost::json::string_view, boost::system::error_code&) { return true; }
    bool on_comment(boost::json::string_view, boost::system::error_code&) { return true; }

private:
    bool refusing() const { return options_.duplicates == Duplicates::refuse; }
    bool merging_top() const { return !merged_.empty() && depth_ == 1; }

    // Pushes the merged members that sort before `name` (all that are left without one).
    void push_merged_below(std::optional<std::string_view> name) {
        for (; next_merged_ < merged_.size() && (!name || merged_[next_merged_].name < *name); ++next_merged_) {
            const SortedMember& member = merged_[next_merged_];
            stack.push_key(member.name);
            if (const auto* text = std::get_if<std::string_view>(&member.value)) {
                stack.push_string(*text);
            } else {
                stack.push_bool(std::get<bool>(member.value));
            }
        }
    }

    bool merge_key(boost::json::string_view part, boost::system::error_code& ec) {
        std::string_view name(part.data(), part.size());
        if (!key_.empty()) {
            key_.append(part.data(), part.size());
            name = key_;
        }
        // Names out of order, or one the merge sets, are left to the general way.
        const bool ordered = !has_previous_ || previous_key_ < name;
        push_merged_below(name);
        if (!ordered || (next_merged_ < merged_.size() && merged_[next_merged_].name == name)) {
            ec = boost::json::error::syntax;
            return false;
        }
        stack.push_key(name);
        previous_key_.assign(name);
        has_previous_ = true;
        key_.clear();
        return true;
    }

    bool enter(boost::system::error_code& ec) {
        if (depth_ >= options_.max_depth) {
            ec = boost::json::error::too_deep;
            return false;
        }
        ++depth_;
        return true;
    }

    const ReadOptions& options_;
    size_t depth_ = 0;
    std::string number_;
    std::string key_;
    std::vector<std::unordered_set<std::string>> keys_;
    std::span<const SortedMember> merged_;
    size_t next_merged_ = 0;
    bool top_object_ = false;
    bool has_previous_ = false;
    std::string previous_key_;
};

// Boost's parser over the value at the start of `text`, with `merged` members set at the top (see ValueHandler).
std::optional<detail::FastParse> run_fast_parser(std::string_view text, const ReadOptions& options,
                                                 std::span<const SortedMember> merged) {
    boost::json::parse_options boost_options;
    boost_options.max_depth = SIZE_MAX;  // the handler applies the caller's limit
    // Most values fit this buffer, so the stack of values under construction needs no memory of its own.
    unsigned char temp[4096];
    boost::json::basic_parser<ValueHandler> parser(boost_options, options, merged, temp, sizeof temp);
    parser.handler().stack.reset(options.storage);
    boost::system::error_code ec;
    const size_t consumed = parser.write_some(false, text.data(), text.size(), ec);
    if (ec || !parser.handler().merge_done()) return std::nullopt;
    return detail::FastParse{parser.handler().stack.release(), consumed};
}

}  // namespace

namespace detail {

std::optional<FastParse> fast_parse(std::string_view text, const ReadOptions& options) {
    return run_fast_parser(text, options, {});
}

std::optional<FastParse> fast_parse_sorted(std::string_view text, const ReadOptions& options,
                                           std::span<const SortedMember> members) {
    if (members.empty()) return std::nullopt;
    return run_fast_parser(text, options, members);
}

}  // namespace detail

std::expected<boost::json::value, ReadError> parse(std::string_view text, const ReadOptions& options) {
    if (auto fast = detail::fast_parse(text, options); fast && fast->consumed == text.size()) {
        return std::move(fast->value);
    }
    // The text reader decides every text the fast path does not take: it words the refusal from what went
    // wrong, and it also reads what the fast path cannot hold (a zero with an exponent beyond 32 bits).
    TextSource source(text, options.max_depth);
    TRY_ASSIGN(value, source.take(options.duplicates));
    TRY(source.finish());
    if (value.storage().get() != options.storage.get()) return boost::json::value(value, options.storage);
    return value;
}

}  // namespace common::json
