#pragma once
// OpenSSL 3 EVP building blocks for the suite implementations. The algorithm
// objects are fetched once per process and kept.
#include <cstdint>

#include "common/bytes.hpp"
#include "common/error.hpp"
#include "mls/crypto/types.hpp"

namespace tv::mls::crypto::ossl {

Result<Bytes> sha256(ByteView data);
Result<Bytes> hmac_sha256(ByteView key, ByteView data);
// HKDF (RFC 5869) over HMAC-SHA256.
Result<Bytes> hkdf_sha256_extract(ByteView salt, ByteView ikm);
Result<Bytes> hkdf_sha256_expand(ByteView prk, ByteView info, std::size_t length);

Result<Bytes> aes128gcm_seal(ByteView key, ByteView nonce, ByteView aad, ByteView plaintext);
Result<Bytes> aes128gcm_open(ByteView key, ByteView nonce, ByteView aad, ByteView ciphertext);

Result<Bytes> ed25519_public(ByteView seed);
Result<Bytes> ed25519_sign(ByteView seed, ByteView message);
bool ed25519_verify(ByteView public_key, ByteView message, ByteView signature);

Result<Bytes> x25519_public(ByteView private_key);
// A fresh random key pair.
Result<KeyPair> x25519_generate();
// Key agreement with a fresh ephemeral key, whose public key goes to
// `ephemeral_public`: one key generation and one agreement, nothing else.
Result<Bytes> x25519_derive_ephemeral(ByteView peer_public, Bytes& ephemeral_public);
// Key agreement with a private key whose public key the caller already
// has. Fails when the result is all zeros (a low-order peer key).
Result<Bytes> x25519_derive(ByteView private_key, ByteView own_public, ByteView peer_public);

}  // namespace tv::mls::crypto::ossl
