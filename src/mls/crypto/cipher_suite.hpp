#pragma once
// The primitives an MLS cipher suite provides (RFC 9420 section 5.1). Only
// suite 1, MLS_128_DHKEMX25519_AES128GCM_SHA256_Ed25519, is implemented;
// callers reach it through this interface so that another suite is one more
// implementation, not a change to every caller.
//
// Every returned secret is the caller's to wipe (tv::secure_wipe) once used.
// Error texts never contain key material.
#include <cstdint>

#include "common/bytes.hpp"
#include "common/error.hpp"
#include "mls/crypto/hpke.hpp"
#include "mls/crypto/types.hpp"

namespace tv::mls::crypto {

inline constexpr std::uint16_t kSuiteX25519Aes128GcmSha256Ed25519 = 1;

class CipherSuite {
public:
    virtual ~CipherSuite() = default;

    virtual std::uint16_t id() const = 0;
    virtual std::size_t hash_size() const = 0;         // Nh (KDF.Nh, hash output)
    virtual std::size_t aead_key_size() const = 0;     // AEAD.Nk
    virtual std::size_t aead_nonce_size() const = 0;   // AEAD.Nn
    virtual std::size_t aead_tag_size() const = 0;

    virtual Result<Bytes> hash(ByteView data) const = 0;
    virtual Result<Bytes> mac(ByteView key, ByteView data) const = 0;  // HMAC with the suite's hash
    virtual Result<Bytes> kdf_extract(ByteView salt, ByteView ikm) const = 0;
    virtual Result<Bytes> kdf_expand(ByteView prk, ByteView info, std::size_t length) const = 0;

    virtual Result<Bytes> aead_seal(ByteView key, ByteView nonce, ByteView aad, ByteView plaintext) const = 0;
    // Fails (without saying why beyond "authentication failed") when the tag
    // does not match.
    virtual Result<Bytes> aead_open(ByteView key, ByteView nonce, ByteView aad, ByteView ciphertext) const = 0;

    // Signature scheme (Ed25519 for suite 1).
    virtual Result<KeyPair> signature_key_from_private(ByteView private_key) const = 0;
    virtual Result<KeyPair> signature_generate() const = 0;
    virtual Result<Bytes> sign(ByteView private_key, ByteView message) const = 0;
    virtual bool verify(ByteView public_key, ByteView message, ByteView signature) const = 0;

    // HPKE with the suite's KEM, KDF and AEAD (RFC 9180, base mode).
    virtual const Hpke& hpke() const = 0;
};

// The implementation of suite `id`, or nullptr when the suite is not supported.
const CipherSuite* cipher_suite(std::uint16_t id);

}  // namespace tv::mls::crypto
