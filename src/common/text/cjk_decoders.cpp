// The two-byte decoders of the Encoding Standard: Big5, EUC-JP, Shift_JIS and
// EUC-KR. Each keeps its leading byte; a trail that gives no code point is an
// error, and an ASCII trail is given back to be read again.
#include "common/text/decoders.hpp"
#include "common/text/tables.hpp"

namespace tv::text::detail {

// See shift_jis_pair.
std::uint32_t big5_pair(std::uint8_t leading, std::uint8_t b) {
    // A result of 0 means the pair is not settled here, be it malformed, unmapped or special;
    // big5's state machine then reads the same bytes again.
    if (leading < 0x81 || leading > 0xFE) return 0;
    if (!((b >= 0x40 && b <= 0x7E) || (b >= 0xA1 && b <= 0xFE))) return 0;
    // Each lead owns 157 pointers: 63 for trails 0x40..0x7E, then 94 for 0xA1..0xFE. Subtracting
    // 0x62 in the upper half closes the gap, so 0x7E gives 62 and 0xA1 gives 63. Bytes A4 40 give
    // 35 * 157 + 0 = 5495.
    const std::uint32_t pointer = (leading - 0x81u) * 157 + (b - (b < 0x7F ? 0x40u : 0x62u));
    // These stand for two code points, which one return value cannot carry. Bytes 88 62 give 7 *
    // 157 + 34 = 1133 and are left to the switch in big5.
    if (pointer == 1133 || pointer == 1135 || pointer == 1164 || pointer == 1166) return 0;
    return index_code_point(tables::kBig5, tables::kBig5Size, pointer);
}

void big5(const std::uint8_t* in, std::size_t n, Out& out) {
    std::uint8_t lead = 0;
    std::size_t i = 0;
    for (;;) {
        if (lead == 0) {
            out.ascii_run(in, n, i);
            // Needs both bytes of a pair, so a lone last byte goes to the state machine and ends
            // as an error. After a break, i still points at the refused pair's first byte.
            while (i + 1 < n) {
                const std::uint32_t cp = big5_pair(in[i], in[i + 1]);
                if (cp == 0) break;
                out.code_point(cp);
                i += 2;
            }
        }
        if (i == n) {
            if (lead != 0) out.error();
            return;
        }
        const std::uint8_t b = in[i++];
        if (lead != 0) {
            const std::uint32_t leading = lead;
            lead = 0;
            std::uint32_t cp = 0;
            const std::uint32_t offset = b < 0x7F ? 0x40 : 0x62;
            if ((b >= 0x40 && b <= 0x7E) || (b >= 0xA1 && b <= 0xFE)) {
                const std::uint32_t pointer = (leading - 0x81) * 157 + (b - offset);
                // Four pointers give a letter and a combining mark.
                switch (pointer) {
                    // Here continue goes on with the outer loop, past the lookup below. Each of
                    // the four cases writes 2 + 2 bytes for two read, within the buffer's three
                    // per byte.
                    case 1133: out.code_point(0x00CA); out.code_point(0x0304); continue;
                    case 1135: out.code_point(0x00CA); out.code_point(0x030C); continue;
                    case 1164: out.code_point(0x00EA); out.code_point(0x0304); continue;
                    case 1166: out.code_point(0x00EA); out.code_point(0x030C); continue;
                    default: break;
                }
                cp = index_code_point(tables::kBig5, tables::kBig5Size, pointer);
            }
            if (cp != 0) {
                out.code_point(cp);
                continue;
            }
            // Bytes 81 3C give U+FFFD and then "<". A trail of 0x80 or above is used up with its
            // lead under one error. The lead itself is not given back, so decoding still moves
            // forward.
            if (b < 0x80) --i;
            out.error();
            continue;
        }
        if (b < 0x80) {
            out.byte(b);
        } else if (b >= 0x81 && b <= 0xFE) {
            lead = b;
        } else {
            out.error();
        }
    }
}

void euc_jp(const std::uint8_t* in, std::size_t n, Out& out) {
    // True only while lead holds the second byte of a three-byte sequence opened by 0x8F; it picks
    // the table for the third byte.
    bool jis0212 = false;
    std::uint8_t lead = 0;
    std::size_t i = 0;
    for (;;) {
        if (lead == 0) {
            out.ascii_run(in, n, i);
            // See shift_jis_pair: JIS X 0208 pairs that map.
            while (i + 1 < n && in[i] >= 0xA1 && in[i] <= 0xFE && in[i + 1] >= 0xA1 && in[i + 1] <= 0xFE) {
                // Both bytes run over the 94 values 0xA1..0xFE, so B0 A1 gives 15 * 94 + 0 = 1410.
                const std::uint32_t cp = index_code_point(tables::kJis0208, tables::kJis0208Size,
                                                          (in[i] - 0xA1u) * 94 + in[i + 1] - 0xA1u);
                if (cp == 0) break;
                out.code_point(cp);
                i += 2;
            }
        }
        if (i == n) {
            if (lead != 0) out.error();
            return;
        }
        const std::uint8_t b = in[i++];
        if (lead == 0x8E && b >= 0xA1 && b <= 0xDF) {
            lead = 0;
            // Half-width katakana in one step: A1 gives U+FF61 and DF gives U+FF9F.
            out.code_point(0xFF61 - 0xA1 + b);
            continue;
        }
        if (lead == 0x8F && b >= 0xA1 && b <= 0xFE) {
            // The second byte takes over as lead, so the third is decoded like the trail of an
            // ordinary pair. This test must come before the general one, which would report 0x8F
            // and its second byte as an error.
            jis0212 = true;
            lead = b;
            continue;
        }
        if (lead != 0) {
            const std::uint32_t leading = lead;
            lead = 0;
            std::uint32_t cp = 0;
            if (leading >= 0xA1 && leading <= 0xFE && b >= 0xA1 && b <= 0xFE) {
                const std::uint32_t pointer = (leading - 0xA1) * 94 + b - 0xA1;
                cp = jis0212 ? index_code_point(tables::kJis0212, tables::kJis0212Size, pointer)
                             : index_code_point(tables::kJis0208, tables::kJis0208Size, pointer);
            }
            // Reset on success and failure alike; left set, it would send the next pair that
            // reaches this branch to the JIS X 0212 table.
            jis0212 = false;
            if (cp != 0) {
                out.code_point(cp);
                continue;
            }
            if (b < 0x80) --i;
            out.error();
            continue;
        }
        if (b < 0x80) {
            out.byte(b);
        } else if (b == 0x8E || b == 0x8F || (b >= 0xA1 && b <= 0xFE)) {
            lead = b;
        } else {
            out.error();
        }
    }
}

// The common case of a two-byte character that maps, without going through
// the state machine; anything else is left to it.
std::uint32_t shift_jis_pair(std::uint8_t leading, std::uint8_t b) {
    // The gap between the two lead ranges holds the single-byte katakana 0xA1..0xDF, which
    // shift_jis writes itself.
    if (!((leading >= 0x81 && leading <= 0x9F) || (leading >= 0xE0 && leading <= 0xFC))) return 0;
    // Trails 0x40..0xFC but 0x7F, without branching on which half (real
    // text mixes both halves at random).
    if (static_cast<std::uint8_t>(b - 0x40) > 0xFC - 0x40 || b == 0x7F) return 0;
    // Each lead owns 188 pointers, and taking one off above 0x7F skips the unused trail 0x7F.
    // Bytes 88 9F give 7 * 188 + 95 - 1 = 1410. Lead E0 counts as 31, right after 9F as 30.
    const std::uint32_t pointer =
        (leading - (leading < 0xA0 ? 0x81u : 0xC1u)) * 188 + b - 0x40u - static_cast<std::uint32_t>(b > 0x7F);
    // Code points in this range are computed by shift_jis, not looked up.
    if (pointer >= 8836 && pointer <= 10715) return 0;
    return index_code_point(tables::kJis0208, tables::kJis0208Size, pointer);
}

void shift_jis(const std::uint8_t* in, std::size_t n, Out& out) {
    std::uint8_t lead = 0;
    std::size_t i = 0;
    for (;;) {
        if (lead == 0) {
            out.ascii_run(in, n, i);
            while (i + 1 < n) {
                const std::uint32_t cp = shift_jis_pair(in[i], in[i + 1]);
                if (cp == 0) break;
                out.code_point(cp);
                i += 2;
            }
        }
        if (i == n) {
            if (lead != 0) out.error();
            return;
        }
        const std::uint8_t b = in[i++];
        if (lead != 0) {
            const std::uint32_t leading = lead;
            lead = 0;
            std::uint32_t cp = 0;
            const std::uint32_t offset = b < 0x7F ? 0x40 : 0x41;
            const std::uint32_t leading_offset = leading < 0xA0 ? 0x81 : 0xC1;
            if ((b >= 0x40 && b <= 0x7E) || (b >= 0x80 && b <= 0xFC)) {
                const std::uint32_t pointer = (leading - leading_offset) * 188 + b - offset;
                // Leads F0..F9 land here: F0 40 gives 47 * 188 = 8836 and so U+E000, and F9 FC
                // gives 10715 and so U+E757.
                if (pointer >= 8836 && pointer <= 10715) {
                    // Windows' end-user-defined characters, in the Private Use Area.
                    out.code_point(0xE000 - 8836 + pointer);
                    continue;
                }
                cp = index_code_point(tables::kJis0208, tables::kJis0208Size, pointer);
            }
            if (cp != 0) {
                out.code_point(cp);
                continue;
            }
            if (b < 0x80) --i;
            out.error();
            continue;
        }
        // Byte 0x80 is a character of its own here, U+0080, which takes two bytes in UTF-8.
        // Written with out.byte it would be a bare continuation byte, and the output would not be
        // valid UTF-8.
        if (b <= 0x80) {
            out.code_point(b);
        } else if (b >= 0xA1 && b <= 0xDF) {
            out.code_point(0xFF61 - 0xA1 + b);
        } else if ((b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC)) {
            lead = b;
        } else {
            out.error();
        }
    }
}

void euc_kr(const std::uint8_t* in, std::size_t n, Out& out) {
    std::uint8_t lead = 0;
    std::size_t i = 0;
    for (;;) {
        if (lead == 0) {
            out.ascii_run(in, n, i);
            // See shift_jis_pair.
            while (i + 1 < n && in[i] >= 0x81 && in[i] <= 0xFE && in[i + 1] >= 0x41 && in[i + 1] <= 0xFE) {
                // Trails 0x41..0xFE are 190 values without a gap, so no half needs its own offset:
                // B0 A1 gives 47 * 190 + 96 = 9026.
                const std::uint32_t cp = index_code_point(tables::kEucKr, tables::kEucKrSize,
                                                          (in[i] - 0x81u) * 190 + (in[i + 1] - 0x41u));
                if (cp == 0) break;
                out.code_point(cp);
                i += 2;
            }
        }
        if (i == n) {
            if (lead != 0) out.error();
            return;
        }
        const std::uint8_t b = in[i++];
        if (lead != 0) {
            const std::uint32_t leading = lead;
            lead = 0;
            std::uint32_t cp = 0;
            if (b >= 0x41 && b <= 0xFE) {
                cp = index_code_point(tables::kEucKr, tables::kEucKrSize, (leading - 0x81) * 190 + (b - 0x41));
            }
            if (cp != 0) {
                out.code_point(cp);
                continue;
            }
            // An ASCII trail is given back even when it lies in the trail range, as a letter does,
            // but the pair has no mapping.
            if (b < 0x80) --i;
            out.error();
            continue;
        }
        if (b < 0x80) {
            out.byte(b);
        } else if (b >= 0x81 && b <= 0xFE) {
            lead = b;
        } else {
            out.error();
        }
    }
}

}  // namespace tv::text::detail
