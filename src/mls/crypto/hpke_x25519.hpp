/*
 * Declares an Hpke implementation with a fixed KEM, whose KDF and AEAD identifiers come from the
 * constructor. Both the full setups and the single-shot calls have a private counterpart with a
 * with_exporter flag, so a caller that never exports can avoid that derivation. The object keeps
 * no keys in its fields: its state is the suite reference, two identifiers and one cached hash.
 */
#pragma once
// HPKE with DHKEM(X25519, HKDF-SHA256) (kem_id 0x0020), base mode, using the
// KDF and AEAD of the owning cipher suite.
#include <mutex>

#include "mls/crypto/hpke.hpp"

namespace tv::mls::crypto {

class HpkeX25519 final : public Hpke {
public:
    // Stores the reference and calls nothing on it. That matters because Suite1 passes *this while
    // it is itself still being constructed.
    HpkeX25519(const CipherSuite& suite, std::uint16_t kdf_id, std::uint16_t aead_id)
        : suite_(suite), kdf_id_(kdf_id), aead_id_(aead_id) {}

    std::uint16_t kem_id() const override { return 0x0020; }
    std::uint16_t kdf_id() const override { return kdf_id_; }
    std::uint16_t aead_id() const override { return aead_id_; }

    Result<KeyPair> derive_key_pair(ByteView ikm) const override;
    Result<KeyPair> generate_key_pair() const override;
    Result<Bytes> public_key(ByteView private_key) const override;
    Result<Bytes> encap_with(ByteView recipient_public, const KeyPair& ephemeral, Bytes& shared_secret) const override;
    Result<Bytes> decap(ByteView enc, ByteView recipient_private, ByteView recipient_public) const override;
    Result<HpkeContext> key_schedule(ByteView shared_secret, ByteView info) const override;
    Result<HpkeSenderSetup> setup_base_s(ByteView recipient_public, ByteView info) const override;
    Result<HpkeSenderSetup> setup_base_s_with(ByteView recipient_public, ByteView info,
                                              const KeyPair& ephemeral) const override;
    Result<HpkeContext> setup_base_r(ByteView enc, ByteView recipient_private, ByteView info) const override;
    Result<HpkeCiphertext> seal_base(ByteView recipient_public, ByteView info, ByteView aad,
                                     ByteView plaintext) const override;
    Result<Bytes> open_base(ByteView enc, ByteView recipient_private, ByteView info, ByteView aad,
                            ByteView ciphertext) const override;

private:
    Result<Bytes> extract_and_expand(ByteView dh, ByteView kem_context) const;
    // The key schedule; single-shot seal and open never export, so they
    // skip the exporter secret.
    Result<HpkeContext> schedule(ByteView shared_secret, ByteView info, bool with_exporter) const;
    Result<HpkeSenderSetup> setup_sender(ByteView recipient_public, ByteView info, bool with_exporter) const;
    Result<HpkeContext> setup_recipient(ByteView enc, ByteView recipient_private, ByteView info,
                                        bool with_exporter) const;
    // LabeledExtract("", "psk_id_hash", ""), the same for every base-mode
    // schedule: computed on first use.
    Result<Bytes> psk_id_hash() const;
    // A reference, not a copy, so the suite must outlive this object; Suite1 ensures that by
    // holding it as a member.
    const CipherSuite& suite_;
    std::uint16_t kdf_id_;
    std::uint16_t aead_id_;
    mutable std::once_flag psk_id_hash_once_;
    // Mutable because psk_id_hash() is const. As a Result it can hold an error as well as bytes,
    // and the empty value is just the starting state.
    mutable Result<Bytes> psk_id_hash_ = Bytes{};
};

}  // namespace tv::mls::crypto
