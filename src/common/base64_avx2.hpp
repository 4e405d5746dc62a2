#pragma once
// The bulk of base64, 24 bytes (32 symbols) per step with AVX2,
// for processors that have it (asked at run time). Only whole blocks: the
// caller does the rest, tails and padding included, with the portable code.
#include <cstddef>
#include <cstdint>

namespace tv::base64::avx2 {

// Whether this processor (and this build) can run the functions below.
bool supported();

// Encodes whole blocks of 24 bytes of `in` (n bytes in all) into 32 symbols
// each at `out`, leaving at least four bytes unread; returns how many bytes
// it read (a multiple of 24).
std::size_t encode_blocks(const std::uint8_t* in, std::size_t n, char* out);

// Decodes whole blocks of 32 symbols of `in` (`groups` groups of four
// symbols in all) into 24 bytes each at `out`, writing nothing beyond them;
// returns how many groups it read (a multiple of eight). Clears `valid` when
// any of them is not one of the 64 symbols (padding included).
std::size_t decode_blocks(const unsigned char* in, std::size_t groups, std::uint8_t* out, bool& valid);

}  // namespace tv::base64::avx2
