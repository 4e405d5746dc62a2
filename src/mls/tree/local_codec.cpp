/*
 * Writes and reads big-endian integers and length-prefixed byte strings. Wider integers are put
 * together from narrower ones, and reads of input bytes end in raw(), which checks the remaining
 * length and leaves pos_ unmoved once ok_ is false.
 */
#include "mls/tree/local_codec.hpp"

namespace tv::mls::local {

void Writer::u16(std::uint16_t v) {
    u8(static_cast<std::uint8_t>(v >> 8));
    u8(static_cast<std::uint8_t>(v));
}
void Writer::u32(std::uint32_t v) {
    u16(static_cast<std::uint16_t>(v >> 16));
    u16(static_cast<std::uint16_t>(v));
}
void Writer::u64(std::uint64_t v) {
    u32(static_cast<std::uint32_t>(v >> 32));
    u32(static_cast<std::uint32_t>(v));
}

void Writer::varint(std::size_t n) {
    // For example 37 is written as 0x25, and 15293 (0x3BBD) as 0x7B 0xBD.
    if (n < 0x40) {
        u8(static_cast<std::uint8_t>(n));
    } else if (n < 0x4000) {
        u16(static_cast<std::uint16_t>(0x4000 | n));
    } else {
        u32(static_cast<std::uint32_t>(0x80000000u | n));
    }
}

ByteView Reader::raw(std::size_t n) {
    // Subtracting pos_ from the size cannot wrap, whereas pos_ + n could for a huge n.
    if (!ok_ || data_.size() - pos_ < n) {
        ok_ = false;
        return {};
    }
    ByteView v = data_.subspan(pos_, n);
    pos_ += n;
    return v;
}

std::uint8_t Reader::u8() {
    auto b = raw(1);
    return b.empty() ? 0 : b[0];
}
std::uint16_t Reader::u16() {
    auto b = raw(2);
    return b.empty() ? 0 : static_cast<std::uint16_t>(b[0] << 8 | b[1]);
}
std::uint32_t Reader::u32() {
    // Read in its own statement because the operands of | have no fixed order of evaluation.
    std::uint32_t hi = u16();
    return hi << 16 | u16();
}
std::uint64_t Reader::u64() {
    std::uint64_t hi = u32();
    return hi << 32 | u32();
}

std::size_t Reader::varint() {
    std::uint8_t first = u8();
    std::size_t prefix = first >> 6;
    std::size_t v = first & 0x3f;
    if (prefix == 3) {
        ok_ = false;
        return 0;
    }
    // Prefixes 0, 1 and 2 mean 0, 1 and 3 more bytes: 0x7B 0xBD starts as 0x3B and ends as 0x3BBD.
    std::size_t extra = (std::size_t{1} << prefix) - 1;
    for (std::size_t i = 0; i < extra; ++i) v = v << 8 | u8();
    // Minimal encoding: a longer form for a value that fits a shorter one is
    // rejected so every value has exactly one encoding.
    if ((prefix == 1 && v < 0x40) || (prefix == 2 && v < 0x4000)) ok_ = false;
    return ok_ ? v : 0;
}

}  // namespace tv::mls::local
