#pragma once
// Standard base64 (RFC 4648 section 4, "+" and "/", "=" padding), strictly
// decoded: padding must be the canonical one and the unused low bits of the
// last symbol must be zero.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "common/bytes.hpp"
#include "common/error.hpp"

namespace tv::base64 {

std::string encode(ByteView data);
// Appends the encoding of `data` to `out`, written in place: a large value
// (a state on its way into a JSON text) is encoded once, not copied after.
void append(std::string& out, ByteView data);
inline std::size_t encoded_size(std::size_t n) { return (n + 2) / 3 * 4; }

// The error text describes the fault (position and kind), never the input.
Result<Bytes> decode(std::string_view text);
// The bytes when `text` is canonical base64, decoded in one pass into a
// buffer of the exact size; nothing otherwise, without saying why (decode
// says it). decode takes this path first.
std::optional<Bytes> decode_canonical(std::string_view text);
// As decode, after dropping CR and LF characters (PEM-style line breaks).
Result<Bytes> decode_ignoring_newlines(std::string_view text);

// The code doing the bulk of append and decode_canonical: portable code, or
// AVX2 vector code where the processor has it (chosen at run time, the
// default). Both give the same bytes and refuse the same texts; tests run
// each one the processor has.
enum class Kernel { portable, avx2 };
bool kernel_available(Kernel kernel);
void append(std::string& out, ByteView data, Kernel kernel);
std::optional<Bytes> decode_canonical(std::string_view text, Kernel kernel);

}  // namespace tv::base64
