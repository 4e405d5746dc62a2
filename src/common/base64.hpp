#pragma once
// Standard base64 (RFC 4648 section 4, "+" and "/", "=" padding), strictly
// decoded: padding must be the canonical one and the unused low bits of the
// last symbol must be zero.
#include <string>
#include <string_view>

#include "common/bytes.hpp"
#include "common/error.hpp"

namespace tv::base64 {

std::string encode(ByteView data);
// The error text describes the fault (position and kind), never the input.
Result<Bytes> decode(std::string_view text);
// As decode, after dropping CR and LF characters (PEM-style line breaks).
Result<Bytes> decode_ignoring_newlines(std::string_view text);

}  // namespace tv::base64
