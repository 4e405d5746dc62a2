// The gb18030 decoder (also GBK's): one byte, two bytes through index
// gb18030, or four bytes through the ranges index.
#include <algorithm>

#include "common/text/decoders.hpp"
#include "common/text/tables.hpp"

namespace tv::text::detail {

namespace {

// "index gb18030 ranges code point"; 0 for null.
std::uint32_t ranges_code_point(std::uint32_t pointer) {
    if ((pointer > 39419 && pointer < 189000) || pointer > 1237575) return 0;
    if (pointer == 7457) return 0xE7C7;
    const auto* begin = tables::kGb18030Ranges;
    const auto* end = begin + tables::kGb18030RangeCount;
    // The last range whose pointer is at most `pointer`.
    const auto* it = std::upper_bound(begin, end, pointer,
                                      [](std::uint32_t p, const tables::Range& r) { return p < r.pointer; });
    --it;  // the first range starts at pointer 0
    return it->code_point + pointer - it->pointer;
}

}  // namespace

void gb18030(const std::uint8_t* in, std::size_t n, Out& out) {
    std::uint8_t first = 0, second = 0, third = 0;
    std::size_t i = 0;
    for (;;) {
        if (first == 0) {
            out.ascii_run(in, n, i);
            // Two-byte characters that map, outside the state machine.
            // Trails 0x40..0xFE but 0x7F, tested without branching on the half.
            while (i + 1 < n && in[i] >= 0x81 && in[i] <= 0xFE &&
                   static_cast<std::uint8_t>(in[i + 1] - 0x40) <= 0xFE - 0x40 && in[i + 1] != 0x7F) {
                const std::uint32_t pointer =
                    (in[i] - 0x81u) * 190 + in[i + 1] - 0x40u - static_cast<std::uint32_t>(in[i + 1] > 0x7F);
                const std::uint32_t cp = index_code_point(tables::kGb18030, tables::kGb18030Size, pointer);
                if (cp == 0) break;
                out.code_point(cp);
                i += 2;
            }
        }
        if (i == n) {
            if (first != 0 || second != 0 || third != 0) out.error();
            return;
        }
        const std::uint8_t b = in[i++];
        if (third != 0) {
            if (b < 0x30 || b > 0x39) {
                i -= 3;  // restore second, third and this byte
                first = second = third = 0;
                out.error();
                continue;
            }
            const std::uint32_t pointer = (static_cast<std::uint32_t>(first) - 0x81) * (10 * 126 * 10) +
                                          (static_cast<std::uint32_t>(second) - 0x30) * (10 * 126) +
                                          (static_cast<std::uint32_t>(third) - 0x81) * 10 + b - 0x30;
            first = second = third = 0;
            const std::uint32_t cp = ranges_code_point(pointer);
            if (cp == 0) {
                out.error();
            } else {
                out.code_point(cp);
            }
            continue;
        }
        if (second != 0) {
            if (b >= 0x81 && b <= 0xFE) {
                third = b;
                continue;
            }
            i -= 2;  // restore second and this byte
            first = second = 0;
            out.error();
            continue;
        }
        if (first != 0) {
            if (b >= 0x30 && b <= 0x39) {
                second = b;
                continue;
            }
            const std::uint8_t leading = first;
            first = 0;
            std::uint32_t cp = 0;
            const std::uint32_t offset = b < 0x7F ? 0x40 : 0x41;
            if ((b >= 0x40 && b <= 0x7E) || (b >= 0x80 && b <= 0xFE)) {
                const std::uint32_t pointer = (static_cast<std::uint32_t>(leading) - 0x81) * 190 + (b - offset);
                cp = index_code_point(tables::kGb18030, tables::kGb18030Size, pointer);
            }
            if (cp != 0) {
                out.code_point(cp);
                continue;
            }
            if (b < 0x80) --i;  // restore
            out.error();
            continue;
        }
        if (b < 0x80) {
            out.byte(b);
        } else if (b == 0x80) {
            out.code_point(0x20AC);
        } else if (b <= 0xFE) {
            first = b;
        } else {
            out.error();
        }
    }
}

}  // namespace tv::text::detail
