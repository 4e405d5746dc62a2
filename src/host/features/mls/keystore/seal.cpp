#include "host/features/mls/keystore/seal.hpp"

#include <openssl/evp.h>

#include <memory>

#include "common/random.hpp"

namespace tv::host::keystore {
namespace {

constexpr std::size_t kNonceBytes = 12;
constexpr std::size_t kTagBytes = 16;

using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

CipherCtx new_ctx() { return CipherCtx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free); }

const unsigned char* u8(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }

}  // namespace

bool looks_sealed(ByteView data) {
    return data.size() >= kSealMagic.size() && std::equal(kSealMagic.begin(), kSealMagic.end(), data.begin());
}

Result<Bytes> seal(ByteView key, ByteView plaintext) {
    if (key.size() != kSealKeyBytes) return fail("seal: wrong key length");
    if (plaintext.size() > static_cast<std::size_t>(INT32_MAX) - 64) return fail("seal: blob too large");
    Bytes out(kSealMagic.size() + kNonceBytes + plaintext.size() + kTagBytes);
    std::copy(kSealMagic.begin(), kSealMagic.end(), out.begin());
    std::uint8_t* nonce = out.data() + kSealMagic.size();
    if (auto st = random_fill(std::span(nonce, kNonceBytes)); !st) return fail(st.error());
    std::uint8_t* body = nonce + kNonceBytes;

    auto ctx = new_ctx();
    int len = 0;
    if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceBytes, nullptr) != 1 ||
        EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, key.data(), nonce) != 1 ||
        EVP_EncryptUpdate(ctx.get(), nullptr, &len, u8(kSealMagic), static_cast<int>(kSealMagic.size())) != 1 ||
        EVP_EncryptUpdate(ctx.get(), body, &len, plaintext.data(), static_cast<int>(plaintext.size())) != 1 ||
        EVP_EncryptFinal_ex(ctx.get(), body + len, &len) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagBytes, body + plaintext.size()) != 1) {
        return fail("seal: encryption failed");
    }
    return out;
}

Result<Bytes> unseal(ByteView key, ByteView sealed) {
    if (key.size() != kSealKeyBytes) return fail("unseal: wrong key length");
    if (!looks_sealed(sealed)) return fail("not a sealed keystore file");
    if (sealed.size() < kSealMagic.size() + kNonceBytes + kTagBytes) return fail("sealed keystore file is truncated");
    const std::uint8_t* nonce = sealed.data() + kSealMagic.size();
    const std::uint8_t* body = nonce + kNonceBytes;
    const std::size_t body_len = sealed.size() - kSealMagic.size() - kNonceBytes - kTagBytes;
    if (body_len > static_cast<std::size_t>(INT32_MAX)) return fail("sealed keystore file is too large");
    Bytes out(body_len);

    auto ctx = new_ctx();
    int len = 0;
    if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceBytes, nullptr) != 1 ||
        EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, key.data(), nonce) != 1 ||
        EVP_DecryptUpdate(ctx.get(), nullptr, &len, u8(kSealMagic), static_cast<int>(kSealMagic.size())) != 1 ||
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

}  // namespace tv::host::keystore
