/*
 * Implements HPKE base mode on X25519 and the labelled KDF. A sender goes from seal_base() through
 * a fresh ephemeral key pair, encap_with() and key_schedule() to an HpkeContext; a receiver goes
 * from open_base() through decap() to the same key_schedule(). The two contexts match only if both
 * sides feed in the same enc, recipient public key and info. Secrets derived along the way are
 * wiped once the next value has been computed from them.
 */
#include "mls/crypto/hpke_x25519.hpp"

#include "common/random.hpp"
#include "mls/crypto/hpke_labels.hpp"
#include "mls/crypto/openssl_primitives.hpp"

namespace tv::mls::crypto {

namespace {
constexpr std::size_t kNsecret = 32;  // DHKEM(X25519, HKDF-SHA256)
constexpr std::size_t kNsk = 32;
constexpr std::uint8_t kModeBase = 0x00;

// Built on first use and then shared. The KEM steps use this id while key_schedule() uses
// hpke_suite_id(), which keeps their KDF outputs apart.
const Bytes& kem_id_bytes() {
    static const Bytes id = kem_suite_id(0x0020);
    return id;
}
}  // namespace

// Turns the raw Diffie-Hellman result into the shared secret; kem_context ties that secret to the
// public keys of this exchange.
Result<Bytes> HpkeX25519::extract_and_expand(ByteView dh, ByteView kem_context) const {
    auto prk = hpke_labeled_extract(suite_, kem_id_bytes(), {}, "eae_prk", dh);
    if (!prk) return prk;
    auto shared = hpke_labeled_expand(suite_, kem_id_bytes(), *prk, "shared_secret", kem_context, kNsecret);
    // Wiped before the caller looks at the result, so a failed expand clears it as well.
    secure_wipe(*prk);
    return shared;
}

Result<KeyPair> HpkeX25519::derive_key_pair(ByteView ikm) const {
    TV_TRY(prk, hpke_labeled_extract(suite_, kem_id_bytes(), {}, "dkp_prk", ikm));
    // From here errors are checked by hand, because an early return through TV_TRY would skip the
    // wipe of prk.
    auto sk = hpke_labeled_expand(suite_, kem_id_bytes(), *prk, "sk", {}, kNsk);
    secure_wipe(*prk);
    if (!sk) return std::unexpected(sk.error());
    auto pk = ossl::x25519_public(*sk);
    if (!pk) {
        secure_wipe(*sk);
        return std::unexpected(pk.error());
    }
    return KeyPair{std::move(*sk), std::move(*pk)};
}

Result<KeyPair> HpkeX25519::generate_key_pair() const {
    TV_TRY(ikm, random_bytes(kNsk));
    // Going through derive_key_pair() means the random bytes are only input material, never the
    // private key itself.
    auto kp = derive_key_pair(*ikm);
    secure_wipe(*ikm);
    return kp;
}

Result<Bytes> HpkeX25519::public_key(ByteView private_key) const { return ossl::x25519_public(private_key); }

Result<Bytes> HpkeX25519::encap_with(ByteView recipient_public, const KeyPair& ephemeral, Bytes& shared_secret) const {
    TV_TRY(dh, ossl::x25519_derive(ephemeral.private_key, recipient_public));
    // The order is ephemeral public key, then recipient public key. decap() must build the same
    // bytes or the two secrets differ.
    Bytes kem_context = ephemeral.public_key;
    kem_context.insert(kem_context.end(), recipient_public.begin(), recipient_public.end());
    auto ss = extract_and_expand(*dh, kem_context);
    secure_wipe(*dh);
    if (!ss) return std::unexpected(ss.error());
    // Written only on success; the caller then owns the secret and has to wipe it.
    shared_secret = std::move(*ss);
    // For this KEM, enc is simply the ephemeral public key.
    return ephemeral.public_key;
}

Result<Bytes> HpkeX25519::decap(ByteView enc, ByteView recipient_private, ByteView recipient_public) const {
    // The mirror of encap_with(): the recipient's private key with enc gives the same dh as the
    // ephemeral private key with the recipient's public key.
    TV_TRY(dh, ossl::x25519_derive(recipient_private, enc));
    Bytes kem_context(enc.begin(), enc.end());
    kem_context.insert(kem_context.end(), recipient_public.begin(), recipient_public.end());
    auto ss = extract_and_expand(*dh, kem_context);
    secure_wipe(*dh);
    return ss;
}

Result<HpkeContext> HpkeX25519::key_schedule(ByteView shared_secret, ByteView info) const {
    const Bytes suite_id = hpke_suite_id(suite_);
    // Base mode: psk and psk_id are empty.
    TV_TRY(psk_id_hash, hpke_labeled_extract(suite_, suite_id, {}, "psk_id_hash", {}));
    TV_TRY(info_hash, hpke_labeled_extract(suite_, suite_id, {}, "info_hash", info));
    // The context is the mode byte and the two hashes, 1 + 32 + 32 = 65 bytes with SHA-256, and
    // goes into each of the three expands below.
    Bytes context;
    context.reserve(1 + psk_id_hash->size() + info_hash->size());
    context.push_back(kModeBase);
    context.insert(context.end(), psk_id_hash->begin(), psk_id_hash->end());
    context.insert(context.end(), info_hash->begin(), info_hash->end());

    // The shared secret is passed as the salt, and the empty psk as the input key material.
    TV_TRY(secret, hpke_labeled_extract(suite_, suite_id, shared_secret, "secret", {}));
    // All three outputs are computed before any is checked, so secret is wiped in one place and a
    // partial failure can wipe whichever outputs did succeed.
    auto key = hpke_labeled_expand(suite_, suite_id, *secret, "key", context, suite_.aead_key_size());
    auto nonce = hpke_labeled_expand(suite_, suite_id, *secret, "base_nonce", context, suite_.aead_nonce_size());
    auto exporter = hpke_labeled_expand(suite_, suite_id, *secret, "exp", context, suite_.hash_size());
    secure_wipe(*secret);
    if (!key || !nonce || !exporter) {
        if (key) secure_wipe(*key);
        if (nonce) secure_wipe(*nonce);
        if (exporter) secure_wipe(*exporter);
        return fail("hpke: key schedule failed");
    }
    return HpkeContext(suite_, std::move(*key), std::move(*nonce), std::move(*exporter));
}

Result<HpkeSenderSetup> HpkeX25519::setup_base_s_with(ByteView recipient_public, ByteView info,
                                                      const KeyPair& ephemeral) const {
    Bytes shared;
    TV_TRY(enc, encap_with(recipient_public, ephemeral, shared));
    auto ctx = key_schedule(shared, info);
    secure_wipe(shared);
    if (!ctx) return std::unexpected(ctx.error());
    return HpkeSenderSetup{std::move(*enc), std::move(*ctx)};
}

Result<HpkeSenderSetup> HpkeX25519::setup_base_s(ByteView recipient_public, ByteView info) const {
    TV_TRY(eph, generate_key_pair());
    // The result is held until the ephemeral key is wiped, whether or not the setup succeeded.
    auto setup = setup_base_s_with(recipient_public, info, *eph);
    eph->wipe();
    return setup;
}

Result<HpkeContext> HpkeX25519::setup_base_r(ByteView enc, ByteView recipient_private, ByteView info) const {
    // decap() needs the recipient's public key for kem_context, so it is recomputed from the
    // private key.
    TV_TRY(pk, public_key(recipient_private));
    TV_TRY(shared, decap(enc, recipient_private, *pk));
    auto ctx = key_schedule(*shared, info);
    secure_wipe(*shared);
    return ctx;
}

Result<HpkeCiphertext> HpkeX25519::seal_base(ByteView recipient_public, ByteView info, ByteView aad,
                                             ByteView plaintext) const {
    // Each call sets up its own context, so the message is sealed at sequence number 0 and the
    // context is then dropped.
    TV_TRY(setup, setup_base_s(recipient_public, info));
    TV_TRY(ct, setup->context.seal(aad, plaintext));
    return HpkeCiphertext{std::move(setup->enc), std::move(*ct)};
}

Result<Bytes> HpkeX25519::open_base(ByteView enc, ByteView recipient_private, ByteView info, ByteView aad,
                                    ByteView ciphertext) const {
    TV_TRY(ctx, setup_base_r(enc, recipient_private, info));
    // A new context starts at sequence number 0, which matches seal_base().
    return ctx->open(aad, ciphertext);
}

}  // namespace tv::mls::crypto
