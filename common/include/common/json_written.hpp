// Reads JSON text in the sorted writer's own form, and refuses any other: a text it takes is the one the writer
// gives again for the value it reads as, so a reader may copy it into a reply unread.
#pragma once

#include <common/json.hpp>
#include <common/json_plain_run.hpp>
#include <common/record.hpp>

#include <boost/container/small_vector.hpp>

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace common::json {

// Reads text as the sorted writer writes it, and only that: no whitespace, names in ascending order without
// repeats, strings escaped as the writer escapes them, numbers in the writer's spelling. Such a text is the one
// the writer gives again for the value it reads as, so it can be copied into a reply unread.
class WrittenText {
public:
    WrittenText(std::string_view text, std::size_t max_depth)
        : begin_(text.data()), end_(text.data() + text.size()), max_depth_(max_depth) {
        mark_quotes(text);
    }

    // Past the string at `at`; `escaped` says whether it holds an escape.
    std::optional<std::size_t> string_end(std::size_t at, bool& escaped) const {
        return offset(string_stop(begin_ + at, escaped));
    }

    // Past the value at `at`.
    std::optional<std::size_t> value_end(std::size_t at) {
        return offset(quotes_only_ && max_depth_ <= PLAIN_DEPTH ? plain_value_stop(begin_ + at)
                                                                : value_stop(begin_ + at));
    }

    // Whether `name` sorts after `last`, bytes compared unsigned. Names are short and mostly differ early: a
    // loop here costs less than the call a general comparison makes.
    static bool name_after(std::string_view last, std::string_view name) {
        const std::size_t common = std::min(last.size(), name.size());
        for (std::size_t i = 0; i < common; ++i) {
            const auto a = static_cast<unsigned char>(last[i]);
            const auto b = static_cast<unsigned char>(name[i]);
            if (a != b) return a < b;
        }
        return last.size() < name.size();
    }

    // Where the members a splice sets go among the outermost object's own, found as the walk passes its names:
    // each before the first member whose name sorts after it, or at the close. Only the names up to the last
    // set one are compared, and nothing is kept of the others.
    class SetPlaces {
    public:
        // `names` ascending, at most three.
        explicit SetPlaces(std::span<const std::string_view> names) : names_(names) {}

        // A member named `name` whose quote is at `at`; false where the splice sets that name itself.
        [[gnu::always_inline]] bool pass(std::string_view name, std::size_t at) {
            for (; next_ < names_.size(); ++next_) {
                const std::string_view set = names_[next_];
                if (!name_after(set, name)) return name != set;
                places_[next_] = at;
            }
            return true;
        }
        // Where the `k`th set member goes, `close` being where the object closes.
        std::size_t place(std::size_t k, std::size_t close) const { return k < next_ ? places_[k] : close; }

    private:
        std::span<const std::string_view> names_;
        std::array<std::size_t, 3> places_{};
        std::size_t next_ = 0;  // the set members placed so far
    };
    // value_end() of an object then places the set members here.
    void place_set_members(SetPlaces* places) { top_ = places; }

private:
    struct Open {
        bool object = false;
        std::string_view last_name;
        bool named = false;
    };

    std::optional<std::size_t> offset(const char* p) const {
        if (p == nullptr) return std::nullopt;
        return static_cast<std::size_t>(p - begin_);
    }

    // Every reading below works on pointers into the text and answers null for a text it refuses: a listing
    // reads every body it sends this way, so the reading is kept to one pass without copies.
    [[gnu::always_inline]] const char* string_stop(const char* p, bool& escaped) const {
        escaped = false;
        if (p >= end_ || *p != '"') return nullptr;
        ++p;
        if (quotes_only_) return next_quote_stop(p);
        return escaped_string_stop(p, escaped);
    }

    // The bodies a listing reads are mostly short and hold no byte the writer escapes. Those have their
    // quotes marked in one pass over the whole text, and every string then ends at the next quote: the same
    // answer the scan below gives for such a text, without a scan of its own per string.
    static constexpr std::size_t MARKED_BYTES = 4096;
    void mark_quotes(std::string_view text) {
        if (text.size() > MARKED_BYTES) return;
        const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
        const std::size_t size = text.size();
        std::size_t i = 0;
        bool special = false;
#if defined(__SSE2__)
        const __m128i last_control = _mm_set1_epi8(0x1F);
        const __m128i quote = _mm_set1_epi8('"');
        const __m128i backslash = _mm_set1_epi8('\\');
        __m128i specials = _mm_setzero_si128();
        // The quotes of the sixteen bytes at `at`, noting any byte the writer escapes.
        const auto quotes_at = [&] [[gnu::always_inline]] (std::size_t at) -> uint64_t {
            const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + at));
            specials = _mm_or_si128(specials,
                                    _mm_or_si128(_mm_cmpeq_epi8(_mm_min_epu8(chunk, last_control), chunk),
                                                 _mm_cmpeq_epi8(chunk, backslash)));
            return static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(chunk, quote)));
        };
        // A word's bits are gathered in a register and stored once: or-ing each step into the stored word made
        // the walk's first reads wait on four stores a word.
        for (; i + 64 <= size; i += 64) {
            quotes_[i >> 6] =
                quotes_at(i) | quotes_at(i + 16) << 16 | quotes_at(i + 32) << 32 | quotes_at(i + 48) << 48;
        }
        if (i < size) {
            uint64_t word = 0;
            std::size_t at = i;
            for (; at + 16 <= size; at += 16) word |= quotes_at(at) << (at - i);
            if (at < size && size >= 16) {
                // The last bytes, in the sixteen that end the text: those looked at before count again, to no
                // effect.
                word |= (quotes_at(size - 16) >> (16 - (size - at))) << (at - i);
                at = size;
            }
            for (; at < size; ++at) {
                if (bytes[at] == '"') word |= uint64_t{1} << (at - i);
                if (bytes[at] == '\\' || bytes[at] < 0x20) special = true;
            }
            quotes_[i >> 6] = word;
            i = size;
        }
        special = special || _mm_movemask_epi8(specials) != 0;
#else
        std::fill_n(quotes_.begin(), (size + 63) / 64, uint64_t{0});
#endif
        for (; i < size; ++i) {
            if (bytes[i] == '"') quotes_[i >> 6] |= uint64_t{1} << (i & 63);
            if (bytes[i] == '\\' || bytes[i] < 0x20) special = true;
        }
        quotes_only_ = !special;
    }

    // Past the first quote at or after `p`; null where there is none.
    [[gnu::always_inline]] const char* next_quote_stop(const char* p) const {
        auto at = static_cast<std::size_t>(p - begin_);
        const auto size = static_cast<std::size_t>(end_ - begin_);
        if (at >= size) return nullptr;
        std::size_t word = at >> 6;
        uint64_t bits = quotes_[word] >> (at & 63);
        if (bits != 0) return p + std::countr_zero(bits) + 1;
        for (++word; word * 64 < size; ++word) {
            if (quotes_[word] != 0) return begin_ + word * 64 + std::countr_zero(quotes_[word]) + 1;
        }
        return nullptr;
    }

    // The general scan, for a text that holds escapes or control bytes (or is too long to be marked).
    [[gnu::noinline]] const char* escaped_string_stop(const char* p, bool& escaped) const;

    const char* value_stop(const char* p) {
        open_.clear();
        for (;;) {
            if (p >= end_) return nullptr;
            const char c = *p;
            if (c == '{' || c == '[') {
                if (open_.size() >= max_depth_) return nullptr;
                const bool object = c == '{';
                ++p;
                if (p < end_ && *p == (object ? '}' : ']')) {
                    ++p;
                } else {
                    Open& opened = open_.emplace_back();
                    opened.object = object;
                    if (object && (p = name_stop(p)) == nullptr) return nullptr;
                    continue;
                }
            } else if ((p = scalar_stop(p)) == nullptr) {
                return nullptr;
            }
            // After a value: the next member or element, or the close of as many containers as end here.
            for (;;) {
                if (open_.empty()) return p;
                if (p >= end_) return nullptr;
                Open& inner = open_.back();
                if (*p == ',') {
                    ++p;
                    if (inner.object && (p = name_stop(p)) == nullptr) return nullptr;
                    break;
                }
                if (*p != (inner.object ? '}' : ']')) return nullptr;
                open_.pop_back();
                ++p;
            }
        }
    }

    // value_stop() for a marked text without a byte the writer escapes, which is what nearly every body is: each
    // string ends at the next quote, and the reading's state is held in locals, which writes through members
    // made the compiler reload at every step. It takes and refuses exactly what value_stop() does.
    static constexpr std::size_t PLAIN_DEPTH = RECORD_DEPTH;
    const char* plain_value_stop(const char* p) {
        struct Level {
            const char* last;  // the last name read, null before the first (an object's)
            std::size_t last_size;
            bool object;
        };
        Level open[PLAIN_DEPTH];  // set as each level opens
        std::size_t depth = 0;
        const char* const begin = begin_;
        const char* const end = end_;
        // The size is taken from the ends where a string needs it: held apart it took a register the walk's own
        // state wanted.
        const uint64_t* const quotes = quotes_.data();
        SetPlaces* const top = top_;
        // Past the quote that ends the string whose text starts at `at`.
        const auto string_end = [&] [[gnu::always_inline]] (const char* at) -> const char* {
            const auto size = static_cast<std::size_t>(end - begin);
            const auto i = static_cast<std::size_t>(at - begin);
            if (i >= size) return nullptr;
            std::size_t word = i >> 6;
            const uint64_t bits = quotes[word] >> (i & 63);
            if (bits != 0) return at + std::countr_zero(bits) + 1;
            for (++word; word * 64 < size; ++word) {
                if (quotes[word] != 0) return begin + word * 64 + std::countr_zero(quotes[word]) + 1;
            }
            return nullptr;
        };
        for (;;) {
            // A value at `p`.
            if (p >= end) return nullptr;
            const char c = *p;
            if (c == '"') {
                if ((p = string_end(p + 1)) == nullptr) return nullptr;
            } else if (c == '{' || c == '[') {
                if (depth >= max_depth_) return nullptr;
                const bool object = c == '{';
                ++p;
                if (p < end && *p == (object ? '}' : ']')) {
                    ++p;
                } else {
                    Level& level = open[depth++];
                    level.last = nullptr;
                    level.last_size = 0;
                    level.object = object;
                    if (object) goto name;
                    continue;
                }
            } else {
                // The short integers scalar_stop() takes first, without the call; anything else goes to it.
                const char* q = p;
                while (q < end && *q >= '0' && *q <= '9') ++q;
                const auto digits = static_cast<std::size_t>(q - p);
                const bool number_ends = q == end || (*q != '.' && *q != 'e' && *q != 'E' && *q != '-' && *q != '+');
                if (digits > 0 && digits <= 18 && number_ends && (digits == 1 || *p != '0')) {
                    p = q;
                } else if ((p = scalar_stop(p)) == nullptr) {
                    return nullptr;
                }
            }
            // After a value: the next member or element, or the close of as many containers as end here.
            for (;;) {
                if (depth == 0) return p;
                if (p >= end) return nullptr;
                const Level& inner = open[depth - 1];
                if (*p == ',') {
                    ++p;
                    if (inner.object) goto name;
                    break;
                }
                if (*p != (inner.object ? '}' : ']')) return nullptr;
                --depth;
                ++p;
            }
            continue;
        name:
            // A member's name and its colon, the name above the one before it in its object; read in one place so
            // the walk keeps its state in registers.
            {
                if (p >= end || *p != '"') return nullptr;
                const char* const stop = string_end(p + 1);
                if (stop == nullptr || stop >= end || *stop != ':') return nullptr;
                const std::string_view name(p + 1, static_cast<std::size_t>(stop - p - 2));
                Level& level = open[depth - 1];
                if (level.last != nullptr && !name_after(std::string_view(level.last, level.last_size), name)) {
                    return nullptr;
                }
                level.last = name.data();
                level.last_size = name.size();
                if (depth == 1 && top != nullptr && !top->pass(name, static_cast<std::size_t>(p - begin))) {
                    return nullptr;
                }
                p = stop + 1;
            }
        }
    }

    // The length of the escape at `p`, where it is the one the writer writes; 0 otherwise.
    std::size_t escape_length(const char* p) const;

    // Past a member's name and its colon, the name above the one before it; null otherwise. Inlined: a call per
    // member cost more than the reading it made.
    [[gnu::always_inline]] const char* name_stop(const char* p) {
        bool escaped = false;
        const char* const stop = string_stop(p, escaped);
        // Escaped names compare by what they stand for: left to the general reading.
        if (stop == nullptr || escaped || stop >= end_ || *stop != ':') return nullptr;
        Open& inner = open_.back();
        const std::string_view name(p + 1, static_cast<std::size_t>(stop - p - 2));
        if (inner.named && !name_after(inner.last_name, name)) return nullptr;
        inner.last_name = name;
        inner.named = true;
        if (top_ != nullptr && open_.size() == 1 && !top_->pass(name, static_cast<std::size_t>(p - begin_))) {
            return nullptr;
        }
        return stop + 1;
    }

    bool starts_with(const char* p, std::string_view word) const {
        return static_cast<std::size_t>(end_ - p) >= word.size() && std::memcmp(p, word.data(), word.size()) == 0;
    }

    const char* scalar_stop(const char* p) {
        switch (*p) {
            case '"': {
                bool escaped = false;
                return string_stop(p, escaped);
            }
            case 't':
                return starts_with(p, "true") ? p + 4 : nullptr;
            case 'f':
                return starts_with(p, "false") ? p + 5 : nullptr;
            case 'n':
                return starts_with(p, "null") ? p + 4 : nullptr;
            default:
                break;
        }
        // Most numbers are short integers without a sign: eighteen digits or fewer always fit 64 bits.
        const char* q = p;
        while (q < end_ && *q >= '0' && *q <= '9') ++q;
        const auto digits = static_cast<std::size_t>(q - p);
        const bool number_ends = q == end_ || (*q != '.' && *q != 'e' && *q != 'E' && *q != '-' && *q != '+');
        if (digits > 0 && digits <= 18 && number_ends && (digits == 1 || *p != '0')) return q;
        return number_stop(p);
    }

    // Every other number: the writer's spelling of what it reads as, and nothing else.
    const char* number_stop(const char* p);

    const char* begin_;
    const char* end_;
    std::size_t max_depth_;
    boost::container::small_vector<Open, 16> open_;
    std::string scratch_;       // a double as the writer spells it
    SetPlaces* top_ = nullptr;  // where the outermost object's names place the set members
    bool quotes_only_ = false;  // the text is marked and holds no byte the writer escapes
    // A bit for each quote of a marked text; only the words the text covers are set.
    std::array<uint64_t, MARKED_BYTES / 64> quotes_;
};

}  // namespace common::json
