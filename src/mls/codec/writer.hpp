#pragma once
// Encoder for the TLS presentation language as RFC 9420 section 2.1 uses it:
// big-endian integers and vectors behind a variable-length size (1, 2 or 4
// bytes, the top two bits giving the length of the size field).
//
// Writing never allocates more than the output buffer itself. Failures (a
// vector longer than 2^30 - 1 bytes) are sticky: the writer keeps going and
// finish() reports the first failure.
#include <cstdint>
#include <optional>
#include <string>

#include "common/bytes.hpp"
#include "common/error.hpp"

namespace tv::mls::codec {

inline constexpr std::size_t kMaxVarint = (std::size_t{1} << 30) - 1;

// Size of the variable-length prefix for `n`, 0 when `n` cannot be encoded.
std::size_t varint_size(std::size_t n);

class Writer {
public:
    Writer() = default;
    explicit Writer(std::size_t reserve) { out_.reserve(reserve); }

    void u8(std::uint8_t v) { out_.push_back(v); }
    void u16(std::uint16_t v);
    void u32(std::uint32_t v);
    void u64(std::uint64_t v);
    void varint(std::size_t n);
    // Bytes without a size prefix (fixed-size fields).
    void raw(ByteView b) { out_.insert(out_.end(), b.begin(), b.end()); }
    // opaque data<V>
    void opaque(ByteView b);
    void opaque(std::string_view s) { opaque(as_bytes(s)); }

    // A vector whose content is written by `fill(*this)`; the size prefix is
    // put in front once the content's length is known.
    template <class F>
    void vector(F&& fill) {
        std::size_t start = begin_vector();
        fill(*this);
        end_vector(start);
    }
    std::size_t begin_vector() { return out_.size(); }
    void end_vector(std::size_t start);

    // optional<T>: a presence byte, then the value.
    template <class T, class F>
    void optional(const std::optional<T>& v, F&& write_value) {
        u8(v ? 1 : 0);
        if (v) write_value(*this, *v);
    }

    bool ok() const { return !failed_; }
    const Bytes& bytes() const { return out_; }
    std::size_t size() const { return out_.size(); }
    // The encoding, or the first failure.
    Result<Bytes> finish() &&;

private:
    Bytes out_;
    bool failed_ = false;
};

}  // namespace tv::mls::codec
