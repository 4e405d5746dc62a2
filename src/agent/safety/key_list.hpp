#pragma once
// One user's device keys as hash input: sorted, without duplicates, each
// behind its 16-bit big-endian length, so the same set always gives the
// same bytes whatever order or repetition it arrived in.
#include <cstddef>
#include <vector>

#include "common/bytes.hpp"

namespace tv::agent::safety {

inline constexpr std::size_t kMaxKeyLength = 65535;

// A key longer than kMaxKeyLength cannot be described by the 16-bit length.
// No device produces such a key (device keys are a few dozen bytes), and the
// operation has no way to refuse, so it stands in as its SHA-512 digest
// (64 bytes) before sorting. Truncating it, or writing its length modulo
// 65536, would let two different lists serialise to the same bytes; the
// digest only collides with a real 64-byte key that is its SHA-512 image,
// which nobody can construct for a key they did not choose.
Bytes serialise_key_list(const std::vector<Bytes>& keys);

}  // namespace tv::agent::safety
