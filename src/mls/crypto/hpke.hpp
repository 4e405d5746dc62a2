#pragma once
// HPKE (RFC 9180), base mode only, for one KEM/KDF/AEAD combination per
// instance. Suite 1 uses DHKEM(X25519, HKDF-SHA256), HKDF-SHA256 and
// AES-128-GCM.
#include <cstdint>

#include "common/bytes.hpp"
#include "common/error.hpp"
#include "mls/crypto/types.hpp"

namespace tv::mls::crypto {

class CipherSuite;

// An HPKE encryption context (RFC 9180 section 5.2). Seal and open advance
// the sequence number; the key and nonces are wiped on destruction.
class HpkeContext {
public:
    HpkeContext(const CipherSuite& suite, Bytes key, Bytes base_nonce, Bytes exporter_secret);
    ~HpkeContext();
    HpkeContext(HpkeContext&&) noexcept;
    HpkeContext& operator=(HpkeContext&&) = delete;
    HpkeContext(const HpkeContext&) = delete;
    HpkeContext& operator=(const HpkeContext&) = delete;

    Result<Bytes> seal(ByteView aad, ByteView plaintext);
    Result<Bytes> open(ByteView aad, ByteView ciphertext);
    Result<Bytes> export_secret(ByteView exporter_context, std::size_t length) const;

    std::uint64_t sequence_number() const { return seq_; }
    ByteView key() const { return key_; }
    ByteView base_nonce() const { return base_nonce_; }
    ByteView exporter_secret() const { return exporter_secret_; }

private:
    Result<Bytes> nonce() const;
    const CipherSuite* suite_;
    Bytes key_;
    Bytes base_nonce_;
    Bytes exporter_secret_;
    std::uint64_t seq_ = 0;
};

struct HpkeSenderSetup {
    Bytes enc;
    HpkeContext context;
};

class Hpke {
public:
    virtual ~Hpke() = default;

    virtual std::uint16_t kem_id() const = 0;
    virtual std::uint16_t kdf_id() const = 0;
    virtual std::uint16_t aead_id() const = 0;

    // RFC 9180 section 7.1.3 (for X25519: the secret key from the IKM).
    virtual Result<KeyPair> derive_key_pair(ByteView ikm) const = 0;
    virtual Result<KeyPair> generate_key_pair() const = 0;
    // The public key of a serialized private key.
    virtual Result<Bytes> public_key(ByteView private_key) const = 0;

    // Encap with the given ephemeral key pair (deterministic, for tests and
    // vectors) and with a fresh one; Decap (RFC 9180 section 4.1).
    virtual Result<Bytes> encap_with(ByteView recipient_public, const KeyPair& ephemeral,
                                     Bytes& shared_secret) const = 0;
    virtual Result<Bytes> decap(ByteView enc, ByteView recipient_private, ByteView recipient_public) const = 0;

    // KeySchedule for base mode (RFC 9180 section 5.1).
    virtual Result<HpkeContext> key_schedule(ByteView shared_secret, ByteView info) const = 0;

    virtual Result<HpkeSenderSetup> setup_base_s(ByteView recipient_public, ByteView info) const = 0;
    virtual Result<HpkeSenderSetup> setup_base_s_with(ByteView recipient_public, ByteView info,
                                                      const KeyPair& ephemeral) const = 0;
    virtual Result<HpkeContext> setup_base_r(ByteView enc, ByteView recipient_private, ByteView info) const = 0;

    // Single-shot SealBase / OpenBase (RFC 9180 section 6.1).
    virtual Result<HpkeCiphertext> seal_base(ByteView recipient_public, ByteView info, ByteView aad,
                                             ByteView plaintext) const = 0;
    virtual Result<Bytes> open_base(ByteView enc, ByteView recipient_private, ByteView info, ByteView aad,
                                    ByteView ciphertext) const = 0;
};

}  // namespace tv::mls::crypto
