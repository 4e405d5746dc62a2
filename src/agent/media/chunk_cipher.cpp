/*
 * Runs AES-256-GCM through one OpenSSL context per ChunkCipher. create() loads the key; seal() and
 * open() then supply just a nonce for each chunk, so they depend on the key staying in the context
 * between calls. Sealing two chunks with the same nonce under one key would break GCM, which is
 * why chunk_nonce() mixes in the chunk's counter.
 */
#include "agent/media/chunk_cipher.hpp"

#include "agent/media/media_errors.hpp"
#include <openssl/evp.h>

#include <climits>

namespace tv::agent::media {

namespace {
std::unexpected<Error> cipher_failure() { return fail(media_crypto(kCipherUnavailable)); }
}  // namespace

ChunkNonce chunk_nonce(const NoncePrefix& prefix, std::uint32_t counter, bool last) {
    ChunkNonce n{};
    for (std::size_t i = 0; i < prefix.size(); ++i) n[i] = prefix[i];
    // Most significant byte first: counter 258 gives 00 00 01 02 in bytes 7 to 10.
    n[7] = static_cast<std::uint8_t>(counter >> 24);
    n[8] = static_cast<std::uint8_t>(counter >> 16);
    n[9] = static_cast<std::uint8_t>(counter >> 8);
    n[10] = static_cast<std::uint8_t>(counter);
    n[11] = last ? 0x01 : 0x00;
    return n;
}

Result<ChunkCipher> ChunkCipher::create(ByteView key, Direction direction) {
    if (key.size() != kKeySize) return fail(media_crypto(kWrongKeySize));
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    if (ctx == nullptr) return cipher_failure();
    ChunkCipher cipher(ctx, direction);  // frees (and cleanses) ctx on every path from here
    EVP_CIPHER* aes = EVP_CIPHER_fetch(nullptr, "AES-256-GCM", nullptr);
    if (aes == nullptr) return cipher_failure();
    // The nonce is left null here because each chunk brings its own.
    const int ok = direction == Direction::seal ? EVP_EncryptInit_ex(ctx, aes, nullptr, key.data(), nullptr)
                                                : EVP_DecryptInit_ex(ctx, aes, nullptr, key.data(), nullptr);
    EVP_CIPHER_free(aes);  // the context holds its own reference
    if (ok != 1) return cipher_failure();
    return cipher;
}

ChunkCipher::~ChunkCipher() { EVP_CIPHER_CTX_free(ctx_); }

Status ChunkCipher::seal(std::span<std::uint8_t> buffer, std::size_t n,
                                                  const ChunkNonce& nonce) {
    // OpenSSL takes lengths as int. Testing n against INT_MAX first also keeps n + kTagSize from
    // wrapping; 4096 plaintext bytes need a buffer of at least 4112.
    if (direction_ != Direction::seal || n > INT_MAX || buffer.size() < n + kTagSize) return cipher_failure();
    int len = 0;
    // Null cipher and key keep those already loaded; the new nonce starts a fresh message.
    if (EVP_EncryptInit_ex(ctx_, nullptr, nullptr, nullptr, nonce.data()) != 1) return cipher_failure();
    // An empty chunk skips the update but still gets a tag, so an empty file is authenticated too.
    if (n > 0 && EVP_EncryptUpdate(ctx_, buffer.data(), &len, buffer.data(), static_cast<int>(n)) != 1) {
        return cipher_failure();
    }
    // GCM has no padding, so this adds no bytes; it completes the tag, which can be fetched only
    // afterwards.
    if (EVP_EncryptFinal_ex(ctx_, buffer.data() + n, &len) != 1) return cipher_failure();
    if (EVP_CIPHER_CTX_ctrl(ctx_, EVP_CTRL_AEAD_GET_TAG, kTagSize, buffer.data() + n) != 1) return cipher_failure();
    return {};
}

Result<std::size_t> ChunkCipher::open(std::span<std::uint8_t> stored, const ChunkNonce& nonce) {
    // The minimum size is tested before the subtraction, which would otherwise wrap around for a
    // short chunk.
    if (direction_ != Direction::open || stored.size() < kTagSize || stored.size() - kTagSize > INT_MAX) {
        return cipher_failure();
    }
    const std::size_t n = stored.size() - kTagSize;
    int len = 0;
    if (EVP_DecryptInit_ex(ctx_, nullptr, nullptr, nullptr, nonce.data()) != 1) return cipher_failure();
    if (n > 0 && EVP_DecryptUpdate(ctx_, stored.data(), &len, stored.data(), static_cast<int>(n)) != 1) {
        return cipher_failure();
    }
    // The expected tag has to be set before the final call, which compares it. By now the buffer
    // already holds unverified plaintext.
    if (EVP_CIPHER_CTX_ctrl(ctx_, EVP_CTRL_AEAD_SET_TAG, kTagSize, stored.data() + n) != 1) return cipher_failure();
    // A wrong key, altered bytes, a moved chunk or a different last flag all end here, with the
    // same error.
    if (EVP_DecryptFinal_ex(ctx_, stored.data() + n, &len) != 1) {
        return fail(media_crypto(kAuthenticationFailed));
    }
    return n;
}

}  // namespace tv::agent::media
