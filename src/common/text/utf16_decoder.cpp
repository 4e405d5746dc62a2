// The shared UTF-16 decoder, big- and little-endian: pairs of bytes make code
// units, a leading surrogate waits for its trailing one, and anything unpaired
// is an error.
#include <optional>

#include "common/text/decoders.hpp"

namespace tv::text::detail {

namespace {

template <bool kBigEndian>
void utf16(const std::uint8_t* in, std::size_t n, Out& out) {
    std::optional<std::uint8_t> lead_byte;
    std::optional<std::uint16_t> lead_surrogate;
    std::size_t i = 0;
    for (;;) {
        if (i == n) {
            if (lead_byte || lead_surrogate) out.error();
            return;
        }
        const std::uint8_t b = in[i++];
        if (!lead_byte) {
            lead_byte = b;
            continue;
        }
        const std::uint16_t unit = kBigEndian ? static_cast<std::uint16_t>((*lead_byte << 8) + b)
                                              : static_cast<std::uint16_t>((b << 8) + *lead_byte);
        lead_byte.reset();
        if (lead_surrogate) {
            const std::uint16_t lead = *lead_surrogate;
            lead_surrogate.reset();
            if (unit >= 0xDC00 && unit <= 0xDFFF) {
                out.code_point(0x10000 + ((static_cast<std::uint32_t>(lead) - 0xD800) << 10) + (unit - 0xDC00));
                continue;
            }
            i -= 2;  // restore the unit's two bytes
            out.error();
            continue;
        }
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            lead_surrogate = unit;
        } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
            out.error();
        } else {
            out.code_point(unit);
        }
    }
}

}  // namespace

void utf16be(const std::uint8_t* in, std::size_t n, Out& out) { utf16<true>(in, n, out); }
void utf16le(const std::uint8_t* in, std::size_t n, Out& out) { utf16<false>(in, n, out); }

}  // namespace tv::text::detail
