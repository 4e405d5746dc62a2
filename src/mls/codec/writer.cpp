/*
 * Appends big-endian integers and size-prefixed vectors to one growing buffer. opaque() knows its
 * length and writes the prefix first, while a vector built in place is closed by end_vector(),
 * which inserts the prefix before content already written. A size that cannot be encoded sets
 * failed_, and finish() turns that into an error.
 */
#include "mls/codec/writer.hpp"

#include <array>

#include "mls/codec/errors.hpp"

namespace tv::mls::codec {

// The limits are 2^6, 2^14 and 2^30 because two bits of each field hold its length.
std::size_t varint_size(std::size_t n) {
    if (n < 0x40) return 1;
    if (n < 0x4000) return 2;
    if (n <= kMaxVarint) return 4;
    return 0;
}

void Writer::u16(std::uint16_t v) {
    out_.push_back(static_cast<std::uint8_t>(v >> 8));
    out_.push_back(static_cast<std::uint8_t>(v));
}

void Writer::u32(std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out_.push_back(static_cast<std::uint8_t>(v >> shift));
}

void Writer::u64(std::uint64_t v) {
    for (int shift = 56; shift >= 0; shift -= 8) out_.push_back(static_cast<std::uint8_t>(v >> shift));
}

void Writer::varint(std::size_t n) {
    switch (varint_size(n)) {
        case 1: out_.push_back(static_cast<std::uint8_t>(n)); break;
        // 0x4000 sets the top bits to 01, so 300 (0x012c) is written as 0x41 0x2c.
        case 2: u16(static_cast<std::uint16_t>(0x4000 | n)); break;
        case 4: u32(static_cast<std::uint32_t>(0x80000000u | n)); break;
        default: failed_ = true; break;
    }
}

void Writer::opaque(ByteView b) {
    varint(b.size());
    raw(b);
}

// `start` is what begin_vector() returned. Close nested vectors innermost first, so that the outer
// size counts the inner prefix.
void Writer::end_vector(std::size_t start) {
    std::size_t n = out_.size() - start;
    std::size_t prefix = varint_size(n);
    if (prefix == 0) {
        failed_ = true;
        return;
    }
    std::array<std::uint8_t, 4> head{};
    if (prefix == 1) {
        head[0] = static_cast<std::uint8_t>(n);
    } else if (prefix == 2) {
        head[0] = static_cast<std::uint8_t>(0x40 | (n >> 8));
        head[1] = static_cast<std::uint8_t>(n);
    } else {
        head[0] = static_cast<std::uint8_t>(0x80 | (n >> 24));
        head[1] = static_cast<std::uint8_t>(n >> 16);
        head[2] = static_cast<std::uint8_t>(n >> 8);
        head[3] = static_cast<std::uint8_t>(n);
    }
    // Content from `start` onwards moves up by `prefix` bytes; the unused tail of head is left
    // out.
    out_.insert(out_.begin() + static_cast<std::ptrdiff_t>(start), head.begin(), head.begin() + prefix);
}

Result<Bytes> Writer::finish() && {
    if (failed_) return fail(kVectorTooLong);
    return std::move(out_);
}

}  // namespace tv::mls::codec
