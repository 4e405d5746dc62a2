#pragma once
// The device's signing key: an Ed25519 key pair kept in the keystore under
//   "SignatureKeyPair" {"value":[public key bytes]} 0x00 0x01
// with the value
//   {"private":[32-byte seed],"public":[32 bytes],"signature_scheme":"ED25519"}
// A blob may hold several (one per identity the device has had); operations
// name theirs by public key.
#include <array>
#include <cstdint>

#include "common/bytes.hpp"
#include "common/error.hpp"
#include "mls/storage.hpp"

namespace tv::agent {

inline constexpr std::size_t kEd25519KeySize = 32;

class SignerKeyPair {
public:
    SignerKeyPair(const std::array<std::uint8_t, kEd25519KeySize>& seed,
                  const std::array<std::uint8_t, kEd25519KeySize>& public_key)
        : seed_(seed), public_key_(public_key) {}
    SignerKeyPair(const SignerKeyPair&) = default;
    SignerKeyPair& operator=(const SignerKeyPair&) = default;
    ~SignerKeyPair() { secure_wipe(seed_.data(), seed_.size()); }

    // The Ed25519 private key in its 32-byte seed form (RFC 8032).
    ByteView seed() const { return seed_; }
    ByteView public_key() const { return public_key_; }

private:
    std::array<std::uint8_t, kEd25519KeySize> seed_;
    std::array<std::uint8_t, kEd25519KeySize> public_key_;
};

// A fresh key pair from the system's secure random source.
Result<SignerKeyPair> generate_signer();

// The keystore key for the signer whose public key is `public_key`, whatever
// its length (a wrong length simply names no entry).
Bytes signer_storage_key(ByteView public_key);
// The keystore value of `signer`.
Bytes signer_record(const SignerKeyPair& signer);
// Reads a keystore value back; checks the scheme, the key sizes and that the
// seed really yields the stored public key.
Result<SignerKeyPair> parse_signer_record(ByteView record);

void store_signer(mls::Storage& storage, const SignerKeyPair& signer);

// The signer for `public_key`: kSignerNotFound when there is no entry; a
// keystore error when the entry is unreadable or belongs to another key.
Result<SignerKeyPair> load_signer(const mls::Storage& storage, ByteView public_key);

}  // namespace tv::agent
