#pragma once
// The 30-byte fingerprint of one serialised key list and its 30 digits.
#include <array>
#include <cstdint>
#include <string>

#include "common/bytes.hpp"

namespace tv::agent::safety {

inline constexpr std::size_t kFingerprintSize = 30;
inline constexpr int kFingerprintIterations = 5200;
inline constexpr std::uint8_t kSafetyNumberVersion = 0x01;

using Fingerprint = std::array<std::uint8_t, kFingerprintSize>;

// H = SHA-512(0x01 || S), then 5200 times H = SHA-512(H || S); first 30 bytes.
// The iterations make searching for a key list with a chosen fingerprint costly.
Fingerprint fingerprint(ByteView serialised_list);

// Five decimal digits, leading zeros kept, of `value` modulo 100000.
std::string chunk_digits(std::uint64_t value);

// Six 5-byte big-endian chunks, five digits each.
std::string fingerprint_digits(const Fingerprint& fp);

}  // namespace tv::agent::safety
