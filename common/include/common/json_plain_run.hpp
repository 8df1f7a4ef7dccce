// The scan the compact writer uses to find the bytes of a string it copies as they stand, shared with readers
// of written text that must tell such a string from one the writer would have spelled otherwise. Inline: both
// sides call it once per string.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace common::json {

// Whether the byte is written as an escape: a control byte, '"' or '\\'.
inline bool needs_escape_byte(unsigned char c) { return c < 0x20 || c == '"' || c == '\\'; }

// The end of the run of bytes from `p` that write_string writes as they stand.
inline const char* plain_run_end(const char* p, const char* end) {
#if defined(__SSE2__)
    // Sixteen bytes a step where the instructions are always there; the exact byte that ends the run comes
    // with the test.
    const __m128i last_control = _mm_set1_epi8(0x1F);
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i backslash = _mm_set1_epi8('\\');
    const auto hits_at = [&](const char* at) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
        const __m128i control = _mm_cmpeq_epi8(_mm_min_epu8(bytes, last_control), bytes);
        const __m128i special = _mm_or_si128(_mm_cmpeq_epi8(bytes, quote), _mm_cmpeq_epi8(bytes, backslash));
        return static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(control, special)));
    };
    const bool sixteen = end - p >= 16;
    while (end - p >= 16) {
        const unsigned hits = hits_at(p);
        if (hits != 0) return p + std::countr_zero(hits);
        p += 16;
    }
    if (sixteen && p != end) {
        // The last bytes, in the sixteen that end the text; those before `p` have passed already.
        const unsigned hits = hits_at(end - 16) >> (16 - (end - p));
        return hits != 0 ? p + std::countr_zero(hits) : end;
    }
#endif
    // Eight bytes a step: exact, so a word it passes is copied without looking at its bytes one by one.
    constexpr uint64_t ONES = 0x0101010101010101;
    constexpr uint64_t HIGH = 0x8080808080808080;
    while (end - p >= 8) {
        uint64_t word;
        std::memcpy(&word, p, sizeof word);
        const uint64_t below_space = (word - ONES * 0x20) & ~word & HIGH;
        const uint64_t quote_bytes = word ^ (ONES * '"');
        const uint64_t backslash_bytes = word ^ (ONES * '\\');
        const uint64_t has_quote = (quote_bytes - ONES) & ~quote_bytes & HIGH;
        const uint64_t has_backslash = (backslash_bytes - ONES) & ~backslash_bytes & HIGH;
        if ((below_space | has_quote | has_backslash) != 0) break;
        p += 8;
    }
    while (p < end && !needs_escape_byte(static_cast<unsigned char>(*p))) ++p;
    return p;
}

}  // namespace common::json
