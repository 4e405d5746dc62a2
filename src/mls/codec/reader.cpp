/*
 * Decodes big-endian integers and size-prefixed vectors by moving a cursor over borrowed bytes.
 * Bytes are consumed through take(), which checks the shared error and the remaining length before
 * it advances. Errors are stored in the root reader, which sub-readers reach through root_, so the
 * root must outlive them and stay at its address.
 */
#include "mls/codec/reader.hpp"

#include "mls/codec/errors.hpp"

namespace tv::mls::codec {

namespace {
constexpr Sentinel kElementInvalid{"mls codec: vector element could not be read"};
}  // namespace

const Sentinel& Reader::kElementFailed = kElementInvalid;
const Sentinel& Reader::kBadOptionalRef = kBadOptional;

// The constant false lets a read end with `return fail(...)`.
bool Reader::fail(Error e) {
    if (!root_->error_) root_->error_ = std::move(e);
    return false;
}

Status Reader::status() const {
    if (root_->error_) return std::unexpected(*root_->error_);
    return {};
}

Status Reader::finish() {
    if (auto s = status(); !s) return s;
    if (!empty()) {
        fail(Error(kTrailingBytes));
        return status();
    }
    return {};
}

bool Reader::take(std::size_t n, ByteView& v) {
    if (!ok()) return false;
    // Comparing with remaining() instead of computing pos_ + n keeps a huge n from overflowing the
    // check.
    if (remaining() < n) return fail(Error(kTruncated));
    v = in_.subspan(pos_, n);
    pos_ += n;
    return true;
}

bool Reader::u8(std::uint8_t& v) {
    ByteView b;
    if (!take(1, b)) return false;
    v = b[0];
    return true;
}

bool Reader::u16(std::uint16_t& v) {
    ByteView b;
    if (!take(2, b)) return false;
    v = static_cast<std::uint16_t>((b[0] << 8) | b[1]);
    return true;
}

bool Reader::u32(std::uint32_t& v) {
    ByteView b;
    if (!take(4, b)) return false;
    v = (std::uint32_t{b[0]} << 24) | (std::uint32_t{b[1]} << 16) | (std::uint32_t{b[2]} << 8) | b[3];
    return true;
}

bool Reader::u64(std::uint64_t& v) {
    ByteView b;
    if (!take(8, b)) return false;
    std::uint64_t x = 0;
    for (auto c : b) x = (x << 8) | c;
    v = x;
    return true;
}

bool Reader::varint(std::size_t& n) {
    if (!ok()) return false;
    if (empty()) return fail(Error(kTruncated));
    std::uint8_t first = in_[pos_];
    // The top two bits are an exponent: 00, 01 and 10 mean 1, 2 and 4 bytes, and 11 would mean 8.
    std::size_t len = std::size_t{1} << (first >> 6);
    if (len == 8) return fail(Error(kReservedVarint));
    ByteView b;
    if (!take(len, b)) return false;
    // For 0x41 0x00, len is 2, the masked first byte is 1 and the result is 256. Two bytes must
    // hold at least 2^6 and four at least 2^14, so 0x40 0x3f (63) is refused.
    std::size_t x = b[0] & 0x3f;
    for (std::size_t i = 1; i < len; ++i) x = (x << 8) | b[i];
    // The shortest form is the only valid one.
    if (len > 1 && x < (std::size_t{1} << (8 * (len / 2) - 2))) return fail(Error(kNonMinimalVarint));
    n = x;
    return true;
}

bool Reader::raw(std::size_t n, ByteView& v) { return take(n, v); }

bool Reader::raw(std::size_t n, Bytes& v) {
    ByteView b;
    if (!take(n, b)) return false;
    v.assign(b.begin(), b.end());
    return true;
}

bool Reader::opaque(ByteView& v) {
    std::size_t n = 0;
    if (!varint(n)) return false;
    return take(n, v);
}

bool Reader::opaque(Bytes& v) {
    ByteView b;
    if (!opaque(b)) return false;
    v.assign(b.begin(), b.end());
    return true;
}

Reader Reader::vector() {
    ByteView content;
    // Sharing the root makes this empty reader report the failure too, so a loop testing ok()
    // stops at once.
    if (!opaque(content)) return Reader(ByteView{}, root_);
    return Reader(content, root_);
}

}  // namespace tv::mls::codec
