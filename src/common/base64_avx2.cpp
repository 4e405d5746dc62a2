#include "common/base64_avx2.hpp"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define TV_BASE64_AVX2 1
#include <cpuid.h>
#endif

namespace tv::base64::avx2 {

#ifdef TV_BASE64_AVX2

namespace {

// The processor has AVX2 and the system saves its registers: asked once,
// with the few instructions that tell. The compiler's own run-time check
// links in a probe of every feature, run at each start, and on a virtual
// machine each probe traps to the hypervisor, which took back much of what
// the vector code saves in a short run.
bool probe() {
    if (__get_cpuid_max(0, nullptr) < 7) return false;
    unsigned a = 0, b = 0, c = 0, d = 0;
    __cpuid(1, a, b, c, d);
    const bool os_saves_state = (c & bit_OSXSAVE) != 0, has_avx = (c & bit_AVX) != 0;
    if (!os_saves_state || !has_avx) return false;
    unsigned xcr0_low = 0, xcr0_high = 0;
    __asm__("xgetbv" : "=a"(xcr0_low), "=d"(xcr0_high) : "c"(0));
    if ((xcr0_low & 0x6) != 0x6) return false;  // SSE and AVX register state
    __cpuid_count(7, 0, a, b, c, d);
    return (b & bit_AVX2) != 0;
}

}  // namespace

bool supported() {
    static const bool yes = probe();
    return yes;
}

namespace {

// Each byte a six-bit value, in the order of the symbols; the symbols.
__attribute__((target("avx2"))) __m256i to_symbols(__m256i v) {
    // 0..25 'A'.., 26..51 'a'.., 52..61 '0'.., 62 '+', 63 '/': the value
    // less 51 (saturated) picks the offset, 0 standing for 26..51 and 13
    // (set apart by the comparison) for 0..25.
    const __m256i offsets = _mm256_setr_epi8(71, -4, -4, -4, -4, -4, -4, -4, -4, -4, -4, -19, -16, 65, 0, 0,  //
                                             71, -4, -4, -4, -4, -4, -4, -4, -4, -4, -4, -19, -16, 65, 0, 0);
    __m256i which = _mm256_subs_epu8(v, _mm256_set1_epi8(51));
    const __m256i below_26 = _mm256_cmpgt_epi8(_mm256_set1_epi8(26), v);
    which = _mm256_or_si256(which, _mm256_and_si256(below_26, _mm256_set1_epi8(13)));
    return _mm256_add_epi8(v, _mm256_shuffle_epi8(offsets, which));
}

__attribute__((target("avx2"))) __m256i in_range(__m256i c, char low, char high) {
    return _mm256_and_si256(_mm256_cmpgt_epi8(c, _mm256_set1_epi8(static_cast<char>(low - 1))),
                            _mm256_cmpgt_epi8(_mm256_set1_epi8(static_cast<char>(high + 1)), c));
}

}  // namespace

__attribute__((target("avx2"))) std::size_t encode_blocks(const std::uint8_t* in, std::size_t n, char* out) {
    // Each lane takes 12 bytes; each group of three (a, b, c) is spread over
    // a 32-bit word as b a c b, so that the 16-bit halves a:b and b:c hold
    // the first two and the last two six-bit values.
    const __m256i spread = _mm256_setr_epi8(1, 0, 2, 1, 4, 3, 5, 4, 7, 6, 8, 7, 10, 9, 11, 10,  //
                                            1, 0, 2, 1, 4, 3, 5, 4, 7, 6, 8, 7, 10, 9, 11, 10);
    std::size_t i = 0;
    for (; i + 28 <= n; i += 24, out += 32) {
        const __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
        const __m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i + 12));
        const __m256i w = _mm256_shuffle_epi8(_mm256_set_m128i(hi, lo), spread);
        // First and third value: bits 15..10 of a:b and 11..6 of b:c,
        // shifted down by the high half of a product.
        const __m256i first_third =
            _mm256_mulhi_epu16(_mm256_and_si256(w, _mm256_set1_epi32(0x0FC0FC00)), _mm256_set1_epi32(0x04000040));
        // Second and fourth: bits 9..4 of a:b and 5..0 of b:c, shifted up
        // into the high byte of each half.
        const __m256i second_fourth =
            _mm256_mullo_epi16(_mm256_and_si256(w, _mm256_set1_epi32(0x003F03F0)), _mm256_set1_epi32(0x01000010));
        const __m256i symbols = to_symbols(_mm256_or_si256(first_third, second_fourth));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), symbols);
    }
    return i;
}

__attribute__((target("avx2"))) std::size_t decode_blocks(const unsigned char* in, std::size_t groups,
                                                          std::uint8_t* out, bool& valid) {
    // Byte order within each lane after the packing below: three bytes per
    // 32-bit word, most significant first; the last four bytes unused.
    const __m256i order = _mm256_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1,  //
                                           2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1);
    __m256i all_valid = _mm256_set1_epi8(-1);
    std::size_t q = 0;
    for (; q + 8 <= groups; q += 8, in += 32, out += 24) {
        const __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in));
        // Bytes from 0x80 up compare as negative and fall in no range.
        const __m256i upper = in_range(c, 'A', 'Z');
        const __m256i lower = in_range(c, 'a', 'z');
        const __m256i digit = in_range(c, '0', '9');
        const __m256i plus = _mm256_cmpeq_epi8(c, _mm256_set1_epi8('+'));
        const __m256i slash = _mm256_cmpeq_epi8(c, _mm256_set1_epi8('/'));
        const __m256i symbol =
            _mm256_or_si256(_mm256_or_si256(upper, lower), _mm256_or_si256(digit, _mm256_or_si256(plus, slash)));
        all_valid = _mm256_and_si256(all_valid, symbol);
        // The value is the character plus the offset of its range.
        const __m256i letters = _mm256_or_si256(_mm256_and_si256(upper, _mm256_set1_epi8(-65)),
                                                _mm256_and_si256(lower, _mm256_set1_epi8(-71)));
        const __m256i others = _mm256_or_si256(_mm256_and_si256(digit, _mm256_set1_epi8(4)),
                                               _mm256_or_si256(_mm256_and_si256(plus, _mm256_set1_epi8(19)),
                                                               _mm256_and_si256(slash, _mm256_set1_epi8(16))));
        const __m256i offset = _mm256_or_si256(letters, others);
        const __m256i v = _mm256_add_epi8(c, offset);
        // Pairs of six-bit values into 12 bits, pairs of those into 24.
        const __m256i twelve = _mm256_maddubs_epi16(v, _mm256_set1_epi32(0x01400140));
        const __m256i twenty_four = _mm256_madd_epi16(twelve, _mm256_set1_epi32(0x00011000));
        const __m256i packed = _mm256_shuffle_epi8(twenty_four, order);
        const __m256i joined = _mm256_permutevar8x32_epi32(packed, _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 3, 7));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm256_castsi256_si128(joined));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 16), _mm256_extracti128_si256(joined, 1));
    }
    if (_mm256_movemask_epi8(all_valid) != -1) valid = false;
    return q;
}

#else

bool supported() { return false; }
std::size_t encode_blocks(const std::uint8_t*, std::size_t, char*) { return 0; }
std::size_t decode_blocks(const unsigned char*, std::size_t, std::uint8_t*, bool&) { return 0; }

#endif

}  // namespace tv::base64::avx2
