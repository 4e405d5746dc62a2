#pragma once
// AES-256-GCM for one media file: the key schedule is set up once, then every
// chunk is sealed or opened in place with one AEAD call on the same context.
#include <openssl/types.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "common/error.hpp"
#include "common/bytes.hpp"

namespace tv::agent::media {

inline constexpr std::size_t kKeySize = 32;
inline constexpr std::size_t kTagSize = 16;
inline constexpr std::size_t kNoncePrefixSize = 7;

using NoncePrefix = std::array<std::uint8_t, kNoncePrefixSize>;
using ChunkNonce = std::array<std::uint8_t, 12>;

// prefix || counter (32-bit big-endian) || last flag. The flag makes a file
// cut at a chunk boundary fail: its new final chunk was sealed as "not last".
ChunkNonce chunk_nonce(const NoncePrefix& prefix, std::uint32_t counter, bool last);

class ChunkCipher {
public:
    enum class Direction { seal, open };

    // `key` must be kKeySize bytes; the context keeps its own (wiped) copy.
    static Result<ChunkCipher> create(ByteView key, Direction direction);

    ChunkCipher(ChunkCipher&& other) noexcept : ctx_(other.ctx_), direction_(other.direction_) { other.ctx_ = nullptr; }
    ChunkCipher& operator=(ChunkCipher&&) = delete;
    ChunkCipher(const ChunkCipher&) = delete;
    ChunkCipher& operator=(const ChunkCipher&) = delete;
    ~ChunkCipher();

    // Encrypts buffer[0, n) in place and stores the tag at buffer[n, n + kTagSize).
    Status seal(std::span<std::uint8_t> buffer, std::size_t n, const ChunkNonce& nonce);
    // Decrypts `stored` (ciphertext || tag, at least kTagSize bytes) in place;
    // gives the plaintext length. The plaintext must not be used on failure.
    Result<std::size_t> open(std::span<std::uint8_t> stored, const ChunkNonce& nonce);

private:
    ChunkCipher(EVP_CIPHER_CTX* ctx, Direction direction) : ctx_(ctx), direction_(direction) {}
    EVP_CIPHER_CTX* ctx_;
    Direction direction_;
};

}  // namespace tv::agent::media
