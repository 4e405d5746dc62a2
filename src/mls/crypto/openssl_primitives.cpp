/*
 * Implements SHA-256, HMAC, HKDF, AES-128-GCM, Ed25519 and X25519 on OpenSSL's EVP interface,
 * reporting failure through Result, or as plain false when verifying. HKDF is layered on the HMAC,
 * which runs on the shared digest object. OpenSSL objects sit in unique_ptr aliases, so early
 * returns release them. Some state outlives a call: the fetched algorithms and the last Ed25519
 * key are shared by the whole process, while the X25519 contexts belong to one thread each.
 */
#include "mls/crypto/openssl_primitives.hpp"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <mutex>

namespace tv::mls::crypto::ossl {

namespace {

constexpr std::size_t kSha256Size = 32;
constexpr std::size_t kGcmTagSize = 16;

// The static is initialised once, even with several threads arriving together. A failed fetch
// leaves null for the rest of the process, so users of the pointer check it.
const EVP_MD* md_sha256() {
    static EVP_MD* md = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    return md;
}

const EVP_CIPHER* cipher_aes128gcm() {
    static EVP_CIPHER* c = EVP_CIPHER_fetch(nullptr, "AES-128-GCM", nullptr);
    return c;
}

struct CipherCtxFree {
    void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
struct PkeyFree {
    void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct PkeyCtxFree {
    void operator()(EVP_PKEY_CTX* p) const { EVP_PKEY_CTX_free(p); }
};
struct MdCtxFree {
    void operator()(EVP_MD_CTX* p) const { EVP_MD_CTX_free(p); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;
using PkeyCtx = std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree>;
using MdCtx = std::unique_ptr<EVP_MD_CTX, MdCtxFree>;

// Reads a key whose raw public form is 32 bytes, which holds for both Ed25519 and X25519. The text
// in `what` only prefixes the error.
Result<Bytes> raw_public(EVP_PKEY* key, const char* what) {
    Bytes pub(32);
    std::size_t len = pub.size();
    if (EVP_PKEY_get_raw_public_key(key, pub.data(), &len) != 1 || len != pub.size())
        return fail(std::string(what) + ": cannot read the public key");
    return pub;
}

}  // namespace

Result<Bytes> sha256(ByteView data) {
    Bytes out(kSha256Size);
    unsigned int len = 0;
    if (md_sha256() == nullptr || EVP_Digest(data.data(), data.size(), out.data(), &len, md_sha256(), nullptr) != 1)
        return fail("sha256: digest failed");
    return out;
}

// HMAC (RFC 2104) over the SHA-256 digest already fetched: fetching
// OpenSSL's MAC algorithms costs a short run more than all of its HMACs.
Result<Bytes> hmac_sha256(ByteView key, ByteView data) {
    constexpr std::size_t kBlock = 64;
    std::uint8_t k0[kBlock] = {};  // the key, hashed first when longer than a block
    std::uint8_t pad[kBlock];
    std::uint8_t inner[kSha256Size];
    Bytes out(kSha256Size);
    const EVP_MD* md = md_sha256();
    MdCtx ctx(EVP_MD_CTX_new());
    bool ok = md != nullptr && ctx != nullptr;
    // A 100-byte key is replaced by its 32-byte digest and the other 32 bytes of k0 stay zero; a
    // key of exactly 64 bytes is copied as it is. An empty key skips both branches, which also
    // avoids a memcpy from a possibly null pointer.
    if (ok && key.size() > kBlock) {
        ok = EVP_Digest(key.data(), key.size(), k0, nullptr, md, nullptr) == 1;
    } else if (ok && !key.empty()) {
        std::memcpy(k0, key.data(), key.size());
    }
    // Computes SHA-256((k0 ^ mask) || msg). Initialising again resets the context, so one context
    // serves both passes.
    const auto pass = [&](std::uint8_t mask, const std::uint8_t* msg, std::size_t n, std::uint8_t* digest) {
        for (std::size_t i = 0; i < kBlock; ++i) pad[i] = k0[i] ^ mask;
        return EVP_DigestInit_ex2(ctx.get(), md, nullptr) == 1 && EVP_DigestUpdate(ctx.get(), pad, kBlock) == 1 &&
               (n == 0 || EVP_DigestUpdate(ctx.get(), msg, n) == 1) &&
               EVP_DigestFinal_ex(ctx.get(), digest, nullptr) == 1;
    };
    // The outer pass hashes the inner digest, so the order is fixed; the short circuit skips
    // everything after the first failure.
    ok = ok && pass(0x36, data.data(), data.size(), inner) && pass(0x5c, inner, sizeof inner, out.data());
    // Reached on success and failure alike, because errors up to here are only recorded in `ok`.
    // All three buffers depend on the key.
    secure_wipe(k0, sizeof k0);
    secure_wipe(pad, sizeof pad);
    secure_wipe(inner, sizeof inner);
    if (!ok) {
        secure_wipe(out);
        return fail("hmac-sha256: failed");
    }
    return out;
}

Result<Bytes> hkdf_sha256_extract(ByteView salt, ByteView ikm) {
    // An absent salt is HashLen zero bytes, which HMAC treats exactly like
    // an empty key.
    return hmac_sha256(salt, ikm);
}

Result<Bytes> hkdf_sha256_expand(ByteView prk, ByteView info, std::size_t length) {
    // The block counter is a single byte starting at 1, which limits the output to 255 * 32 = 8160
    // bytes.
    if (length > 255 * kSha256Size) return fail("hkdf-sha256: output too long");
    Bytes out;
    // Room for one extra block, since the loop appends whole blocks. Without the reserve, a
    // growing vector would free old buffers that still hold key material.
    out.reserve(length + kSha256Size);
    Bytes block;  // T(i-1) || info || i
    block.reserve(kSha256Size + info.size() + 1);
    Bytes t;
    // For length 40 the loop runs twice and gives 64 bytes, of which the last 24 are cut off
    // below. At 8160 bytes the counter wraps to 0 after block 255, but the size test ends the loop
    // first. Length 0 runs no round and returns empty output.
    for (std::uint8_t i = 1; out.size() < length; ++i) {
        block.assign(t.begin(), t.end());
        block.insert(block.end(), info.begin(), info.end());
        block.push_back(i);
        // The previous block has just been copied into `block`. It is wiped now because the move
        // assignment below would release its buffer uncleared.
        secure_wipe(t);
        auto next = hmac_sha256(prk, block);
        if (!next) {
            secure_wipe(block);
            secure_wipe(out);
            return next;
        }
        t = std::move(*next);
        out.insert(out.end(), t.begin(), t.end());
    }
    secure_wipe(block);
    secure_wipe(t);
    // Must come before the resize, which shortens the vector without clearing the surplus bytes.
    secure_wipe(out.data() + length, out.size() - length);
    out.resize(length);
    return out;
}

// Returns the ciphertext followed by the 16-byte tag, so 5 bytes of plaintext give 21 bytes. The
// caller must not use a nonce twice under one key, as GCM loses both secrecy and authenticity
// then.
Result<Bytes> aes128gcm_seal(ByteView key, ByteView nonce, ByteView aad, ByteView plaintext) {
    if (key.size() != 16 || nonce.size() != 12) return fail("aes-128-gcm: wrong key or nonce size");
    CipherCtx ctx(EVP_CIPHER_CTX_new());
    if (!ctx || cipher_aes128gcm() == nullptr ||
        EVP_EncryptInit_ex2(ctx.get(), cipher_aes128gcm(), key.data(), nonce.data(), nullptr) != 1)
        return fail("aes-128-gcm: cannot start encryption");
    Bytes out(plaintext.size() + kGcmTagSize);
    int len = 0;
    // A null output pointer tells OpenSSL that the input is associated data. It has to go in
    // before any plaintext.
    if (!aad.empty() && EVP_EncryptUpdate(ctx.get(), nullptr, &len, aad.data(), static_cast<int>(aad.size())) != 1)
        return fail("aes-128-gcm: aad rejected");
    int total = 0;
    if (!plaintext.empty()) {
        if (EVP_EncryptUpdate(ctx.get(), out.data(), &len, plaintext.data(), static_cast<int>(plaintext.size())) != 1)
            return fail("aes-128-gcm: encryption failed");
        total = len;
    }
    if (EVP_EncryptFinal_ex(ctx.get(), out.data() + total, &len) != 1) return fail("aes-128-gcm: encryption failed");
    total += len;
    // The tag exists only once the final call has run. GCM does not pad, so `total` equals the
    // plaintext size here and the tag fills the last 16 bytes.
    if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kGcmTagSize, out.data() + total) != 1)
        return fail("aes-128-gcm: no tag");
    return out;
}

Result<Bytes> aes128gcm_open(ByteView key, ByteView nonce, ByteView aad, ByteView ciphertext) {
    if (key.size() != 16 || nonce.size() != 12) return fail("aes-128-gcm: wrong key or nonce size");
    // Exactly 16 bytes is valid input: a tag alone, which opens to an empty plaintext.
    if (ciphertext.size() < kGcmTagSize) return fail("aes-128-gcm: ciphertext shorter than the tag");
    CipherCtx ctx(EVP_CIPHER_CTX_new());
    if (!ctx || cipher_aes128gcm() == nullptr ||
        EVP_DecryptInit_ex2(ctx.get(), cipher_aes128gcm(), key.data(), nonce.data(), nullptr) != 1)
        return fail("aes-128-gcm: cannot start decryption");
    std::size_t body = ciphertext.size() - kGcmTagSize;
    Bytes out(body);
    int len = 0;
    if (!aad.empty() && EVP_DecryptUpdate(ctx.get(), nullptr, &len, aad.data(), static_cast<int>(aad.size())) != 1)
        return fail("aes-128-gcm: aad rejected");
    int total = 0;
    if (body > 0) {
        // The bytes written here are not yet authenticated and must not leave the function before
        // the final call succeeds.
        if (EVP_DecryptUpdate(ctx.get(), out.data(), &len, ciphertext.data(), static_cast<int>(body)) != 1)
            return fail("aes-128-gcm: decryption failed");
        total = len;
    }
    // OpenSSL wants a writable tag buffer.
    std::uint8_t tag[kGcmTagSize];
    std::copy(ciphertext.begin() + static_cast<std::ptrdiff_t>(body), ciphertext.end(), tag);
    // The tag has to be set before the final call, which compares it. On a mismatch the decrypted
    // bytes are wiped, so the caller gets an error and no plaintext.
    if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kGcmTagSize, tag) != 1 ||
        EVP_DecryptFinal_ex(ctx.get(), out.data() + total, &len) != 1) {
        secure_wipe(out);
        return fail("aes-128-gcm: authentication failed");
    }
    return out;
}

namespace {

// Importing an Ed25519 private key derives its public key, which costs
// about as much as a signature, and a run signs many times with one key
// (each key package twice). So the key imported last is kept until another
// one is imported or the program ends; freeing it wipes it.
class LastEd25519Key {
public:
    LastEd25519Key() = default;
    LastEd25519Key(const LastEd25519Key&) = delete;
    LastEd25519Key& operator=(const LastEd25519Key&) = delete;
    ~LastEd25519Key() { secure_wipe(seed_.data(), seed_.size()); }

    // The key of `seed` (32 bytes), a reference of the caller's own.
    Pkey get(ByteView seed) {
        // Held across the comparison, the replacement and the reference count, so no other thread
        // can swap the key in between.
        std::lock_guard lock(mu_);
        // The key is tested first because seed_ says nothing until an import has succeeded. After
        // a failed import key_ is null, so the same seed is tried again next time. The comparison
        // is constant-time because both sides are secret.
        if (!key_ || !equal_ct(seed, seed_)) {
            key_.reset(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed.data(), seed.size()));
            // Writes into a 32-byte array, so the seed must not be longer; both callers check its
            // size before they get here.
            std::copy(seed.begin(), seed.end(), seed_.begin());
            if (!key_) return nullptr;
        }
        // The extra reference belongs to the returned pointer. The caller can go on using its key
        // after another thread has replaced the cached one.
        return EVP_PKEY_up_ref(key_.get()) == 1 ? Pkey(key_.get()) : nullptr;
    }

private:
    std::mutex mu_;
    std::array<std::uint8_t, 32> seed_{};
    Pkey key_;
};

Pkey ed25519_key(ByteView seed) {
    static LastEd25519Key last;
    return last.get(seed);
}

}  // namespace

Result<Bytes> ed25519_public(ByteView seed) {
    if (seed.size() != 32) return fail("ed25519: private key is not 32 bytes");
    Pkey key = ed25519_key(seed);
    if (!key) return fail("ed25519: private key rejected");
    return raw_public(key.get(), "ed25519");
}

Result<Bytes> ed25519_sign(ByteView seed, ByteView message) {
    if (seed.size() != 32) return fail("ed25519: private key is not 32 bytes");
    Pkey key = ed25519_key(seed);
    MdCtx ctx(EVP_MD_CTX_new());
    // No digest is named because Ed25519 does its own hashing; the message is then signed in one
    // call, not in pieces.
    if (!key || !ctx || EVP_DigestSignInit_ex(ctx.get(), nullptr, nullptr, nullptr, nullptr, key.get(), nullptr) != 1)
        return fail("ed25519: cannot start signing");
    Bytes sig(64);
    std::size_t len = sig.size();
    if (EVP_DigestSign(ctx.get(), sig.data(), &len, message.data(), message.size()) != 1 || len != 64)
        return fail("ed25519: signing failed");
    return sig;
}

// Wrong sizes, a key that cannot be imported, an OpenSSL error and a bad signature all give false,
// so callers cannot tell them apart.
bool ed25519_verify(ByteView public_key, ByteView message, ByteView signature) {
    if (public_key.size() != 32 || signature.size() != 64) return false;
    Pkey key(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, public_key.data(), public_key.size()));
    MdCtx ctx(EVP_MD_CTX_new());
    if (!key || !ctx || EVP_DigestVerifyInit_ex(ctx.get(), nullptr, nullptr, nullptr, nullptr, key.get(), nullptr) != 1)
        return false;
    return EVP_DigestVerify(ctx.get(), signature.data(), signature.size(), message.data(), message.size()) == 1;
}

Result<Bytes> x25519_public(ByteView private_key) {
    if (private_key.size() != 32) return fail("x25519: private key is not 32 bytes");
    Pkey key(EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, private_key.data(), private_key.size()));
    if (!key) return fail("x25519: private key rejected");
    return raw_public(key.get(), "x25519");
}

namespace {

// Borrows `priv` and leaves its release to the caller. A null `priv` is reported as an error,
// which lets x25519_derive pass on its key without a check.
Result<Bytes> x25519_agree(EVP_PKEY* priv, ByteView peer_public) {
    Pkey peer(EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, peer_public.data(), peer_public.size()));
    if (!priv || !peer) return fail("x25519: key rejected");
    PkeyCtx ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, priv, nullptr));
    if (!ctx || EVP_PKEY_derive_init(ctx.get()) != 1 || EVP_PKEY_derive_set_peer(ctx.get(), peer.get()) != 1)
        return fail("x25519: cannot start key agreement");
    Bytes out(32);
    std::size_t len = out.size();
    if (EVP_PKEY_derive(ctx.get(), out.data(), &len) != 1 || len != 32) {
        secure_wipe(out);
        return fail("x25519: key agreement failed");
    }
    static const std::uint8_t kZero[32] = {};
    // CRYPTO_memcmp takes the same time wherever the bytes differ, so the test reveals nothing
    // about the shared secret.
    if (CRYPTO_memcmp(out.data(), kZero, 32) == 0) {
        return fail("x25519: key agreement gave the all-zero value");
    }
    return out;
}

Pkey x25519_new_key() {
    // One initialised context per thread saves the setup on later calls and needs no lock. If
    // setup fails it stays null, and every later call on that thread returns null.
    thread_local PkeyCtx gen = [] {
        PkeyCtx c(EVP_PKEY_CTX_new_from_name(nullptr, "X25519", nullptr));
        if (c && EVP_PKEY_keygen_init(c.get()) != 1) c.reset();
        return c;
    }();
    EVP_PKEY* raw = nullptr;
    if (!gen || EVP_PKEY_keygen(gen.get(), &raw) != 1) return nullptr;
    return Pkey(raw);
}

// A private key made together with its public key: made from the private
// key alone, OpenSSL computes the public key again, a scalar
// multiplication as costly as the key agreement itself.
Pkey x25519_key_pair(ByteView private_key, ByteView public_key) {
    thread_local PkeyCtx ctx = [] {
        PkeyCtx c(EVP_PKEY_CTX_new_from_name(nullptr, "X25519", nullptr));
        if (c && EVP_PKEY_fromdata_init(c.get()) != 1) c.reset();
        return c;
    }();
    if (!ctx) return nullptr;
    // The parameters point at the caller's buffers, which must live until the import below
    // returns. The const_cast is needed because OSSL_PARAM holds plain pointers, though the import
    // only reads them. The two halves must belong together.
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_octet_string(OSSL_PKEY_PARAM_PRIV_KEY, const_cast<std::uint8_t*>(private_key.data()),
                                          private_key.size()),
        OSSL_PARAM_construct_octet_string(OSSL_PKEY_PARAM_PUB_KEY, const_cast<std::uint8_t*>(public_key.data()),
                                          public_key.size()),
        OSSL_PARAM_construct_end()};
    EVP_PKEY* key = nullptr;
    if (EVP_PKEY_fromdata(ctx.get(), &key, EVP_PKEY_KEYPAIR, params) != 1) return nullptr;
    return Pkey(key);
}

}  // namespace

Result<KeyPair> x25519_generate() {
    Pkey key = x25519_new_key();
    if (!key) return fail("x25519: cannot generate a key");
    Bytes priv(32);
    std::size_t len = priv.size();
    if (EVP_PKEY_get_raw_private_key(key.get(), priv.data(), &len) != 1 || len != priv.size()) {
        secure_wipe(priv);
        return fail("x25519: cannot read the private key");
    }
    auto pub = raw_public(key.get(), "x25519");
    if (!pub) {
        secure_wipe(priv);
        // The error is wrapped again because `pub` is a Result<Bytes> while this function returns
        // a Result<KeyPair>.
        return std::unexpected(pub.error());
    }
    return KeyPair{std::move(priv), std::move(*pub)};
}

// The ephemeral private key is never copied out of its OpenSSL object and is released on return,
// so the agreement cannot be repeated later.
Result<Bytes> x25519_derive_ephemeral(ByteView peer_public, Bytes& ephemeral_public) {
    if (peer_public.size() != 32) return fail("x25519: key is not 32 bytes");
    Pkey eph = x25519_new_key();
    if (!eph) return fail("x25519: cannot generate a key");
    TV_TRY(pub, raw_public(eph.get(), "x25519"));
    TV_TRY(dh, x25519_agree(eph.get(), peer_public));
    // Assigned after the agreement has succeeded, so on failure the caller's buffer keeps its old
    // content.
    ephemeral_public = std::move(*pub);
    return std::move(*dh);
}

// `own_public` must be the public half of `private_key`; it is imported alongside it, not
// computed.
Result<Bytes> x25519_derive(ByteView private_key, ByteView own_public, ByteView peer_public) {
    if (private_key.size() != 32 || own_public.size() != 32 || peer_public.size() != 32)
        return fail("x25519: key is not 32 bytes");
    Pkey priv = x25519_key_pair(private_key, own_public);
    return x25519_agree(priv.get(), peer_public);
}

}  // namespace tv::mls::crypto::ossl
