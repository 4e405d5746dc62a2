// Cipher suite 1: MLS_128_DHKEMX25519_AES128GCM_SHA256_Ed25519.
#include "common/random.hpp"
#include "mls/crypto/cipher_suite.hpp"
#include "mls/crypto/hpke_x25519.hpp"
#include "mls/crypto/openssl_primitives.hpp"

namespace tv::mls::crypto {

namespace {

// Binds the CipherSuite interface to the OpenSSL functions, mostly by plain forwarding, so size
// checks and error texts come from there. It also owns the HPKE object, which refers back to this
// suite; that member holds a once_flag, so a suite cannot be copied and the reference cannot end
// up pointing at another instance.
class Suite1 final : public CipherSuite {
public:
    Suite1() : hpke_(*this, /*HKDF-SHA256*/ 0x0001, /*AES-128-GCM*/ 0x0001) {}

    std::uint16_t id() const override { return kSuiteX25519Aes128GcmSha256Ed25519; }
    std::size_t hash_size() const override { return 32; }
    // This and the nonce size must match what aes128gcm_seal and aes128gcm_open accept, as they
    // reject other sizes.
    std::size_t aead_key_size() const override { return 16; }
    std::size_t aead_nonce_size() const override { return 12; }
    std::size_t aead_tag_size() const override { return 16; }

    Result<Bytes> hash(ByteView data) const override { return ossl::sha256(data); }
    Result<Bytes> mac(ByteView key, ByteView data) const override { return ossl::hmac_sha256(key, data); }
    Result<Bytes> kdf_extract(ByteView salt, ByteView ikm) const override {
        return ossl::hkdf_sha256_extract(salt, ikm);
    }
    Result<Bytes> kdf_expand(ByteView prk, ByteView info, std::size_t length) const override {
        return ossl::hkdf_sha256_expand(prk, info, length);
    }
    Result<Bytes> aead_seal(ByteView key, ByteView nonce, ByteView aad, ByteView plaintext) const override {
        return ossl::aes128gcm_seal(key, nonce, aad, plaintext);
    }
    Result<Bytes> aead_open(ByteView key, ByteView nonce, ByteView aad, ByteView ciphertext) const override {
        return ossl::aes128gcm_open(key, nonce, aad, ciphertext);
    }

    Result<KeyPair> signature_key_from_private(ByteView private_key) const override {
        TV_TRY(pub, ossl::ed25519_public(private_key));
        // The pair gets its own copy of the seed, so the caller may wipe or free its buffer
        // afterwards.
        return KeyPair{Bytes(private_key.begin(), private_key.end()), std::move(*pub)};
    }
    Result<KeyPair> signature_generate() const override {
        TV_TRY(seed, random_bytes(32));
        auto kp = signature_key_from_private(*seed);
        // Runs whether or not the derivation worked; on success `kp` already holds its own copy.
        secure_wipe(*seed);
        return kp;
    }
    Result<Bytes> sign(ByteView private_key, ByteView message) const override {
        return ossl::ed25519_sign(private_key, message);
    }
    bool verify(ByteView public_key, ByteView message, ByteView signature) const override {
        return ossl::ed25519_verify(public_key, message, signature);
    }

    const Hpke& hpke() const override { return hpke_; }

private:
    HpkeX25519 hpke_;
};

}  // namespace

const CipherSuite* cipher_suite(std::uint16_t id) {
    // Built on first use and kept until the program ends, so callers may store the pointer but
    // must not delete it. Unknown ids give nullptr, which callers have to check.
    static const Suite1 suite1;
    if (id == kSuiteX25519Aes128GcmSha256Ed25519) return &suite1;
    return nullptr;
}

}  // namespace tv::mls::crypto
