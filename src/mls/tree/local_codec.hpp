#pragma once
// TODO(mls): stand-in for the shared wire codec (src/mls/codec) until it lands
// on the `mls` branch; switch over and delete this file then.
//
// TLS presentation language as MLS uses it (RFC 9420 §2.1): big-endian
// integers and vectors prefixed by a variable-length length (1, 2 or 4 bytes,
// the two top bits naming the size, minimal encoding required).
#include <cstdint>

#include "common/bytes.hpp"
#include "common/error.hpp"

namespace tv::mls::local {

class Writer {
public:
    void u8(std::uint8_t v) { out_.push_back(v); }
    void u16(std::uint16_t v);
    void u32(std::uint32_t v);
    void u64(std::uint64_t v);
    void varint(std::size_t n);
    void raw(ByteView b) { out_.insert(out_.end(), b.begin(), b.end()); }
    // opaque data<V>
    void opaque(ByteView b) {
        varint(b.size());
        raw(b);
    }
    const Bytes& bytes() const { return out_; }
    Bytes take() { return std::move(out_); }

private:
    Bytes out_;
};

// Reads fields in order. A short or malformed input makes the reader fail;
// later reads then return zeros/empty views, so a decoder checks ok() once at
// the end instead of after every field.
class Reader {
public:
    explicit Reader(ByteView data) : data_(data) {}
    std::uint8_t u8();
    std::uint16_t u16();
    std::uint32_t u32();
    std::uint64_t u64();
    std::size_t varint();
    ByteView raw(std::size_t n);
    ByteView opaque() { return raw(varint()); }
    // Views of the body of a vector<V>, to be read by a nested Reader.
    Reader vector() { return Reader(opaque()); }

    bool ok() const { return ok_; }
    bool done() const { return ok_ && pos_ == data_.size(); }
    std::size_t pos() const { return pos_; }
    ByteView consumed_since(std::size_t start) const { return data_.subspan(start, pos_ - start); }
    void set_failed() { ok_ = false; }

private:
    ByteView data_;
    std::size_t pos_ = 0;
    bool ok_ = true;
};

inline constexpr Sentinel kDecodeError{"mls: malformed encoding"};

}  // namespace tv::mls::local
