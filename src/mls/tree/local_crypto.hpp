#pragma once
// TODO(mls): stand-in for the shared crypto provider, HPKE and MLS label
// helpers (src/mls/crypto) until they land on the `mls` branch; switch over
// and delete this file then.
//
// Cipher suite 1 only: MLS_128_DHKEMX25519_AES128GCM_SHA256_Ed25519.
#include <cstdint>
#include <string_view>

#include "common/bytes.hpp"
#include "common/error.hpp"

namespace tv::mls::local {

inline constexpr std::uint16_t kCipherSuite = 1;
inline constexpr std::size_t kHashLen = 32;      // KDF.Nh
inline constexpr std::size_t kAeadKeyLen = 16;   // AEAD.Nk
inline constexpr std::size_t kAeadNonceLen = 12; // AEAD.Nn

Bytes hash(ByteView data);
Bytes mac(ByteView key, ByteView data);
Bytes extract(ByteView salt, ByteView ikm);
Bytes expand(ByteView prk, ByteView info, std::size_t len);

// RFC 9420 §8 label helpers ("MLS 1.0 " is prepended to every label).
Bytes expand_with_label(ByteView secret, std::string_view label, ByteView context, std::size_t len);
Bytes derive_secret(ByteView secret, std::string_view label);
Bytes derive_tree_secret(ByteView secret, std::string_view label, std::uint32_t generation, std::size_t len);

struct KeyPair {
    Bytes priv;
    Bytes pub;
    KeyPair() = default;
    KeyPair(KeyPair&&) = default;
    KeyPair& operator=(KeyPair&&) = default;
    ~KeyPair() { secure_wipe(priv); }
};

// KEM.DeriveKeyPair of DHKEM(X25519, HKDF-SHA256).
Result<KeyPair> derive_key_pair(ByteView ikm);
Result<Bytes> hpke_public_from_private(ByteView priv);

struct HpkeCiphertext {
    Bytes kem_output;
    Bytes ciphertext;
};
// EncryptWithLabel / DecryptWithLabel: HPKE base mode with info =
// EncryptContext{label, context} and empty aad.
Result<HpkeCiphertext> encrypt_with_label(ByteView pub, std::string_view label, ByteView context, ByteView plaintext);
Result<Bytes> decrypt_with_label(ByteView priv, std::string_view label, ByteView context, ByteView kem_output,
                                 ByteView ciphertext);

// SignWithLabel / VerifyWithLabel over Ed25519.
Result<Bytes> sign_with_label(ByteView priv, std::string_view label, ByteView content);
bool verify_with_label(ByteView pub, std::string_view label, ByteView content, ByteView signature);
Result<Bytes> signature_public_from_private(ByteView priv);

}  // namespace tv::mls::local
