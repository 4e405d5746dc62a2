/*
 * Converts bytes to lower-case hex and back, two digits per byte with the high half first, so 0xAF
 * becomes "af".
 */
#include "common/hex.hpp"

namespace tv::hex {
namespace {
int digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    // Outside 0..15, so decode can tell a bad character by its sign.
    return -1;
}
}  // namespace

std::string encode(ByteView data) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    out.resize(data.size() * 2);
    for (std::size_t i = 0; i < data.size(); ++i) {
        out[2 * i] = kDigits[data[i] >> 4];
        out[2 * i + 1] = kDigits[data[i] & 15];
    }
    return out;
}

Result<Bytes> decode(std::string_view text) {
    if (text.size() % 2 != 0) return fail("encoding/hex: odd length hex string");
    Bytes out(text.size() / 2);
    for (std::size_t i = 0; i < out.size(); ++i) {
        const int hi = digit(text[2 * i]);
        const int lo = digit(text[2 * i + 1]);
        if (hi < 0 || lo < 0) {
            // The offset counts characters, not bytes, and names the first bad one of the pair:
            // "0g" fails at offset 1.
            return fail("encoding/hex: invalid byte at offset " + std::to_string(hi < 0 ? 2 * i : 2 * i + 1));
        }
        out[i] = static_cast<std::uint8_t>(hi << 4 | lo);
    }
    return out;
}

}  // namespace tv::hex
