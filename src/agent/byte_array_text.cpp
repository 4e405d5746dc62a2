#include "agent/byte_array_text.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tv::agent {
namespace {

// Of 64 characters, a bit per character for each class the check needs.
struct Classes {
    std::uint64_t comma = 0;
    std::uint64_t digit = 0;
    std::uint64_t zero = 0;
    std::uint64_t two = 0;
    std::uint64_t above_two = 0;  // digits 3-9
    std::uint64_t five = 0;
    std::uint64_t above_five = 0;  // digits 6-9
};

Classes classify(const char* p) {
    Classes c;
#if defined(__SSE2__)
    const auto bits = [](__m128i m) { return std::uint64_t{static_cast<std::uint16_t>(_mm_movemask_epi8(m))}; };
    for (unsigned k = 0; k < 4; ++k) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k));
        // Digits become 0-9, everything else 10-255 (unsigned).
        const __m128i d = _mm_sub_epi8(x, _mm_set1_epi8('0'));
        const __m128i digit = _mm_cmpeq_epi8(_mm_min_epu8(d, _mm_set1_epi8(9)), d);
        const __m128i upto_two = _mm_cmpeq_epi8(_mm_min_epu8(d, _mm_set1_epi8(2)), d);
        const __m128i upto_five = _mm_cmpeq_epi8(_mm_min_epu8(d, _mm_set1_epi8(5)), d);
        const unsigned at = 16 * k;
        const std::uint64_t dg = bits(digit);
        c.comma |= bits(_mm_cmpeq_epi8(x, _mm_set1_epi8(','))) << at;
        c.digit |= dg << at;
        c.zero |= bits(_mm_cmpeq_epi8(d, _mm_setzero_si128())) << at;
        c.two |= bits(_mm_cmpeq_epi8(d, _mm_set1_epi8(2))) << at;
        c.five |= bits(_mm_cmpeq_epi8(d, _mm_set1_epi8(5))) << at;
        c.above_two |= (dg & ~bits(upto_two)) << at;
        c.above_five |= (dg & ~bits(upto_five)) << at;
    }
#else
    for (unsigned i = 0; i < 64; ++i) {
        const std::uint64_t bit = std::uint64_t{1} << i;
        const unsigned d = static_cast<unsigned char>(p[i]) - unsigned{'0'};
        if (p[i] == ',') c.comma |= bit;
        if (d > 9) continue;
        c.digit |= bit;
        if (d == 0) c.zero |= bit;
        if (d == 2) c.two |= bit;
        if (d > 2) c.above_two |= bit;
        if (d == 5) c.five |= bit;
        if (d > 5) c.above_five |= bit;
    }
#endif
    return c;
}

// `now` moved up by `n` positions, the top `n` bits of the previous block
// coming in at the bottom.
std::uint64_t behind(std::uint64_t now, std::uint64_t before, unsigned n) {
    return (now << n) | (before >> (64 - n));
}

}  // namespace

std::size_t compact_byte_array_length(std::string_view text) {
    if (text.empty() || text[0] != '[') return 0;
    const auto* close = static_cast<const char*>(std::memchr(text.data() + 1, ']', text.size() - 1));
    if (close == nullptr) return 0;
    const char* const begin = text.data() + 1;
    const auto length = static_cast<std::size_t>(close - begin);
    if (length == 0) return 2;
    // The values are looked at 64 characters at a time, the ']' counting
    // as a comma, and each position checked against the few before it:
    // every character a digit or a comma, no empty value (two commas in a
    // row, or a comma first or last), no value of four digits or more,
    // none of two or three digits starting with 0, none of three digits
    // above 255. The '[' counts as a comma before the first character.
    Classes before;
    before.comma = std::uint64_t{1} << 63;
    std::uint64_t bad = 0;
    for (std::size_t at = 0; at <= length; at += 64) {
        const std::size_t n = std::min<std::size_t>(64, length - at);
        char block[64];
        const char* p = begin + at;
        if (n < 64) {
            // The rest of the block reads as commas: the first of them is
            // the ']', the others are past the end and not judged.
            std::memset(block, ',', sizeof block);
            std::memcpy(block, p, n);
            p = block;
        }
        const Classes c = classify(p);
        const std::uint64_t judged = n >= 63 ? ~std::uint64_t{0} : (std::uint64_t{2} << n) - 1;
        const std::uint64_t d1 = behind(c.digit, before.digit, 1);
        const std::uint64_t d2 = behind(c.digit, before.digit, 2);
        const std::uint64_t d3 = behind(c.digit, before.digit, 3);
        const std::uint64_t three_digits = c.digit & d1 & d2;  // at the third of them
        const std::uint64_t first_above_two = behind(c.above_two, before.above_two, 2);
        const std::uint64_t first_two = behind(c.two, before.two, 2);
        const std::uint64_t second_above_five = behind(c.above_five, before.above_five, 1);
        const std::uint64_t second_five = behind(c.five, before.five, 1);
        bad |= judged & (~(c.comma | c.digit)                                                   //
                         | (c.comma & behind(c.comma, before.comma, 1))                         //
                         | (three_digits & d3)                                                  //
                         | (c.digit & behind(c.zero, before.zero, 1) & behind(c.comma, before.comma, 2))  //
                         | (three_digits & (first_above_two | (first_two & second_above_five) |
                                            (first_two & second_five & c.above_five))));
        before = c;
    }
    return bad == 0 ? length + 2 : 0;
}

Bytes decode_checked_byte_array(std::string_view text) {
    const std::string_view values = text.substr(1, text.size() - 2);
    if (values.empty()) return {};
    Bytes out(static_cast<std::size_t>(std::count(values.begin(), values.end(), ',')) + 1);
    std::uint8_t* o = out.data();
    unsigned v = 0;
    for (const char ch : values) {
        if (ch == ',') {
            *o++ = static_cast<std::uint8_t>(v);
            v = 0;
        } else {
            v = v * 10 + static_cast<unsigned>(ch - '0');
        }
    }
    *o = static_cast<std::uint8_t>(v);
    return out;
}

}  // namespace tv::agent
