/*
 * Encrypts and authenticates byte blobs with AES-256-GCM through OpenSSL's EVP interface. seal and
 * unseal handle a complete file that starts with the magic, while seal_append and unseal_section
 * handle one run of nonce, ciphertext and tag and leave the framing to the caller. Both sides must
 * use the same key and associated data, since the output records neither. Calls share no state:
 * each makes its own cipher context, and each sealing draws a new nonce.
 */
#include "host/features/mls/keystore/seal.hpp"

#include <openssl/evp.h>

#include <memory>

#include "common/random.hpp"

namespace tv::host::keystore {
namespace {

constexpr std::size_t kNonceBytes = 12;
constexpr std::size_t kTagBytes = 16;
static_assert(kSealOverhead == kNonceBytes + kTagBytes);
// EVP takes lengths as int, so sizes are bounded before the narrowing casts; a larger size_t could
// turn negative there.
constexpr std::size_t kMaxPlaintext = static_cast<std::size_t>(INT32_MAX) - 64;

using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

CipherCtx new_ctx() { return CipherCtx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free); }

}  // namespace

bool looks_sealed(ByteView data) {
    return data.size() >= kSealMagic.size() && std::equal(kSealMagic.begin(), kSealMagic.end(), data.begin());
}

Status seal_append(Bytes& out, ByteView key, ByteView associated, std::initializer_list<ByteView> parts) {
    if (key.size() != kSealKeyBytes) return fail("seal: wrong key length");
    std::size_t total = 0;
    for (const auto& p : parts) total += p.size();
    if (total > kMaxPlaintext || associated.size() > kMaxPlaintext) return fail("seal: blob too large");
    const std::size_t start = out.size();
    // The whole run is sized at once, because nonce and body point into this buffer and another
    // resize could move it. With 4 bytes already in out and parts of 100 and 20 bytes, the new
    // size is 4 + 12 + 120 + 16 = 152. For the same reason the parts must not be views into out.
    out.resize(start + kNonceBytes + total + kTagBytes);
    std::uint8_t* nonce = out.data() + start;
    // Two messages under one key must not share a nonce, or GCM loses both secrecy and
    // authenticity.
    if (auto st = random_fill(std::span(nonce, kNonceBytes)); !st) {
        out.resize(start);
        return fail(st.error());
    }
    std::uint8_t* body = nonce + kNonceBytes;

    auto ctx = new_ctx();
    int len = 0;
    // The cipher comes first, then the nonce length, then key and nonce. An update with a null
    // output buffer feeds associated data, which the tag covers.
    bool ok = ctx && EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
              EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceBytes, nullptr) == 1 &&
              EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, key.data(), nonce) == 1 &&
              EVP_EncryptUpdate(ctx.get(), nullptr, &len, associated.data(), static_cast<int>(associated.size())) == 1;
    std::size_t written = 0;
    for (const auto& p : parts) {
        if (!ok || p.empty()) continue;
        ok = EVP_EncryptUpdate(ctx.get(), body + written, &len, p.data(), static_cast<int>(p.size())) == 1;
        written += static_cast<std::size_t>(len);
    }
    // The tag exists only after the final step, and it goes right behind the ciphertext.
    ok = ok && EVP_EncryptFinal_ex(ctx.get(), body + written, &len) == 1 &&
         EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagBytes, body + total) == 1;
    if (!ok) {
        out.resize(start);
        return fail("seal: encryption failed");
    }
    return {};
}

Result<Bytes> unseal_section(ByteView key, ByteView associated, ByteView section) {
    if (key.size() != kSealKeyBytes) return fail("unseal: wrong key length");
    // Exactly 28 bytes is valid: the sealed form of an empty plaintext.
    if (section.size() < kNonceBytes + kTagBytes) return fail("sealed keystore file is truncated");
    const std::uint8_t* nonce = section.data();
    const std::uint8_t* body = nonce + kNonceBytes;
    const std::size_t body_len = section.size() - kNonceBytes - kTagBytes;
    if (body_len > kMaxPlaintext) return fail("sealed keystore file is too large");
    Bytes out(body_len);

    auto ctx = new_ctx();
    int len = 0;
    // The expected tag has to be set before the final step, which compares it.
    if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceBytes, nullptr) != 1 ||
        EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, key.data(), nonce) != 1 ||
        EVP_DecryptUpdate(ctx.get(), nullptr, &len, associated.data(), static_cast<int>(associated.size())) != 1 ||
        EVP_DecryptUpdate(ctx.get(), out.data(), &len, body, static_cast<int>(body_len)) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagBytes,
                            const_cast<std::uint8_t*>(body + body_len)) != 1 ||
        EVP_DecryptFinal_ex(ctx.get(), out.data() + len, &len) != 1) {
        // Whatever was decrypted before the tag check failed is not released.
        secure_wipe(out);
        return fail("sealed keystore file cannot be opened (damaged, or sealed under another key)");
    }
    return out;
}

Result<Bytes> seal(ByteView key, ByteView plaintext) {
    Bytes out(kSealMagic.begin(), kSealMagic.end());
    out.reserve(kSealMagic.size() + kSealOverhead + plaintext.size());
    // The magic doubles as the associated data.
    if (auto st = seal_append(out, key, as_bytes(kSealMagic), {plaintext}); !st) return fail(st.error());
    return out;
}

Result<Bytes> unseal(ByteView key, ByteView sealed) {
    if (key.size() != kSealKeyBytes) return fail("unseal: wrong key length");
    if (!looks_sealed(sealed)) return fail("not a sealed keystore file");
    return unseal_section(key, as_bytes(kSealMagic), sealed.subspan(kSealMagic.size()));
}

}  // namespace tv::host::keystore
