/*
 * Provides hashing, key derivation, HPKE encryption and Ed25519 signatures for a single cipher
 * suite on top of OpenSSL's EVP interface. HMAC is the base: extract and expand build HKDF from
 * it, the labelled helpers bind each output to its purpose, and the HPKE functions combine these
 * with an X25519 agreement and AES-128-GCM. Encryption and decryption share the steps from the key
 * agreement to the AEAD key, so both ends derive the same key only if they pass the same label,
 * context and public keys.
 */
#include "mls/tree/local_crypto.hpp"

#include <openssl/core_names.h>
#include <openssl/evp.h>

#include <memory>

#include "common/random.hpp"
#include "mls/tree/local_codec.hpp"

namespace tv::mls::local {
namespace {

// These deleters let unique_ptr release OpenSSL objects on every return path, early failures
// included.
struct PkeyFree {
    void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct PkeyCtxFree {
    void operator()(EVP_PKEY_CTX* p) const { EVP_PKEY_CTX_free(p); }
};
struct MdCtxFree {
    void operator()(EVP_MD_CTX* p) const { EVP_MD_CTX_free(p); }
};
struct MacCtxFree {
    void operator()(EVP_MAC_CTX* p) const { EVP_MAC_CTX_free(p); }
};
struct CipherCtxFree {
    void operator()(EVP_CIPHER_CTX* p) const { EVP_CIPHER_CTX_free(p); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;

// Algorithms are fetched once; per-call work is then only the context.
const EVP_MD* sha256() {
    // Initialisation of a local static runs once even with several threads calling, and the
    // fetched object is then kept until the process ends.
    static EVP_MD* md = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    return md;
}
const EVP_CIPHER* aes128gcm() {
    static EVP_CIPHER* c = EVP_CIPHER_fetch(nullptr, "AES-128-GCM", nullptr);
    return c;
}
const EVP_MAC_CTX* hmac_template() {
    // The template has its digest set but no key. Callers get it as const and duplicate it, so it
    // stays unkeyed.
    static EVP_MAC_CTX* t = [] {
        EVP_MAC* m = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
        EVP_MAC_CTX* ctx = EVP_MAC_CTX_new(m);
        // The context holds its own reference to the algorithm, so the fetched handle can be
        // released here.
        EVP_MAC_free(m);
        char digest[] = "SHA256";
        // A size of 0 makes OpenSSL measure the string itself.
        OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
                               OSSL_PARAM_construct_end()};
        EVP_MAC_CTX_set_params(ctx, params);
        return ctx;
    }();
    return t;
}

// An empty view may carry a null pointer, which EVP_MAC_init would take as no key given; this
// supplies a valid address to go with the length 0.
const std::uint8_t kEmpty[1] = {0};
const std::uint8_t* ptr(ByteView b) { return b.empty() ? kEmpty : b.data(); }

// HPKE suite identifiers for DHKEM(X25519, HKDF-SHA256), HKDF-SHA256, AES-128-GCM.
constexpr std::uint8_t kKemSuite[] = {'K', 'E', 'M', 0x00, 0x20};
constexpr std::uint8_t kHpkeSuite[] = {'H', 'P', 'K', 'E', 0x00, 0x20, 0x00, 0x01, 0x00, 0x01};

// Puts version, suite and label in front of ikm, so the same input under another label or suite
// gives an unrelated result.
Bytes labeled_extract(ByteView suite, ByteView salt, std::string_view label, ByteView ikm) {
    Writer w;
    w.raw(as_bytes("HPKE-v1"));
    w.raw(suite);
    w.raw(as_bytes(label));
    w.raw(ikm);
    Bytes r = extract(salt, w.bytes());
    // Takes the buffer out of the writer because it contains a copy of ikm that has to be wiped.
    Bytes in = w.take();
    secure_wipe(in);
    return r;
}

// The length is part of the hashed info (32 goes in as 0x00 0x20), so a request for another length
// changes the whole output, not just where it is cut.
Bytes labeled_expand(ByteView suite, ByteView prk, std::string_view label, ByteView info, std::size_t len) {
    Writer w;
    w.u16(static_cast<std::uint16_t>(len));
    w.raw(as_bytes("HPKE-v1"));
    w.raw(suite);
    w.raw(as_bytes(label));
    w.raw(info);
    return expand(prk, w.bytes(), len);
}

Result<Pkey> x25519_private(ByteView priv) {
    // OpenSSL returns null for a key that is not 32 bytes long, so the length needs no check of
    // its own.
    Pkey k(EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, priv.data(), priv.size()));
    if (!k) return fail("mls: bad HPKE private key");
    return k;
}

Result<Bytes> dh(ByteView priv, ByteView pub) {
    auto sk = x25519_private(priv);
    if (!sk) return fail(sk.error());
    Pkey pk(EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, pub.data(), pub.size()));
    if (!pk) return fail("mls: bad HPKE public key");
    std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree> ctx(EVP_PKEY_CTX_new(sk->get(), nullptr));
    Bytes out(32);
    std::size_t len = out.size();
    if (!ctx || EVP_PKEY_derive_init(ctx.get()) != 1 || EVP_PKEY_derive_set_peer(ctx.get(), pk.get()) != 1 ||
        EVP_PKEY_derive(ctx.get(), out.data(), &len) != 1 || len != 32) {
        return fail("mls: HPKE key agreement failed");
    }
    return out;
}

// DHKEM ExtractAndExpand.
Bytes kem_shared_secret(ByteView dh_out, ByteView enc, ByteView pk_r) {
    // Ties the secret to both public keys. Sender and recipient must join them in this order, the
    // ephemeral key first.
    Bytes kem_context(enc.begin(), enc.end());
    kem_context.insert(kem_context.end(), pk_r.begin(), pk_r.end());
    Bytes prk = labeled_extract(kKemSuite, {}, "eae_prk", dh_out);
    Bytes ss = labeled_expand(kKemSuite, prk, "shared_secret", kem_context, 32);
    secure_wipe(prk);
    return ss;
}

// Base-mode key schedule: key and base nonce (sequence number 0 is the only
// one MLS uses per context).
void hpke_key_schedule(ByteView shared_secret, ByteView info, Bytes& key, Bytes& nonce) {
    Bytes psk_id_hash = labeled_extract(kHpkeSuite, {}, "psk_id_hash", {});
    Bytes info_hash = labeled_extract(kHpkeSuite, {}, "info_hash", info);
    // The leading 0x00 is the mode byte for base mode; with the two 32-byte hashes the context
    // comes to 65 bytes.
    Bytes context{0x00};
    context.insert(context.end(), psk_id_hash.begin(), psk_id_hash.end());
    context.insert(context.end(), info_hash.begin(), info_hash.end());
    // Here the shared secret is the salt and the key material is empty, because base mode has no
    // pre-shared key.
    Bytes secret = labeled_extract(kHpkeSuite, shared_secret, "secret", {});
    key = labeled_expand(kHpkeSuite, secret, "key", context, kAeadKeyLen);
    nonce = labeled_expand(kHpkeSuite, secret, "base_nonce", context, kAeadNonceLen);
    secure_wipe(secret);
}

Bytes encrypt_context(std::string_view label, ByteView context) {
    Writer w;
    // The prefix "MLS 1.0 " is 8 bytes long and counts towards the label's length, so a
    // 5-character label is written with length 13.
    w.varint(8 + label.size());
    w.raw(as_bytes("MLS 1.0 "));
    w.raw(as_bytes(label));
    w.opaque(context);
    return w.take();
}

Result<Bytes> aead_seal(ByteView key, ByteView nonce, ByteView pt) {
    std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree> ctx(EVP_CIPHER_CTX_new());
    // Ciphertext comes first and the 16-byte tag last, the layout aead_open() splits again. GCM
    // does not pad, so 20 bytes of plaintext give 36.
    Bytes out(pt.size() + 16);
    int len = 0;
    // No lengths are passed for key and nonce: OpenSSL reads 16 and 12 bytes, so the views must be
    // at least that long.
    if (!ctx || EVP_EncryptInit_ex2(ctx.get(), aes128gcm(), key.data(), nonce.data(), nullptr) != 1 ||
        EVP_EncryptUpdate(ctx.get(), out.data(), &len, ptr(pt), static_cast<int>(pt.size())) != 1 ||
        EVP_EncryptFinal_ex(ctx.get(), out.data() + len, &len) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, 16, out.data() + pt.size()) != 1) {
        return fail("mls: encryption failed");
    }
    return out;
}

Result<Bytes> aead_open(ByteView key, ByteView nonce, ByteView ct) {
    // Anything shorter cannot hold a tag, and the subtraction below would wrap.
    if (ct.size() < 16) return fail("mls: decryption failed");
    std::size_t n = ct.size() - 16;
    std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree> ctx(EVP_CIPHER_CTX_new());
    Bytes out(n);
    int len = 0;
    Bytes tag(ct.end() - 16, ct.end());
    if (!ctx || EVP_DecryptInit_ex2(ctx.get(), aes128gcm(), key.data(), nonce.data(), nullptr) != 1 ||
        EVP_DecryptUpdate(ctx.get(), out.data(), &len, ptr(ct), static_cast<int>(n)) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, 16, tag.data()) != 1 ||
        EVP_DecryptFinal_ex(ctx.get(), out.data() + len, &len) != 1) {
        // The plaintext is written to out before the final call compares the tag, so a failed
        // check must not leave it in memory.
        secure_wipe(out);
        return fail("mls: decryption failed");
    }
    return out;
}

// Signed content has the same layout as the HPKE context: prefixed label, then content, each
// behind its length.
Bytes sign_content(std::string_view label, ByteView content) { return encrypt_context(label, content); }

}  // namespace

Bytes hash(ByteView data) {
    Bytes out(kHashLen);
    unsigned len = 0;
    EVP_Digest(ptr(data), data.size(), out.data(), &len, sha256(), nullptr);
    return out;
}

Bytes mac(ByteView key, ByteView data) {
    // Keys a copy, so that one call's key never reaches the shared template.
    std::unique_ptr<EVP_MAC_CTX, MacCtxFree> ctx(EVP_MAC_CTX_dup(hmac_template()));
    Bytes out(kHashLen);
    std::size_t len = 0;
    if (!ctx || EVP_MAC_init(ctx.get(), ptr(key), key.size(), nullptr) != 1 ||
        EVP_MAC_update(ctx.get(), ptr(data), data.size()) != 1 ||
        EVP_MAC_final(ctx.get(), out.data(), &len, out.size()) != 1) {
        out.assign(kHashLen, 0);  // only on allocation failure inside OpenSSL
    }
    return out;
}

Bytes extract(ByteView salt, ByteView ikm) {
    if (salt.empty()) {
        // HKDF defines a missing salt as a hash length of zero bytes.
        const Bytes zero(kHashLen, 0);
        return mac(zero, ikm);
    }
    return mac(salt, ikm);
}

// HKDF-Expand: each block is the MAC of the previous block, info and a counter starting at 1. For
// len 40 it makes two blocks, 64 bytes, and drops the last 24. The one-byte counter allows 255
// blocks, so len may be at most 8160.
Bytes expand(ByteView prk, ByteView info, std::size_t len) {
    Bytes out;
    // The last block overshoots len by less than kHashLen, so out never reallocates and leaves no
    // copy of key material in freed memory.
    out.reserve(len + kHashLen);
    Bytes block;
    Bytes input;
    for (std::uint8_t i = 1; out.size() < len; ++i) {
        input.assign(block.begin(), block.end());
        input.insert(input.end(), info.begin(), info.end());
        input.push_back(i);
        secure_wipe(block);
        block = mac(prk, input);
        out.insert(out.end(), block.begin(), block.end());
    }
    secure_wipe(block);
    secure_wipe(input);
    // The surplus is wiped before the resize, while it is still within the vector.
    secure_wipe(out.data() + len, out.size() - len);
    out.resize(len);
    return out;
}

// Uses secret directly as the HKDF pseudorandom key, without an extract step; length, label and
// context together form the info.
Bytes expand_with_label(ByteView secret, std::string_view label, ByteView context, std::size_t len) {
    Writer w;
    w.u16(static_cast<std::uint16_t>(len));
    w.varint(8 + label.size());
    w.raw(as_bytes("MLS 1.0 "));
    w.raw(as_bytes(label));
    w.opaque(context);
    return expand(secret, w.bytes(), len);
}

Bytes derive_secret(ByteView secret, std::string_view label) { return expand_with_label(secret, label, {}, kHashLen); }

// The generation becomes the context as four big-endian bytes, so each generation under one secret
// gets its own value.
Bytes derive_tree_secret(ByteView secret, std::string_view label, std::uint32_t generation, std::size_t len) {
    Writer w;
    w.u32(generation);
    return expand_with_label(secret, label, w.bytes(), len);
}

Result<Bytes> hpke_public_from_private(ByteView priv) {
    auto k = x25519_private(priv);
    if (!k) return fail(k.error());
    Bytes pub(32);
    std::size_t len = pub.size();
    if (EVP_PKEY_get_raw_public_key(k->get(), pub.data(), &len) != 1) return fail("mls: bad HPKE private key");
    return pub;
}

// Deterministic: the same ikm gives the same pair. X25519 accepts any 32 bytes as a private key,
// so the expanded bytes are used without a retry loop.
Result<KeyPair> derive_key_pair(ByteView ikm) {
    Bytes prk = labeled_extract(kKemSuite, {}, "dkp_prk", ikm);
    KeyPair kp;
    kp.priv = labeled_expand(kKemSuite, prk, "sk", {}, 32);
    secure_wipe(prk);
    auto pub = hpke_public_from_private(kp.priv);
    if (!pub) return fail(pub.error());
    kp.pub = std::move(*pub);
    return kp;
}

Result<HpkeCiphertext> encrypt_with_label(ByteView pub, std::string_view label, ByteView context,
                                          ByteView plaintext) {
    // Each call draws a new ephemeral key and so gets a new AEAD key, which is what allows the
    // nonce for sequence number 0 every time.
    auto ikm = random_bytes(32);
    if (!ikm) return fail(ikm.error());
    auto eph = derive_key_pair(*ikm);
    // Wiped before the result is checked, so the failure path is covered too; ikm alone is enough
    // to rebuild the ephemeral private key.
    secure_wipe(*ikm);
    if (!eph) return fail(eph.error());
    auto dh_out = dh(eph->priv, pub);
    if (!dh_out) return fail(dh_out.error());
    Bytes ss = kem_shared_secret(*dh_out, eph->pub, pub);
    secure_wipe(*dh_out);
    Bytes key, nonce;
    hpke_key_schedule(ss, encrypt_context(label, context), key, nonce);
    secure_wipe(ss);
    auto ct = aead_seal(key, nonce, plaintext);
    secure_wipe(key);
    if (!ct) return fail(ct.error());
    // The recipient needs the ephemeral public key to repeat the key agreement, so it travels as
    // kem_output.
    return HpkeCiphertext{eph->pub, std::move(*ct)};
}

Result<Bytes> decrypt_with_label(ByteView priv, std::string_view label, ByteView context, ByteView kem_output,
                                 ByteView ciphertext) {
    // The KEM context includes the recipient's own public key, which is recomputed here so that
    // callers need to keep only the private one.
    auto pub = hpke_public_from_private(priv);
    if (!pub) return fail(pub.error());
    auto dh_out = dh(priv, kem_output);
    if (!dh_out) return fail(dh_out.error());
    Bytes ss = kem_shared_secret(*dh_out, kem_output, *pub);
    secure_wipe(*dh_out);
    Bytes key, nonce;
    hpke_key_schedule(ss, encrypt_context(label, context), key, nonce);
    secure_wipe(ss);
    // A different label or context yields another key and nonce, so a mismatch shows up here as a
    // failed tag check.
    auto pt = aead_open(key, nonce, ciphertext);
    secure_wipe(key);
    return pt;
}

Result<Bytes> sign_with_label(ByteView priv, std::string_view label, ByteView content) {
    Pkey k(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, priv.data(), priv.size()));
    if (!k) return fail("mls: bad signature private key");
    std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
    Bytes msg = sign_content(label, content);
    Bytes sig(64);
    std::size_t len = sig.size();
    // Ed25519 does its own hashing, so no digest is named and the whole message goes in with one
    // call.
    if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, k.get()) != 1 ||
        EVP_DigestSign(ctx.get(), sig.data(), &len, msg.data(), msg.size()) != 1) {
        return fail("mls: signing failed");
    }
    return sig;
}

// A malformed key, a failure inside OpenSSL and a wrong signature all return false, and the caller
// cannot tell them apart.
bool verify_with_label(ByteView pub, std::string_view label, ByteView content, ByteView signature) {
    Pkey k(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, pub.data(), pub.size()));
    if (!k) return false;
    std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
    Bytes msg = sign_content(label, content);
    return ctx && EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, k.get()) == 1 &&
           EVP_DigestVerify(ctx.get(), ptr(signature), signature.size(), msg.data(), msg.size()) == 1;
}

// The private key is the 32-byte seed, from which OpenSSL computes the public key.
Result<Bytes> signature_public_from_private(ByteView priv) {
    Pkey k(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, priv.data(), priv.size()));
    if (!k) return fail("mls: bad signature private key");
    Bytes pub(32);
    std::size_t len = pub.size();
    if (EVP_PKEY_get_raw_public_key(k.get(), pub.data(), &len) != 1) return fail("mls: bad signature private key");
    return pub;
}

}  // namespace tv::mls::local
