#pragma once
#include <cstdint>

#include "common/bytes.hpp"
#include "common/error.hpp"

namespace tv {

// Fills `out` from the operating system's cryptographic random source.
Status random_fill(std::span<std::uint8_t> out);
Result<Bytes> random_bytes(std::size_t n);
// A uniformly random 64-bit number from the same source.
Result<std::uint64_t> random_u64();

}  // namespace tv
