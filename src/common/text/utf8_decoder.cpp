// The UTF-8 decoder, as the standard writes it: a code point, bytes seen and
// needed, and the lower and upper boundary that refuse overlong forms,
// surrogates and values above U+10FFFF at the first wrong byte.
#include "common/text/decoders.hpp"

namespace tv::text::detail {

void utf8(const std::uint8_t* in, std::size_t n, Out& out) {
    std::uint32_t code_point = 0;
    int seen = 0, needed = 0;
    std::uint8_t lower = 0x80, upper = 0xBF;
    std::size_t i = 0;
    for (;;) {
        if (needed == 0) out.ascii_run(in, n, i);
        if (i == n) {
            if (needed != 0) out.error();
            return;
        }
        const std::uint8_t b = in[i++];
        if (needed == 0) {
            if (b < 0x80) {
                out.byte(b);
            } else if (b >= 0xC2 && b <= 0xDF) {
                needed = 1;
                code_point = b & 0x1F;
            } else if (b >= 0xE0 && b <= 0xEF) {
                if (b == 0xE0) lower = 0xA0;
                if (b == 0xED) upper = 0x9F;
                needed = 2;
                code_point = b & 0xF;
            } else if (b >= 0xF0 && b <= 0xF4) {
                if (b == 0xF0) lower = 0x90;
                if (b == 0xF4) upper = 0x8F;
                needed = 3;
                code_point = b & 0x7;
            } else {
                out.error();
            }
            continue;
        }
        if (b < lower || b > upper) {
            code_point = 0;
            needed = seen = 0;
            lower = 0x80;
            upper = 0xBF;
            --i;  // restore
            out.error();
            continue;
        }
        lower = 0x80;
        upper = 0xBF;
        code_point = (code_point << 6) | (b & 0x3F);
        if (++seen != needed) continue;
        out.code_point(code_point);
        code_point = 0;
        needed = seen = 0;
    }
}

}  // namespace tv::text::detail
