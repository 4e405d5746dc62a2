#pragma once
// Decoder for the TLS presentation language (RFC 9420 section 2.1). Vector
// sizes must be minimally encoded and must not use the reserved 0b11 prefix.
//
// Failures are sticky and shared by a reader and the sub-readers it hands
// out for vectors: after the first failure every read returns false and
// leaves its output untouched, and status() of the outermost reader reports
// that first failure. Readers borrow the input; they never copy it except
// into the values they return.
#include <cstdint>
#include <optional>
#include <vector>

#include "common/bytes.hpp"
#include "common/error.hpp"

namespace tv::mls::codec {

class Reader {
public:
    explicit Reader(ByteView in) : in_(in), root_(this) {}
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;

    bool u8(std::uint8_t& v);
    bool u16(std::uint16_t& v);
    bool u32(std::uint32_t& v);
    bool u64(std::uint64_t& v);
    bool varint(std::size_t& n);
    // `n` bytes without a size prefix.
    bool raw(std::size_t n, ByteView& v);
    bool raw(std::size_t n, Bytes& v);
    // opaque data<V>
    bool opaque(ByteView& v);
    bool opaque(Bytes& v);

    // A reader over the content of the vector that starts here; this reader
    // moves past it. On failure the sub-reader is empty and failed.
    Reader vector();

    // Reads every element of a vector with `read_one(Reader&)` (which returns
    // false on failure) until the content is used up.
    template <class F>
    bool vector_each(F&& read_one) {
        Reader sub = vector();
        while (sub.ok() && !sub.empty()) {
            std::size_t before = sub.pos_;
            if (!read_one(sub)) {
                if (ok()) fail(Error(kElementFailed));
                return false;
            }
            if (sub.pos_ == before) return fail(Error(kElementFailed));  // would never end
        }
        return ok();
    }

    // optional<T>: reads the presence byte, then the value with
    // `read_value(Reader&, T&)` when present.
    template <class T, class F>
    bool optional(std::optional<T>& v, F&& read_value) {
        std::uint8_t present = 0;
        if (!u8(present)) return false;
        if (present == 0) {
            v.reset();
            return true;
        }
        if (present != 1) return fail(Error(kBadOptionalRef));
        T value{};
        if (!read_value(*this, value)) return false;
        v = std::move(value);
        return ok();
    }

    bool ok() const { return !root_->error_; }
    bool empty() const { return pos_ == in_.size(); }
    std::size_t remaining() const { return in_.size() - pos_; }
    std::size_t position() const { return pos_; }
    // The bytes read so far by this reader (for signatures over the exact
    // encoding received).
    ByteView consumed() const { return in_.first(pos_); }
    ByteView rest() const { return in_.subspan(pos_); }

    // Records a failure (the first one wins) and returns false.
    bool fail(Error e);
    // The first failure, if any.
    Status status() const;
    // status(), and fails when input is left over.
    Status finish();

private:
    static const Sentinel& kElementFailed;
    static const Sentinel& kBadOptionalRef;
    Reader(ByteView in, Reader* root) : in_(in), root_(root) {}
    bool take(std::size_t n, ByteView& v);

    ByteView in_;
    std::size_t pos_ = 0;
    Reader* root_;
    std::optional<Error> error_;  // only used on the root
};

// Decodes one value that must use all of `in`.
template <class T, class F>
Result<T> decode_exact(ByteView in, F&& read_value) {
    Reader r(in);
    T value{};
    read_value(r, value);
    TV_TRY_STATUS(r.finish());
    return value;
}

}  // namespace tv::mls::codec
