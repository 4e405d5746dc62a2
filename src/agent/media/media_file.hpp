#pragma once
// The encrypted media file format "TVM1": AES-256-GCM over fixed-size chunks,
// nonce = 7-byte per-file prefix || 32-bit big-endian chunk counter || last flag.
// Both directions stream file to file with at most two chunks in memory.
#include <cstdint>
#include <string>

#include "common/error.hpp"
#include "common/bytes.hpp"

namespace tv::agent::media {

inline constexpr std::uint32_t kDefaultChunkSize = 65536;
inline constexpr std::uint32_t kMinChunkSize = 4096;
inline constexpr std::uint32_t kMaxChunkSize = 1048576;

struct EncryptResult {
    Bytes key;  // 32 bytes
    std::uint8_t alg = 1;
    std::uint32_t chunk_size = 0;
    std::uint64_t plaintext_size = 0;
    std::uint64_t ciphertext_size = 0;  // header included
};

struct DecryptResult {
    std::uint64_t plaintext_size = 0;
};

// 0 means the default; anything else is clamped into [kMinChunkSize, kMaxChunkSize].
std::uint32_t choose_chunk_size(std::uint32_t requested);

// Both operations: paths holding a NUL byte are refused; the input must be
// a regular file and is opened before the output is created, so a refused
// input leaves no output file; the output is 0600 (created or truncated) and
// refused when it is the input itself; on failure a partly written output
// stays where it is and the caller removes it. Errors read "media io:
// <system description>" or "media crypto: <what failed>" (media_errors.hpp).
//
// The key in the result is the only copy; the caller wipes it once it has
// been passed on.
Result<EncryptResult> encrypt_file(const std::string& input_path, const std::string& output_path,
                                   std::uint32_t requested_chunk_size);
// A key that is not 32 bytes is refused before any file is touched.
Result<DecryptResult> decrypt_file(const std::string& input_path, const std::string& output_path, ByteView key);

}  // namespace tv::agent::media
