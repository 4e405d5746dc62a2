#pragma once
// The 16-byte file header: "TVM1", alg, chunk size (u32 big-endian), nonce prefix.
#include <array>
#include <cstdint>
#include <span>

#include "common/error.hpp"
#include "agent/media/chunk_cipher.hpp"

namespace tv::agent::media {

inline constexpr std::size_t kHeaderSize = 16;
inline constexpr std::uint8_t kAlgAes256GcmChunked = 1;

struct MediaHeader {
    std::uint32_t chunk_size = 0;
    NoncePrefix nonce_prefix{};
};

std::array<std::uint8_t, kHeaderSize> encode_header(const MediaHeader& header);

// `gathered` is whatever the file offered, up to kHeaderSize bytes. Checks
// run in a fixed order (length, magic, alg, chunk size) so a file with
// several faults always reports the same one.
Result<MediaHeader> parse_header(std::span<const std::uint8_t> gathered);

}  // namespace tv::agent::media
