#pragma once
// Byte arrays in the exact spelling the state blob is written in: decimal
// values 0-255 without leading zeros, separated by commas, no white space,
// e.g. "[0,7,255]". Checking that spelling is much cheaper than decoding it,
// so a run checks every value of a blob on load and decodes only those it
// reads.
#include <string_view>

#include "common/bytes.hpp"

namespace tv::agent {

// The length of the compact array at the start of `text` (from its '['
// through its ']'), or 0 when `text` does not start with one. Whatever
// follows the ']' is not looked at.
std::size_t compact_byte_array_length(std::string_view text);

// The bytes of an array that compact_byte_array_length accepted (exactly
// its text, brackets included).
Bytes decode_checked_byte_array(std::string_view text);

}  // namespace tv::agent
